// A results database opened for inspection: the file as dyn info and dyn
// check look into it with the inspection libraries (raf/inspect.h,
// resultsdb/inspect.h), beside the Database that reads its results.
#pragma once

#include <cstdint>
#include <string>

#include "raf/inspect.h"
#include "reader/reader.h"

namespace keldar::reader {

// The file's key read as it is, and the file ready for reading (opened
// read-only by the PERLOX library) on unit() in the caller's context, for
// the inspection routines; closed by close() or the destructor. Nothing is
// written to the file.
class Inspection {
 public:
  Inspection() = default;
  ~Inspection();
  Inspection(const Inspection&) = delete;
  Inspection& operator=(const Inspection&) = delete;

  // Reads the key of `path` and opens the file. False with `failure` set:
  // the key cannot be read (Damaged, its reason as the text), or the
  // PERLOX library refuses the file (NotADatabase, the library's text and
  // code; refused() is true then).
  bool open(const std::string& path, Failure& failure);
  void close();

  std::int32_t unit() const;
  bool refused() const { return refused_; }
  const raf::KeyImage& key() const { return key_; }
  const raf::KeyInfo& info() const { return info_; }

 private:
  bool open_ = false, refused_ = false;
  raf::KeyImage key_;
  raf::KeyInfo info_;
};

}  // namespace keldar::reader
