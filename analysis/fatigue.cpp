/*
 * Turns counted rainflow cycles into power sums, damage, equivalent loads and a sparse matrix of
 * bins. A FatigueSums takes batches as a sink, with its exponents and curve prepared once in its
 * constructor; FatigueTotal then folds runs together by weight. Its add() reads a run's sums as
 * they stand, so cycles counted into that run later do not reach the total. The matrix is
 * independent of both and passes over the cycles twice, first to find the axes, then to place each
 * cycle.
 */
#include "analysis/fatigue.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace keldar::analysis {
namespace {

// Integer exponents up to this are plain repeated products.
constexpr std::int64_t kPlainProductLimit = 64;
// Integer exponents below this are products (by squaring above the limit).
constexpr double kProductLimit = 0x1p62;

// The integer behind m when s^m is computed by products, else 0.
std::int64_t integer_exponent(double m) {
  // The range test comes first and is negated so that NaN gives 0 too; it also keeps the cast
  // below within int64. 3.0 gives 3, 2.5 gives 0.
  if (!(m >= 1 && m < kProductLimit) || m != std::floor(m)) return 0;
  return static_cast<std::int64_t>(m);
}

double power_by_products(double s, std::int64_t k) {
  if (k <= kPlainProductLimit) {
    double p = s;
    for (std::int64_t i = 1; i < k; ++i) p *= s;
    return p;
  }
  double result = 1, base = s;
  // Each set bit of k multiplies in one square: 70 = 2 + 4 + 64 takes s^2, s^4 and s^64. The last
  // squaring is not used, so its overflow cannot reach the result.
  for (; k > 0; k >>= 1) {
    if (k & 1) result *= base;
    base *= base;
  }
  return result;
}

// s^m with m's integer (0 when m is no integer exponent) found beforehand.
double power_of(double s, double m, std::int64_t k) {
  return k > 0 ? power_by_products(s, k) : std::pow(s, m);
}

bool positive_finite(double x) { return std::isfinite(x) && x > 0; }

void check_exponents(const std::vector<double>& exponents) {
  for (double m : exponents) {
    const std::string why = check_exponent(m);
    if (!why.empty()) throw std::invalid_argument(why);
  }
}

double del_of(double sum, double m, double neq) {
  // Tested before the sum, so a bad neq gives NaN even where nothing was counted. With sum 8000, m
  // 3 and neq 1 the result is 20.
  if (!positive_finite(neq)) return std::nan("");
  if (sum == 0) return 0;
  return std::pow(sum / neq, 1.0 / m);
}

}  // namespace

double power(double s, double m) { return power_of(s, m, integer_exponent(m)); }

std::string check_exponent(double m) {
  if (!positive_finite(m)) return "an exponent must be a finite number above 0";
  return "";
}

std::string check_sn_curve(const SnCurve& c) {
  if (!positive_finite(c.m)) return "the S-N exponent m must be a finite number above 0";
  if (!std::isfinite(c.loga)) return "loga must be a finite number";
  // With one slope, cycles_to_failure never uses m2, loga2 or nknee, so their values do not
  // matter.
  if (!c.two_slope) return "";
  if (!positive_finite(c.m2)) return "the S-N exponent m2 must be a finite number above 0";
  if (!std::isfinite(c.loga2)) return "loga2 must be a finite number";
  if (!positive_finite(c.nknee)) return "nknee must be a finite number above 0";
  return "";
}

PreparedCurve::PreparedCurve(const SnCurve& c)
    : curve_(c),
      k_(integer_exponent(c.m)),
      k2_(integer_exponent(c.m2)),
      a_(std::pow(10.0, c.loga)),
      a2_(std::pow(10.0, c.loga2)) {
  // The initializers have already run on the unchecked curve; integer_exponent turns NaN and
  // out-of-range exponents into 0 before any cast.
  const std::string why = check_sn_curve(c);
  if (!why.empty()) throw std::invalid_argument(why);
}

