// Fatigue figures of rainflow cycles: the number of cycles, the largest
// range, the sums of n_i * S_i^m behind damage equivalent loads, Miner
// damage on an S-N curve, the weighted totals over a set of load cases, and
// the rainflow matrix.
//
// Callers give the exponents and the curve as numbers; check_exponent and
// check_sn_curve say in words what is wrong with them (the constructors
// throw std::invalid_argument for what those refuse).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/rainflow.h"

namespace keldar::analysis {

// s^m: for an integer m from 1 to 64 the product s * s * ... * s of m
// factors, left to right; for a larger integer m (below 2^62) the product by
// repeated squaring; otherwise std::pow(s, m).
double power(double s, double m);

// "" when m can be a fatigue exponent (finite and above 0), else why not.
std::string check_exponent(double m);

// N(S) = 10^loga * S^-m; with two slopes, where that N exceeds nknee,
// N(S) = 10^loga2 * S^-m2 instead.
struct SnCurve {
  double m = 3;
  double loga = 0;
  bool two_slope = false;
  double m2 = 5;
  double loga2 = 0;
  double nknee = 1e7;
};

// "" when the curve can be used (m, and with two slopes m2, finite and above
// 0; loga and loga2 finite; nknee finite and above 0), else why not.
std::string check_sn_curve(const SnCurve& curve);

// A curve that check_sn_curve accepts (otherwise std::invalid_argument),
// made ready for many ranges: its exponents classified and its powers of
// ten computed once.
class PreparedCurve {
 public:
  explicit PreparedCurve(const SnCurve& curve);
  // N(S) for S > 0 (infinite where S^m is 0, 0 where it is infinite).
  double cycles_to_failure(double s) const;
  const SnCurve& curve() const { return curve_; }

 private:
  SnCurve curve_;
  std::int64_t k_, k2_;
  double a_, a2_;
};

// DEL_m = (sum / neq)^(1/m) (0 for sum = 0); NaN when neq is not finite and
// above 0.
double damage_equivalent_load(double sum, double m, double neq);

// The figures of one series, summed over its cycles in the order counted.
// As a sink it adds each cycle, then hands it on to `next` (when given), so
// that one count fills the sums and, say, writes every cycle.
class FatigueSums final : public CycleSink {
 public:
  FatigueSums(std::vector<double> exponents, std::optional<SnCurve> curve,
              CycleSink* next = nullptr);

  void cycles(std::span<const Cycle> batch) override;

  // The cycles counted (a half cycle counts 0.5).
  double cycles() const { return cycles_; }
  // The largest range counted, half cycles included; 0 without a cycle.
  double max_range() const { return max_range_; }
  const std::vector<double>& exponents() const { return exponents_; }
  // sum of n_i * S_i^m, one per exponent, in the order given.
  const std::vector<double>& sums() const { return sums_; }
  // Whether a curve was given, and the damage: sum of n_i / N(S_i) (a zero
  // range does no damage); 0 without a curve.
  bool has_damage() const { return curve_.has_value(); }
  double damage() const { return damage_; }
  // DEL_m per exponent for the equivalent count neq.
  std::vector<double> del(double neq) const;

 private:
  std::vector<double> exponents_;
  // Per exponent its integer when its powers are products, else 0.
  std::vector<std::int64_t> integers_;
  std::vector<double> sums_;
  std::optional<PreparedCurve> curve_;
  CycleSink* next_;
  double cycles_ = 0;
  double max_range_ = 0;
  double damage_ = 0;
};

// "" when w can weight a load case (finite and not negative), else why not.
std::string check_weight(double w);

// The totals over a set of load cases, each run added with its weight (how
// often it occurs) and its equivalent count: cycles and damage are the
// weighted sums, max_range the largest over every run added, and DEL_m over
// the set (sum of weight * sum n_i S_i^m / sum of weight * neq)^(1/m).
class FatigueTotal {
 public:
  FatigueTotal(std::vector<double> exponents, bool has_damage);

  // Adds a run. Its exponents and whether it has damage must be those of
  // the total, and the weight one check_weight accepts (otherwise
  // std::invalid_argument, nothing added).
  void add(const FatigueSums& run, double weight, double neq);

  double cycles() const { return cycles_; }
  double max_range() const { return max_range_; }
  double damage() const { return damage_; }
  bool has_damage() const { return has_damage_; }
  const std::vector<double>& exponents() const { return exponents_; }
  // sum of weight * neq over the runs added.
  double neq() const { return neq_; }
  // The weighted sums of n_i * S_i^m, one per exponent.
  const std::vector<double>& sums() const { return sums_; }
  std::vector<double> del() const;

 private:
  std::vector<double> exponents_;
  std::vector<double> sums_;
  bool has_damage_;
  double cycles_ = 0;
  double max_range_ = 0;
  double damage_ = 0;
  double neq_ = 0;
};

// One cell of the rainflow matrix: bin numbers from 0, the bins' edges and
// the cycles in it (half cycles count 0.5).
struct MatrixCell {
  std::int64_t range_bin = 0;
  std::int64_t mean_bin = 0;
  double range_lo = 0, range_hi = 0;
  double mean_lo = 0, mean_hi = 0;
  double count = 0;
};

// The most bins of a rainflow matrix.
constexpr std::int64_t kMaxMatrixBins = 2147483647;

// The rainflow matrix of `cycles` with `bins` equal bins (1 to
// kMaxMatrixBins; otherwise std::invalid_argument) of range over [0, the
// largest range] and of mean over [the smallest mean, the largest mean]. Bin
// i of n covers [lo + i*w, lo + (i+1)*w) with w = (hi - lo)/n, the last bin
// [lo + (n-1)*w, hi] (a value on the upper edge is in the last bin). When
// every range or every mean is the same value, all cycles are in the first
// bin of it, whose two edges are that value. Only the cells that hold a
// cycle are given, by range bin, then mean bin. A cycle whose range is not
// in [0, 2 * kLargestCountedValue] or whose mean exceeds
// kLargestCountedValue in magnitude is left out (a count never makes one).
std::vector<MatrixCell> rainflow_matrix(std::span<const Cycle> cycles, std::int64_t bins);

}  // namespace keldar::analysis
