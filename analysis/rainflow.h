// Rainflow counting of one series, fed one (time, value) at a time.
//
// The series is reduced to its turning points as it comes: a value equal to
// the last one kept is a repeated value and is left out (the first time of
// a plateau is the one kept), a value that continues the rise or fall of the
// last kept point replaces it (that point was no reversal), and the first
// and the last values of the series are kept. The turning points go through
// the three-point rule with the starting point S:
//
//   1. take the next turning point; with fewer than three points kept, wait
//      for the next one;
//   2. Y is the range of the two points before the newest one, X the range
//      from the point before the newest to the newest;
//   3. when X < Y, go back to 1;
//   4. when Y does not contain S, count Y as one cycle, discard its two
//      points and go back to 2;
//   5. when Y contains S, count Y as a half cycle, discard its first point
//      (the second becomes S) and go back to 2.
//
// At the end every range left in the residue counts as a half cycle, in
// time order. The memory held is the residue (a series of ranges that get
// smaller from S on) and a fixed buffer; nothing is allocated per cycle.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace keldar::analysis {

// One counted range: its size (> 0), its mean (the midpoint of its two
// turning points), count 1 or 0.5, and the times of its two turning points
// in time order.
struct Cycle {
  double range = 0;
  double mean = 0;
  double count = 0;
  double t_start = 0;
  double t_end = 0;
  bool operator==(const Cycle&) const = default;
};

// Takes the cycles of a count, a batch at a time, in the order counted.
class CycleSink {
 public:
  virtual ~CycleSink() = default;
  virtual void cycles(std::span<const Cycle> batch) = 0;
};

// A sink that keeps every cycle, in the order counted.
class CycleList final : public CycleSink {
 public:
  void cycles(std::span<const Cycle> batch) override {
    kept.insert(kept.end(), batch.begin(), batch.end());
  }
  std::vector<Cycle> kept;
};

// Values of a larger magnitude than this are left out like values that are
// not finite: below it every range and every difference of two means is a
// finite double.
constexpr double kLargestCountedValue = 0x1p1021;

// The count of one series. push() takes the values in time order, finish()
// ends the series. Each cycle reaches the sink, in batches and in the order
// counted, within the call whose values closed it (the half cycles of the
// residue within finish()). After finish() the counter is empty and takes
// a new series. A counter holds its residue and a few numbers, and no
// pointer to a sink: counters can be kept in a vector, one per result of a
// wide database. Every call for one series must be given the same sink.
// What a sink throws reaches the caller; the counter is then only fit to
// be destroyed.
//
// A value that is not finite, or whose magnitude exceeds
// kLargestCountedValue, is left out of the count (the series goes on as if
// it were absent) and counted in skipped().
class RainflowCounter {
 public:
  // Turning points taken through the three-point rule at once.
  static constexpr std::size_t kBuffer = 256;

  // Takes value v at time t (for many values at once, push_many and the
  // spans are faster).
  void push(double t, double v, CycleSink& sink) { reduce(&t, &v, 1, sink); }

  // The values of a series, value i at time t[i] (spans of one length;
  // otherwise std::invalid_argument).
  void push(std::span<const double> t, std::span<const double> v, CycleSink& sink);

  // n values, value i being value(i) (a double) at time time(i): for
  // values laid out in other ways, say a column of rows in single
  // precision times a scale, [&](std::int64_t i) { return scale *
  // double(row[i][j]); }.
  template <class Time, class Value>
  void push_many(std::int64_t n, Time time, Value value, CycleSink& sink) {
    std::array<double, kBuffer> t, v;
    for (std::int64_t i = 0; i < n;) {
      const std::int64_t m = std::min<std::int64_t>(static_cast<std::int64_t>(kBuffer), n - i);
      for (std::int64_t j = 0; j < m; ++j) {
        t[static_cast<std::size_t>(j)] = time(i + j);
        v[static_cast<std::size_t>(j)] = value(i + j);
      }
      reduce(t.data(), v.data(), static_cast<std::size_t>(m), sink);
      i += m;
    }
  }

  // Ends the series: its last value is kept as a turning point, then every
  // range of the residue is counted as a half cycle.
  void finish(CycleSink& sink);

  // Values left out of the count since the counter was made.
  std::int64_t skipped() const { return skipped_; }
  // Turning points of the series so far (the pending last one not included).
  std::int64_t turning_points() const { return turning_points_; }
  // The points held now: the residue and the pending point.
  std::int64_t held() const;

 private:
  struct Point {
    double t, v;
  };
  enum class State { empty, first, pending };

  // Reduces m values to turning points and takes them through the
  // three-point rule.
  void reduce(const double* t, const double* v, std::size_t m, CycleSink& sink);
  // Takes `count` turning points through the three-point rule.
  void flush(const Point* points, std::size_t count, CycleSink& sink);
  // The points of the three-point rule: stack_[lo_ .. hi_), stack_[lo_] the
  // starting point (the slots below it held starting points that went).
  std::vector<Point> stack_;
  std::size_t lo_ = 0, hi_ = 0;
  // The first value of the series; the last value taken, the candidate for
  // the next turning point, and whether the series rises to it.
  double first_ = 0;
  Point pending_{0, 0};
  bool rising_ = false;
  State state_ = State::empty;
  std::int64_t skipped_ = 0;
  std::int64_t turning_points_ = 0;
};

}  // namespace keldar::analysis
