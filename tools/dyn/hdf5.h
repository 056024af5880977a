// The HDF5 form of an export, a file that netCDF-4 readers open as it is:
// /time (float32, N; the dimension scale "time", units "s"), /result (the
// result numbers, K; the dimension scale "result"), /values (float32, N x
// K on the dimensions time and result, chunked by steps, optionally
// shuffled and deflated), /names (K variable-length UTF-8 strings on the
// dimension result) and attributes on the root group.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/dyn/output.h"

namespace keldar::dyn {

// Whether this build can write HDF5 files (configure option KELDAR_HDF5).
bool hdf5_available();

// The attributes the caller gives; the writer adds those of the times it
// was given: "steps", "step" (the step the grid rule takes, 0 when it has
// none) and "grid" (the grid rule's verdict in words).
struct Hdf5Attributes {
  std::string source;  // the database file
  std::int64_t results = 0;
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
  // rows of the results `numbers` named `names`. With `gzip` the chunks
  // are shuffled and deflated (level 6) on plat::worker_count() threads,
  // byte for byte as the library's filters would store them.
  bool create(const std::string& path, const std::vector<std::string>& names,
              const std::vector<std::int32_t>& numbers, std::int64_t rows, bool gzip,
              std::string& error);
  // Takes the rows as they come: the chunks are written as they fill, and
  // no more than a few of them are kept.
  bool rows(const RowBlock& block, std::string& error) override;
  // The rows given so far.
  std::int64_t steps() const;
  // Writes the last rows and the attributes and closes the file.
  bool finish(const Hdf5Attributes& attributes, std::string& error);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace keldar::dyn
