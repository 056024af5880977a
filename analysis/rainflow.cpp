#include "analysis/rainflow.h"

#include <bit>
#include <stdexcept>

namespace keldar::analysis {
namespace {

// Cycles handed to the sink at once.
constexpr std::size_t kBatch = 256;

// c ? a : b without a branch.
inline double pick(bool c, double a, double b) {
  const std::uint64_t mask = 0 - static_cast<std::uint64_t>(c);
  return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & mask) |
                               (std::bit_cast<std::uint64_t>(b) & ~mask));
}

inline bool counted_value(double v) { return std::fabs(v) <= kLargestCountedValue; }

// Cycles gathered for the sink; the last of them reach it by hand_on().
class Batch {
 public:
  explicit Batch(CycleSink& sink) : sink_(sink) {}
  void add(const Cycle& c) {
    cycles_[n_++] = c;
    if (n_ == kBatch) hand_on();
  }
  void hand_on() {
    if (n_ > 0) sink_.cycles(std::span<const Cycle>(cycles_.data(), n_));
    n_ = 0;
  }

 private:
  CycleSink& sink_;
  std::array<Cycle, kBatch> cycles_;
  std::size_t n_ = 0;
};

}  // namespace

void RainflowCounter::push(std::span<const double> t, std::span<const double> v, CycleSink& sink) {
  if (t.size() != v.size()) throw std::invalid_argument("times and values of unequal lengths");
  reduce(t.data(), v.data(), v.size(), sink);
}

void RainflowCounter::reduce(const double* t, const double* v, std::size_t m, CycleSink& sink) {
  // The turning points found wait here for the three-point rule, which
  // takes them when the buffer is full and before this returns.
  std::array<Point, kBuffer> buffer;
  Point* buf = buffer.data();
  std::size_t n = 0;
  std::size_t i = 0;
  // Until the series has a direction: its first value is the first turning
  // point, the next different one gives the direction.
  for (; i < m && state_ != State::pending; ++i) {
    if (!counted_value(v[i])) {
      ++skipped_;
    } else if (state_ == State::empty) {
      buf[n++] = {t[i], v[i]};
      first_ = v[i];
      state_ = State::first;
    } else if (v[i] != first_) {
      pending_ = {t[i], v[i]};
      rising_ = v[i] > first_;
      state_ = State::pending;
    }
  }
  Point pending = pending_;
  bool rising = rising_;
  std::int64_t skipped = skipped_;
  while (i < m) {
    // Each value keeps at most one point: the run fits the buffer.
    const std::size_t len = std::min(m - i, kBuffer - n);
    const double* tv = t + i;
    const double* vv = v + i;
    // Most runs hold only counted values, each different from the one
    // before: then each value replaces the pending point, which is kept
    // where the direction turns. The run is taken so, and taken again
    // value by value when it was not such a run.
    const Point pending_before = pending;
    const bool rising_before = rising;
    const std::size_t n_before = n;
    bool plain = true;
    for (std::size_t j = 0; j < len; ++j) {
      const double x = vv[j];
      plain &= counted_value(x) & (x != pending.v);
      const bool up = x > pending.v;
      buf[n] = pending;
      n += up != rising;
      rising = up;
      pending = {tv[j], x};
    }
    if (!plain) {
      pending = pending_before;
      rising = rising_before;
      n = n_before;
      // Without branches on the values, which a noisy series makes
      // unpredictable: the pending point is written to the buffer each
      // time and kept there only at a reversal.
      for (std::size_t j = 0; j < len; ++j) {
        const double x = vv[j];
        const bool valid = counted_value(x);
        const double d = x - pending.v;
        const bool moved = valid & (d != 0);
        const bool reversal = moved & ((d > 0) != rising);
        buf[n] = pending;
        n += reversal;
        rising = rising != reversal;
        pending.t = pick(moved, tv[j], pending.t);
        pending.v = pick(moved, x, pending.v);
        skipped += !valid;
      }
    }
    i += len;
    if (n == kBuffer) {
      flush(buf, n, sink);
      n = 0;
    }
  }
  pending_ = pending;
  rising_ = rising;
  skipped_ = skipped;
  flush(buf, n, sink);
}

void RainflowCounter::flush(const Point* points, std::size_t count, CycleSink& sink) {
  turning_points_ += static_cast<std::int64_t>(count);
  if (count == 0) return;
  Point* s = stack_.data();
  std::size_t lo = lo_, hi = hi_;
  Batch out(sink);
  for (std::size_t i = 0; i < count; ++i) {
    const Point c = points[i];
    if (hi == stack_.size()) {
      stack_.resize(std::max<std::size_t>(16, 2 * hi));
      s = stack_.data();
    }
    s[hi++] = c;
    // a and b are the two points below c, the range Y from a to b.
    while (hi - lo >= 3) {
      const Point a = s[hi - 3], b = s[hi - 2];
      const double y = std::fabs(b.v - a.v);
      if (std::fabs(c.v - b.v) < y) break;
      // Y contains S exactly when three points are held: S goes (the next
      // point becomes S); otherwise a and b go.
      const bool half = hi - lo == 3;
      out.add(Cycle{y, 0.5 * (a.v + b.v), half ? 0.5 : 1.0, a.t, b.t});
      if (half) {
        ++lo;
      } else {
        s[hi - 3] = c;
        hi -= 2;
      }
    }
  }
  out.hand_on();
  // The starting point moves up with every half cycle: the residue is moved
  // down when the room below it is as large as it is.
  if (lo >= hi - lo) {
    std::copy(s + lo, s + hi, s);
    hi -= lo;
    lo = 0;
  }
  lo_ = lo;
  hi_ = hi;
}

void RainflowCounter::finish(CycleSink& sink) {
  if (state_ == State::pending) flush(&pending_, 1, sink);
  {
    Batch out(sink);
    for (std::size_t i = lo_ + 1; i < hi_; ++i) {
      const Point a = stack_[i - 1], b = stack_[i];
      out.add(Cycle{std::fabs(b.v - a.v), 0.5 * (a.v + b.v), 0.5, a.t, b.t});
    }
    out.hand_on();
  }
  lo_ = hi_ = 0;
  state_ = State::empty;
}

std::int64_t RainflowCounter::held() const {
  return static_cast<std::int64_t>(hi_ - lo_) + (state_ == State::pending ? 1 : 0);
}

}  // namespace keldar::analysis