double PreparedCurve::cycles_to_failure(double s) const {
  const double n = a_ / power_of(s, curve_.m, k_);
  // N exactly at the knee stays on the first slope. With m 3, loga 12, m2 5, loga2 15 and nknee
  // 1e7, s = 100 gives 1e6 from the first slope; s = 10 gives 1e9 there, past the knee, so the
  // second gives 1e10.
  if (!curve_.two_slope || !(n > curve_.nknee)) return n;
  return a2_ / power_of(s, curve_.m2, k2_);
}

double damage_equivalent_load(double sum, double m, double neq) { return del_of(sum, m, neq); }

// exponents_ is declared before sums_, so it already holds the moved list when sums_ takes its
// size. `next` is not owned and must outlive the calls to cycles().
FatigueSums::FatigueSums(std::vector<double> exponents, std::optional<SnCurve> curve,
                         CycleSink* next)
    : exponents_(std::move(exponents)), sums_(exponents_.size(), 0.0), next_(next) {
  check_exponents(exponents_);
  integers_.reserve(exponents_.size());
  for (double m : exponents_) integers_.push_back(integer_exponent(m));
  if (curve) curve_.emplace(*curve);
}

void FatigueSums::cycles(std::span<const Cycle> batch) {
  for (const Cycle& c : batch) {
    cycles_ += c.count;
    max_range_ = std::max(max_range_, c.range);
  }
  // Exponent by exponent, each sum taking the cycles in their order.
  for (std::size_t j = 0; j < exponents_.size(); ++j) {
    // Resuming from the stored sum makes the additions the same however the cycles are split into
    // batches.
    double sum = sums_[j];
    const std::int64_t k = integers_[j];
    // The same left-to-right product as power_by_products, written in place: k = 3, range 10 and
    // count 0.5 add 500.
    if (k > 0 && k <= kPlainProductLimit) {
      for (const Cycle& c : batch) {
        double p = c.range;
        for (std::int64_t i = 1; i < k; ++i) p *= c.range;
        sum += c.count * p;
      }
    } else {
      for (const Cycle& c : batch) sum += c.count * power_of(c.range, exponents_[j], k);
    }
    sums_[j] = sum;
  }
  if (curve_) {
    for (const Cycle& c : batch)
      if (c.range > 0) damage_ += c.count / curve_->cycles_to_failure(c.range);
  }
  if (next_ != nullptr) next_->cycles(batch);
}

std::vector<double> FatigueSums::del(double neq) const {
  std::vector<double> out(exponents_.size());
  for (std::size_t j = 0; j < out.size(); ++j) out[j] = del_of(sums_[j], exponents_[j], neq);
  return out;
}

std::string check_weight(double w) {
  if (!std::isfinite(w) || w < 0) return "a weight must be a finite number not below 0";
  return "";
}

FatigueTotal::FatigueTotal(std::vector<double> exponents, bool has_damage)
    : exponents_(std::move(exponents)), sums_(exponents_.size(), 0.0), has_damage_(has_damage) {
  check_exponents(exponents_);
}

void FatigueTotal::add(const FatigueSums& run, double weight, double neq) {
  // The sums are added by index, so the exponents must match in order as well as in value. Both
  // checks precede the first addition, so a throw leaves the total unchanged.
  if (run.exponents() != exponents_ || run.has_damage() != has_damage_)
    throw std::invalid_argument("a run with other exponents or another curve than the total");
  const std::string why = check_weight(weight);
  if (!why.empty()) throw std::invalid_argument(why);
  cycles_ += weight * run.cycles();
  // Not weighted: a run of weight 0 adds nothing to the sums but can still raise the maximum.
  max_range_ = std::max(max_range_, run.max_range());
  damage_ += weight * run.damage();
  // Weighted like the sums, so scaling all weights alike leaves del() the same. Sums 2000 and
  // 10000 with weights 1 and 3 and neq 1 give 32000 / 4 = 8000, a load of 20 for m = 3.
  neq_ += weight * neq;
  for (std::size_t j = 0; j < sums_.size(); ++j) sums_[j] += weight * run.sums()[j];
}

std::vector<double> FatigueTotal::del() const {
  std::vector<double> out(exponents_.size());
  for (std::size_t j = 0; j < out.size(); ++j) out[j] = del_of(sums_[j], exponents_[j], neq_);
  return out;
}

