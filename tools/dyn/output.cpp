/*
 * Carries rows and text to standard output or to a temporary file that is renamed at the end. An
 * Output goes through open(), write() and finish(); an error or destruction before finish()
 * discards the temporary. OutputSink adapts a writer to the reader's interface, and OutputText
 * gathers small pieces before they are written.
 */
#include "tools/dyn/output.h"

#include <cstring>

#include "platform/units.h"

namespace keldar::dyn {

reader::Failure output_failure(std::string text) {
  reader::Failure f;
  f.kind = reader::FailureKind::Output;
  f.text = std::move(text);
  return f;
}

bool OutputSink::rows(const RowBlock& block, reader::Failure& failure) {
  if (!start(failure)) return false;
  std::string error;
  if (inner_.rows(block, error)) return true;
  failure = output_failure(error);
  return false;
}

bool OutputSink::start(reader::Failure& failure) {
  if (started_) return true;
  // Set before `first_` runs, so it is run at most once even when it fails; the caller has to stop
  // at that failure.
  started_ = true;
  std::string error;
  if (!first_ || first_(error)) return true;
  failure = output_failure(error);
  return false;
}

std::string system_text(int code) {
  // Codes from 1 to 8999 are taken as system errors; others show their number, as in "I/O error
  // (9001)".
  if (code > 0 && code < 9000) return std::strerror(code);
  return "I/O error (" + std::to_string(code) + ")";
}

bool Output::open(const std::string& name, const plat::FileId& protect, bool by_unit,
                  std::string& error) {
  // Drops whatever an earlier open() left unfinished.
  discard();
  name_ = name;
  if (name == "-") {
    stdout_ = true;
    return true;
  }
  if (temp_.create(name, protect, error) != 0) return false;
  if (!by_unit) return true;
  plat::OpenSpec how;
  how.status = plat::FileStatus::Unknown;
  if (const int e = plat::unit_open(unit_, temp_.path(), how); e != 0) {
    error = "cannot write: " + system_text(e);
    temp_.discard();
    return false;
  }
  unit_open_ = true;
  return true;
}

bool Output::write(const char* data, std::size_t n, std::string& error) {
  const int e = stdout_ ? plat::stdout_write(data, n) : plat::unit_write_raw(unit_, data, n);
  if (e == 0) return true;
  error = "cannot write: " + system_text(e);
  return false;
}

bool Output::finish(std::string& error) {
  if (stdout_) return true;
  if (unit_open_) {
    // Cleared before the close, so that discard() does not close the unit again. Closing comes
    // before the rename: if it fails, nothing is put in place.
    unit_open_ = false;
    if (const int e = plat::unit_close(unit_); e != 0) {
      error = "cannot write: " + system_text(e);
      temp_.discard();
      return false;
    }
  }
  return temp_.commit(error) == 0;
}

void Output::discard() {
  if (unit_open_) {
    plat::unit_close(unit_, plat::Disposition::Delete);
    unit_open_ = false;
  }
  temp_.discard();
  stdout_ = false;
}

bool OutputText::flush(std::string& error, bool all) {
  if (text.empty() || (!all && text.size() < (std::size_t{1} << 20))) return true;
  const bool ok = out_.write(text.data(), text.size(), error);
  // Emptied even when the write failed, so the same text is not sent twice.
  text.clear();
  return ok;
}

}  // namespace keldar::dyn
