// The HDF5 form of an export: /time (float32, N), /values (float32, N x K,
// chunked by steps, optionally gzip-compressed), /names (K variable-length
// UTF-8 strings) and attributes on the root group.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/dyn/output.h"

namespace keldar::dyn {

// Whether this build can write HDF5 files (configure option KELDAR_HDF5).
bool hdf5_available();

struct Hdf5Attributes {
  std::string source;  // the database file
  std::int64_t results = 0, steps = 0;
  double step = 0;      // the step the grid rule takes (0 when it has none)
  std::string grid;     // the grid rule's verdict
  std::string version;  // the program's version
};

class Hdf5Writer final : public RowSink {
 public:
  Hdf5Writer();
  ~Hdf5Writer() override;
  Hdf5Writer(const Hdf5Writer&) = delete;
  Hdf5Writer& operator=(const Hdf5Writer&) = delete;

  // Rows per chunk of /values (and per block the walk hands over): about a
  // megabyte, and no more than the `rows` expected.
  static std::int64_t chunk_rows(std::int64_t columns, std::int64_t rows);

  // Creates the file at `path` (replacing what is there) for about `rows`
  // rows.
  bool create(const std::string& path, const std::vector<std::string>& names, std::int64_t rows,
              bool gzip, std::string& error);
  bool rows(const RowBlock& block, std::string& error) override;
  // The times written so far.
  const std::vector<float>& times() const;
  // Writes the attributes and closes the file.
  bool finish(const Hdf5Attributes& attributes, std::string& error);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace keldar::dyn