namespace {

// n equal bins over [lo, hi]; see rainflow_matrix.
struct Axis {
  Axis(double lo_, double hi_, std::int64_t n_)
      : lo(lo_), hi(hi_), w((hi_ - lo_) / static_cast<double>(n_)), n(n_), single(hi_ == lo_) {}

  double edge(std::int64_t i) const {
    if (single) return lo;
    // Returned exactly, since lo + w * n may round to another value; the min below keeps inner
    // edges from passing hi.
    if (i >= n) return hi;
    return std::min(lo + w * static_cast<double>(i), hi);
  }

  // The largest i < n with edge(i) <= x (x in [lo, hi]).
  std::int64_t bin(double x) const {
    if (single) return 0;
    const double q = (x - lo) / w;
    std::int64_t i = n - 1;
    // A NaN quotient (0 / 0 when w underflows) also lands here. Only quotients below n - 1 are
    // cast, so an infinite one keeps the last bin.
    if (!(q >= 0)) {
      i = 0;
    } else if (q < static_cast<double>(n - 1)) {
      i = static_cast<std::int64_t>(q);
    }
    // Checked against edge() itself, so a cycle agrees with the edges its cell reports. Over [0,
    // 10] with 4 bins, 5 goes to bin 2 and 10 to bin 3.
    if (edge(i) <= x && (i + 1 == n || x < edge(i + 1))) return i;
    // The quotient was off (w rounded, or too small to divide by): the
    // edges are non-decreasing, so search them.
    std::int64_t a = 0, b = n - 1;
    while (a < b) {
      // Rounded up so that a = mid always advances; rounded down, a = 0 and b = 1 would loop
      // forever. edge(a) <= x holds throughout.
      const std::int64_t mid = a + (b - a + 1) / 2;
      if (edge(mid) <= x) {
        a = mid;
      } else {
        b = mid - 1;
      }
    }
    return a;
  }

  double lo, hi, w;
  std::int64_t n;
  bool single;
};

// NaN fails these comparisons, and the limits keep the width of both axes finite.
bool in_matrix(const Cycle& c) {
  return c.range >= 0 && c.range <= 2 * kLargestCountedValue &&
         std::fabs(c.mean) <= kLargestCountedValue;
}

}  // namespace

std::vector<MatrixCell> rainflow_matrix(std::span<const Cycle> cycles, std::int64_t bins) {
  if (bins < 1 || bins > kMaxMatrixBins)
    throw std::invalid_argument("the number of bins must be from 1 to 2147483647");
  bool any = false;
  double rmax = 0, mlo = 0, mhi = 0;
  for (const Cycle& c : cycles) {
    if (!in_matrix(c)) continue;
    if (!any) {
      // Starting from the first accepted mean rather than 0 keeps the mean axis from stretching to
      // a value no cycle has.
      mlo = mhi = c.mean;
      any = true;
    }
    rmax = std::max(rmax, c.range);
    mlo = std::min(mlo, c.mean);
    mhi = std::max(mhi, c.mean);
  }
  std::vector<MatrixCell> cells;
  if (!any) return cells;
  const Axis range(0, rmax, bins), mean(mlo, mhi, bins);
  struct Entry {
    std::int64_t r, m;
    double count;
  };
  std::vector<Entry> entries;
  entries.reserve(cycles.size());
  for (const Cycle& c : cycles)
    if (in_matrix(c)) entries.push_back({range.bin(c.range), mean.bin(c.mean), c.count});
  // Stable, so that each cell sums its cycles in the order counted.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.r != b.r ? a.r < b.r : a.m < b.m;
  });
  for (const Entry& e : entries) {
    // Sorting made equal cells adjacent, so comparing with the last cell is enough: counts 1 and
    // 0.5 in the same bins become one cell of 1.5.
    if (cells.empty() || cells.back().range_bin != e.r || cells.back().mean_bin != e.m) {
      cells.push_back({e.r, e.m, range.edge(e.r), range.edge(e.r + 1), mean.edge(e.m),
                       mean.edge(e.m + 1), 0.0});
    }
    cells.back().count += e.count;
  }
  return cells;
}

}  // namespace keldar::analysis
