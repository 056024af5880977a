// Where dyn writes the data asked for: standard output ("-"), or a file
// that appears whole or not at all (platform/outputs.h).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/env.h"
#include "platform/outputs.h"
#include "platform/units.h"
#include "reader/reader.h"

namespace keldar::dyn {

using reader::RowBlock;

// What writes the rows of a read into an output (CSV, TSV, HDF5):
// returns false with `error` set (one line) when the output cannot take
// them.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual bool rows(const RowBlock& block, std::string& error) = 0;
};

// The reader's sink over a writer: the writer's failure is the output's
// (kind Output). `first` (when set) runs before the first block, so that
// a window without rows writes nothing.
class OutputSink final : public reader::RowSink {
 public:
  explicit OutputSink(dyn::RowSink& inner, std::function<bool(std::string&)> first = nullptr)
      : inner_(inner), first_(std::move(first)) {}
  bool rows(const RowBlock& block, reader::Failure& failure) override;
  // Runs `first` unless done; false with `failure` set when it fails.
  bool start(reader::Failure& failure);
  bool started() const { return started_; }

 private:
  dyn::RowSink& inner_;
  std::function<bool(std::string&)> first_;
  bool started_ = false;
};

// An Output failure of `text`.
reader::Failure output_failure(std::string text);

// The units of the files a subcommand writes beside its output (which is
// on the output unit of the driver): dyn fatigue's cycles and matrix.
constexpr int kUnitSecondOutput = 62;
constexpr int kUnitThirdOutput = 63;

class Output {
 public:
  // Written on `unit` when by unit: outputs open at once take units of
  // their own.
  explicit Output(int unit = plat::kUnitOutput) : unit_(unit) {}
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
