#include "tools/dyn/stats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "tools/dyn/delimited.h"
#include "tools/dyn/names.h"
#include "tools/dyn/table.h"

namespace keldar::dyn {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

void StatsSink::Sum::add(double x) {
  const double t = s + x;
  c += std::fabs(s) >= std::fabs(x) ? (s - t) + x : (x - t) + s;
  s = t;
}

StatsSink::StatsSink(std::int64_t columns)
    : k_(columns),
      started_(static_cast<std::size_t>(columns), 0),
      shift_(static_cast<std::size_t>(columns), 0.0),
      dev_(static_cast<std::size_t>(columns), 0.0),
      dev2_(static_cast<std::size_t>(columns), 0.0),
      sq_(static_cast<std::size_t>(columns), 0.0),
      dev_total_(static_cast<std::size_t>(columns)),
      dev2_total_(static_cast<std::size_t>(columns)),
      sq_total_(static_cast<std::size_t>(columns)),
      min_(static_cast<std::size_t>(columns), kNaN),
      t_min_(static_cast<std::size_t>(columns), kNaN),
      max_(static_cast<std::size_t>(columns), kNaN),
      t_max_(static_cast<std::size_t>(columns), kNaN),
      nonfinite_(static_cast<std::size_t>(columns), 0) {}

namespace {

inline bool finite_bits(float x) {
  std::uint32_t u;
  std::memcpy(&u, &x, 4);
  return (u & 0x7f800000u) != 0x7f800000u;
}

}  // namespace

bool StatsSink::rows(const RowBlock& block, std::string&) {
  if (block.n == 0) return true;
  if (steps_ == 0) t_first_ = block.time(0);
  t_last_ = block.time(block.n - 1);
  steps_ += block.n;
  const std::int64_t k = k_;
  // A column's first finite value sets its shift and its extremes.
  for (std::int64_t j = 0; j < k; ++j) {
    if (started_[static_cast<std::size_t>(j)]) continue;
    for (std::int64_t i = 0; i < block.n; ++i) {
      const float x = block.value(i, j);
      if (!finite_bits(x)) continue;
      started_[static_cast<std::size_t>(j)] = 1;
      shift_[static_cast<std::size_t>(j)] = x;
      min_[static_cast<std::size_t>(j)] = max_[static_cast<std::size_t>(j)] = x;
      t_min_[static_cast<std::size_t>(j)] = t_max_[static_cast<std::size_t>(j)] = block.time(i);
      break;
    }
  }
  double* dev = dev_.data();
  double* dev2 = dev2_.data();
  double* sq = sq_.data();
  const double* shift = shift_.data();
  float* mn = min_.data();
  float* mx = max_.data();
  float* tmn = t_min_.data();
  float* tmx = t_max_.data();
  std::int64_t* bad = nonfinite_.data();
  const char* started = started_.data();
  for (std::int64_t j = 0; j < k; ++j) dev[j] = dev2[j] = sq[j] = 0.0;
  const std::size_t row_bytes = static_cast<std::size_t>(block.stride) * 4;
  for (std::int64_t i = 0; i < block.n; ++i) {
    const unsigned char* row = block.data + static_cast<std::size_t>(i) * row_bytes;
    float t;
    std::memcpy(&t, row, 4);
    const unsigned char* values = row + 4;
    // Branch-free over the columns: each column is a lane of its own.
    for (std::int64_t j = 0; j < k; ++j) {
      float x;
      std::memcpy(&x, values + 4 * j, 4);
      const bool fin = finite_bits(x) && started[j];
      const double d = fin ? static_cast<double>(x) - shift[j] : 0.0;
      dev[j] += d;
      dev2[j] += d * d;
      sq[j] += fin ? static_cast<double>(x) * x : 0.0;
      bad[j] += !finite_bits(x);
      const bool lower = fin && x < mn[j], higher = fin && x > mx[j];
      mn[j] = lower ? x : mn[j];
      tmn[j] = lower ? t : tmn[j];
      mx[j] = higher ? x : mx[j];
      tmx[j] = higher ? t : tmx[j];
    }
  }
  for (std::int64_t j = 0; j < k; ++j) {
    dev_total_[static_cast<std::size_t>(j)].add(dev[j]);
    dev2_total_[static_cast<std::size_t>(j)].add(dev2[j]);
    sq_total_[static_cast<std::size_t>(j)].add(sq[j]);
  }
  return true;
}

ResultStats StatsSink::result(std::int64_t j) const {
  const std::size_t c = static_cast<std::size_t>(j);
  ResultStats r;
  r.steps = steps_;
  r.t_first = steps_ > 0 ? t_first_ : kNaN;
  r.t_last = steps_ > 0 ? t_last_ : kNaN;
  r.nonfinite = nonfinite_[c];
  const std::int64_t finite = steps_ - nonfinite_[c];
  if (finite == 0) {
    r.min = r.t_min = r.max = r.t_max = kNaN;
    r.mean = r.std = r.rms = std::numeric_limits<double>::quiet_NaN();
    return r;
  }
  const double n = static_cast<double>(finite);
  const double m = dev_total_[c].value() / n;
  r.min = min_[c];
  r.t_min = t_min_[c];
  r.max = max_[c];
  r.t_max = t_max_[c];
  r.mean = shift_[c] + m;
  r.std = std::sqrt(std::max(0.0, dev2_total_[c].value() / n - m * m));
  r.rms = std::sqrt(sq_total_[c].value() / n);
  return r;
}

std::string stats_text(const std::vector<ResultStats>& stats, bool csv) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"number", "name", "steps", "t_first", "t_last", "min", "t_min", "max", "t_max",
                  "mean", "std", "rms", "nonfinite"});
  for (const ResultStats& s : stats) {
    if (csv) {
      rows.push_back({std::to_string(s.number), header_field(s.name, ','), std::to_string(s.steps),
                      shortest_text(s.t_first), shortest_text(s.t_last), shortest_text(s.min),
                      shortest_text(s.t_min), shortest_text(s.max), shortest_text(s.t_max),
                      shortest_text(s.mean), shortest_text(s.std), shortest_text(s.rms),
                      std::to_string(s.nonfinite)});
    } else {
      rows.push_back({std::to_string(s.number), as_listed(s.name), std::to_string(s.steps),
                      seven_digits(s.t_first), seven_digits(s.t_last), seven_digits(s.min),
                      seven_digits(s.t_min), seven_digits(s.max), seven_digits(s.t_max),
                      seven_digits(s.mean), seven_digits(s.std), seven_digits(s.rms),
                      std::to_string(s.nonfinite)});
    }
  }
  std::string out;
  if (csv) {
    for (const auto& r : rows) {
      for (std::size_t i = 0; i < r.size(); ++i) out += (i ? "," : "") + r[i];
      out += '\n';
    }
    return out;
  }
  // The name is aligned left, the numbers right.
  return aligned_table(rows, {false, true});
}

}  // namespace keldar::dyn
