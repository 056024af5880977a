// Where dyn writes the data asked for: standard output ("-"), or a file
// that appears whole or not at all (platform/outputs.h).
#pragma once

#include <cstddef>
#include <string>

#include "platform/env.h"
#include "platform/outputs.h"

namespace keldar::dyn {

// The unit of dyn's own output file, and those of the further files a
// subcommand writes at the same time.
constexpr int kOutputUnit = 61;
constexpr int kSecondOutputUnit = 62;
constexpr int kThirdOutputUnit = 63;

class Output {
 public:
  // Written on `unit` (when by unit): outputs open at once take units of
  // their own.
  explicit Output(int unit = kOutputUnit) : unit_(unit) {}
  ~Output() { discard(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // "-" is standard output; any other name a temporary file beside it,
  // refused when it names `protect` (the input database) or a directory.
  // `by_unit` false: the temporary is only created, for a library that
  // writes it itself (temp_path()).
  bool open(const std::string& name, const plat::FileId& protect, bool by_unit, std::string& error);
  bool write(const char* data, std::size_t n, std::string& error);
  // Flushes and closes the file and renames it into place.
  bool finish(std::string& error);
  // Removes the temporary (nothing once finished).
  void discard();

  bool to_stdout() const { return stdout_; }
  const std::string& name() const { return name_; }
  const std::string& temp_path() const { return temp_.path(); }

 private:
  int unit_;
  std::string name_;
  bool stdout_ = false, unit_open_ = false;
  plat::TemporaryOutput temp_;
};

// Text gathered in `text` and written to an Output in pieces of about a
// megabyte.
class OutputText {
 public:
  explicit OutputText(Output& out) : out_(out) {}
  std::string text;
  // Writes the text and empties it once it holds a megabyte (`all`: at
  // any length). False with `error` set when the write fails.
  bool flush(std::string& error, bool all = false);

 private:
  Output& out_;
};

// The text of a system error code.
std::string system_text(int code);

}  // namespace keldar::dyn
