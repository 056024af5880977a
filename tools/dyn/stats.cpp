#include "tools/dyn/stats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "tools/dyn/delimited.h"

namespace keldar::dyn {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::string exact(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[32];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

std::string exact(float v) {
  char buf[kLongestValue];
  return std::string(buf, put_value(buf, v));
}

std::string short_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", v);
  return buf;
}

}  // namespace

void StatsSink::Sum::add(double x) {
  const double t = s + x;
  c += std::fabs(s) >= std::fabs(x) ? (s - t) + x : (x - t) + s;
  s = t;
}

StatsSink::StatsSink(std::int64_t columns, WorkerPool& pool)
    : cols_(static_cast<std::size_t>(columns)), pool_(pool) {}

bool StatsSink::rows(const RowBlock& block, std::string&) {
  if (block.n == 0) return true;
  if (steps_ == 0) t_first_ = block.time(0);
  t_last_ = block.time(block.n - 1);
  steps_ += block.n;
  const std::int64_t k = static_cast<std::int64_t>(cols_.size());
  const int parts = static_cast<int>(std::min<std::int64_t>(pool_.size(), std::max<std::int64_t>(k / 8, 1)));
  pool_.run(parts, [&](int part) {
    const std::int64_t a = k * part / parts, b = k * (part + 1) / parts;
    for (std::int64_t i = 0; i < block.n; ++i) {
      const float t = block.time(i);
      for (std::int64_t j = a; j < b; ++j) {
        const float x = block.value(i, j);
        Column& c = cols_[static_cast<std::size_t>(j)];
        if (!std::isfinite(x)) {
          ++c.nonfinite;
          continue;
        }
        if (!c.started) {
          c.started = true;
          c.shift = x;
          c.min = c.max = x;
          c.t_min = c.t_max = t;
        } else if (x < c.min) {
          c.min = x;
          c.t_min = t;
        } else if (x > c.max) {
          c.max = x;
          c.t_max = t;
        }
        const double d = static_cast<double>(x) - c.shift;
        c.dev.add(d);
        c.dev2.add(d * d);
        c.sq.add(static_cast<double>(x) * x);
        ++c.finite;
      }
    }
  });
  return true;
}

ResultStats StatsSink::result(std::int64_t j) const {
  const Column& c = cols_[static_cast<std::size_t>(j)];
  ResultStats r;
  r.steps = steps_;
  r.t_first = steps_ > 0 ? t_first_ : kNaN;
  r.t_last = steps_ > 0 ? t_last_ : kNaN;
  r.nonfinite = c.nonfinite;
  if (c.finite == 0) {
    r.min = r.t_min = r.max = r.t_max = kNaN;
    r.mean = r.std = r.rms = std::numeric_limits<double>::quiet_NaN();
    return r;
  }
  const double n = static_cast<double>(c.finite);
  const double m = c.dev.value() / n;
  r.min = c.min;
  r.t_min = c.t_min;
  r.max = c.max;
  r.t_max = c.t_max;
  r.mean = c.shift + m;
  r.std = std::sqrt(std::max(0.0, c.dev2.value() / n - m * m));
  r.rms = std::sqrt(c.sq.value() / n);
  return r;
}

std::string stats_text(const std::vector<ResultStats>& stats, bool csv) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"number", "name", "steps", "t_first", "t_last", "min", "t_min", "max", "t_max",
                  "mean", "std", "rms", "nonfinite"});
  for (const ResultStats& s : stats) {
    if (csv) {
      rows.push_back({std::to_string(s.number), header_field(s.name, ','), std::to_string(s.steps),
                      exact(s.t_first), exact(s.t_last), exact(s.min), exact(s.t_min),
                      exact(s.max), exact(s.t_max), exact(s.mean), exact(s.std), exact(s.rms),
                      std::to_string(s.nonfinite)});
    } else {
      rows.push_back({std::to_string(s.number), s.name, std::to_string(s.steps),
                      short_text(s.t_first), short_text(s.t_last), short_text(s.min),
                      short_text(s.t_min), short_text(s.max), short_text(s.t_max),
                      short_text(s.mean), short_text(s.std), short_text(s.rms),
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
  std::vector<std::size_t> width(rows[0].size(), 0);
  for (const auto& r : rows)
    for (std::size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], r[i].size());
  for (const auto& r : rows) {
    std::string line;
    for (std::size_t i = 0; i < r.size(); ++i) {
      const std::size_t pad = width[i] - r[i].size();
      if (i > 0) line += "  ";
      // The name is aligned left, the numbers right.
      if (i == 1) line += r[i] + std::string(pad, ' ');
      else line += std::string(pad, ' ') + r[i];
    }
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + '\n';
  }
  return out;
}

}  // namespace keldar::dyn
