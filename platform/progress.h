// Progress of a long operation on standard error.
//
// Shown only when standard error is a terminal and the operation has run
// for more than a second; never on standard output, never into a pipe or a
// file. The report is one line rewritten in place ("\r"), cleared at the
// end, so a terminal transcript stays as it was.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace keldar::plat {

class Progress {
 public:
  // `what` names the operation ("Loading steps"); `total` is the count
  // that update() runs up to.
  Progress(std::string_view what, std::int64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Cheap enough for every step: the clock is read only every so often.
  void update(std::int64_t done) {
    if (done >= next_check_) check(done);
  }

 private:
  void check(std::int64_t done);
  std::string what_;
  std::int64_t total_;
  std::int64_t stride_;
  std::int64_t next_check_;
  std::chrono::steady_clock::time_point start_;
  bool enabled_;
  bool shown_ = false;
  int last_percent_ = -1;
};

}  // namespace keldar::plat
