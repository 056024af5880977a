/*
 * Rewrites one percentage line in place on standard error as the caller's count grows. update()
 * only compares with next_check_; check() then moves that mark one stride on, about 1/200 of the
 * total.
 */
#include "platform/progress.h"

#include <algorithm>
#include <cstdio>

#include "platform/env.h"

namespace keldar::plat {

Progress::Progress(std::string_view what, std::int64_t total)
    : what_(what),
      total_(std::max<std::int64_t>(total, 1)),
      stride_(std::max<std::int64_t>(total_ / 200, 1)),
      next_check_(stride_),
      start_(std::chrono::steady_clock::now()),
      enabled_(env().stderr_is_terminal()) {
  // A mark this high keeps update() from calling check() when there is no terminal.
  if (!enabled_) next_check_ = INT64_MAX;
}

Progress::~Progress() {
  if (!shown_) return;
  // The percentage adds 5 characters to the name (a blank, three digits, '%'), which 8 blanks
  // cover.
  const std::string clear = "\r" + std::string(what_.size() + 8, ' ') + "\r";
  env().write_stderr(clear.data(), clear.size());
}

void Progress::check(std::int64_t done) {
  next_check_ = done + stride_;
  if (!shown_ && std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1)) return;
  const int percent = static_cast<int>(std::min<std::int64_t>(done * 100 / total_, 100));
  if (percent == last_percent_) return;
  shown_ = true;
  last_percent_ = percent;
  char line[128];
  const int n = std::snprintf(line, sizeof line, "\r%.100s %3d%%", what_.c_str(), percent);
  if (n > 0) env().write_stderr(line, static_cast<std::size_t>(std::min<int>(n, sizeof line - 1)));
}

}  // namespace keldar::plat
