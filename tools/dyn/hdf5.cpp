#include "tools/dyn/hdf5.h"

#include <algorithm>
#include <cstring>

#include "platform/env.h"
#include "platform/threads.h"
#include "platform/units.h"
#include "tools/dyn/names.h"

#ifdef KELDAR_HAVE_HDF5
#include <hdf5.h>
#endif

namespace keldar::dyn {

#ifdef KELDAR_HAVE_HDF5

bool hdf5_available() { return true; }

// The rows are gathered chunk by chunk; a full chunk is written by a job of
// its own (on the group's worker), so that the writing overlaps with the
// reading of the next packs. Only that job calls the library while rows
// come; the calling thread creates and finishes the file.
struct Hdf5Writer::Impl {
  hid_t file = -1, time = -1, values = -1;
  std::int64_t k = 0, n = 0, chunk = 1;
  bool direct = false;               // whole chunks written as they are (no filter)
  std::vector<float> times;          // every time so far (the calling thread's)
  std::vector<float> block[2];       // the chunk being filled, the chunk being written
  std::vector<float> time_block[2];  // their times
  std::int64_t filled = 0;           // rows in block[0]
  bool ok = true;                    // every chunk written so far
  bool written = true;               // the last job's chunk (set by the job)
  bool writing = false;              // a job is under way
  std::uint64_t job = 0;
  plat::WorkerGroup group{2};

  ~Impl() {
    settle();
    close();
  }
  bool close() {
    bool good = true;
    if (values >= 0) good = H5Dclose(values) >= 0 && good;
    if (time >= 0) good = H5Dclose(time) >= 0 && good;
    if (file >= 0) good = H5Fclose(file) >= 0 && good;
    values = time = file = -1;
    return good;
  }
  // Waits for the chunk under way; false once a chunk failed.
  bool settle() {
    if (writing) {
      group.wait(job);
      writing = false;
      ok = ok && written;
    }
    return ok;
  }
  // Hands the filled rows to a job (after the one before).
  bool hand_over();
  bool write(std::int64_t at, std::int64_t rows, const float* t, const float* data);
};

namespace {

// A dataset of `rank` 1 or 2, extensible along its first dimension.
hid_t extensible(hid_t file, const char* name, int rank, hsize_t columns, hsize_t chunk_rows,
                 bool gzip) {
  hsize_t dims[2] = {0, columns}, maxdims[2] = {H5S_UNLIMITED, columns};
  hsize_t chunk[2] = {chunk_rows, std::max<hsize_t>(columns, 1)};
  const hid_t space = H5Screate_simple(rank, dims, maxdims);
  const hid_t props = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_chunk(props, rank, chunk);
  H5Pset_fill_time(props, H5D_FILL_TIME_NEVER);
  H5Pset_obj_track_times(props, false);  // the same data gives the same file
  if (gzip) {
    H5Pset_shuffle(props);
    H5Pset_deflate(props, 6);
  }
  // No chunk cache: the rows come in whole chunks, written from the
  // caller's buffer as they are.
  const hid_t access = H5Pcreate(H5P_DATASET_ACCESS);
  H5Pset_chunk_cache(access, 0, 0, H5D_CHUNK_CACHE_W0_DEFAULT);
  const hid_t set = H5Dcreate2(file, name, H5T_IEEE_F32LE, space, H5P_DEFAULT, props, access);
  H5Pclose(access);
  H5Pclose(props);
  H5Sclose(space);
  return set;
}

bool append(hid_t set, int rank, hsize_t columns, hsize_t at, hsize_t n, const float* data) {
  hsize_t size[2] = {at + n, columns}, start[2] = {at, 0}, count[2] = {n, columns};
  if (H5Dset_extent(set, size) < 0) return false;
  const hid_t file_space = H5Dget_space(set);
  const hid_t mem_space = H5Screate_simple(rank, count, nullptr);
  bool ok = H5Sselect_hyperslab(file_space, H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0 &&
            H5Dwrite(set, H5T_NATIVE_FLOAT, mem_space, file_space, H5P_DEFAULT, data) >= 0;
  H5Sclose(mem_space);
  H5Sclose(file_space);
  return ok;
}

bool string_attribute(hid_t obj, const char* name, const std::string& value) {
  const hid_t type = H5Tcopy(H5T_C_S1);
  H5Tset_size(type, std::max<std::size_t>(value.size(), 1));
  H5Tset_cset(type, H5T_CSET_UTF8);
  const hid_t space = H5Screate(H5S_SCALAR);
  const hid_t attr = H5Acreate2(obj, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
  std::string text = value.empty() ? std::string(1, '\0') : value;
  const bool ok = attr >= 0 && H5Awrite(attr, type, text.data()) >= 0;
  if (attr >= 0) H5Aclose(attr);
  H5Sclose(space);
  H5Tclose(type);
  return ok;
}

template <class T>
bool number_attribute(hid_t obj, const char* name, hid_t file_type, hid_t mem_type, T value) {
  const hid_t space = H5Screate(H5S_SCALAR);
  const hid_t attr = H5Acreate2(obj, name, file_type, space, H5P_DEFAULT, H5P_DEFAULT);
  const bool ok = attr >= 0 && H5Awrite(attr, mem_type, &value) >= 0;
  if (attr >= 0) H5Aclose(attr);
  H5Sclose(space);
  return ok;
}

}  // namespace

Hdf5Writer::Hdf5Writer() : impl_(std::make_unique<Impl>()) {}
Hdf5Writer::~Hdf5Writer() = default;

std::int64_t Hdf5Writer::chunk_rows(std::int64_t columns, std::int64_t rows) {
  const std::int64_t megabyte =
      std::clamp<std::int64_t>((1 << 20) / (4 * std::max<std::int64_t>(columns, 1)), 64, 1 << 16);
  return std::clamp<std::int64_t>(rows, 64, megabyte);
}

bool Hdf5Writer::create(const std::string& path, const std::vector<std::string>& names,
                        std::int64_t rows, bool gzip, std::string& error) {
  // The library's own reports would go to standard error: dyn says what
  // went wrong itself.
  if (plat::message_route() != plat::MessageRoute::StandardError)
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  Impl& d = *impl_;
  d.k = static_cast<std::int64_t>(names.size());
  d.chunk = chunk_rows(d.k, rows);
  d.direct = !gzip;
  // The temporary is made anew rather than cut: on ext4 a file cut to
  // nothing is written out in full when it is closed.
  plat::env().remove(path);
  const hid_t create = H5Pcreate(H5P_FILE_CREATE);
  H5Pset_obj_track_times(create, false);
  d.file = H5Fcreate(path.c_str(), H5F_ACC_EXCL, create, H5P_DEFAULT);
  H5Pclose(create);
  if (d.file < 0) {
    error = "cannot create the HDF5 file";
    return false;
  }
  d.time = extensible(d.file, "time", 1, 1, static_cast<hsize_t>(d.chunk), gzip);
  d.values = extensible(d.file, "values", 2, static_cast<hsize_t>(d.k),
                        static_cast<hsize_t>(d.chunk), gzip);
  // The names as variable-length UTF-8 strings.
  const hid_t type = H5Tcopy(H5T_C_S1);
  H5Tset_size(type, H5T_VARIABLE);
  H5Tset_cset(type, H5T_CSET_UTF8);
  hsize_t count = static_cast<hsize_t>(d.k);
  const hid_t space = H5Screate_simple(1, &count, nullptr);
  const hid_t name_props = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_obj_track_times(name_props, false);
  const hid_t set = H5Dcreate2(d.file, "names", type, space, H5P_DEFAULT, name_props, H5P_DEFAULT);
  H5Pclose(name_props);
  std::vector<std::string> texts;
  std::vector<const char*> pointers;
  for (const std::string& n : names) texts.push_back(valid_utf8(n));
  for (const std::string& t : texts) pointers.push_back(t.c_str());
  bool ok = d.time >= 0 && d.values >= 0 && set >= 0 &&
            (d.k == 0 || H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, pointers.data()) >= 0);
  if (set >= 0) H5Dclose(set);
  H5Sclose(space);
  H5Tclose(type);
  if (!ok) {
    error = "cannot write the HDF5 file";
    return false;
  }
  for (std::vector<float>& b : d.block) b.resize(static_cast<std::size_t>(d.chunk * d.k));
  for (std::vector<float>& b : d.time_block) b.resize(static_cast<std::size_t>(d.chunk));
  return true;
}

bool Hdf5Writer::Impl::write(std::int64_t at, std::int64_t rows, const float* t,
                             const float* data) {
  const hsize_t first = static_cast<hsize_t>(at), count = static_cast<hsize_t>(rows);
  if (!direct) {
    return append(time, 1, 1, first, count, t) &&
           (k == 0 || append(values, 2, static_cast<hsize_t>(k), first, count, data));
  }
  // Without a filter a chunk is its values as they lie in memory: each
  // goes to the file as it is (a last, shorter one filled with zeros).
  const hsize_t kk = static_cast<hsize_t>(k);
  hsize_t size[2] = {first + count, kk}, offset[2] = {first, 0};
  const auto chunk_bytes = static_cast<std::size_t>(chunk) * sizeof(float);
  bool good = H5Dset_extent(time, size) >= 0 &&
              H5Dwrite_chunk(time, H5P_DEFAULT, 0, offset, chunk_bytes, t) >= 0;
  if (good && k > 0)
    good = H5Dset_extent(values, size) >= 0 &&
           H5Dwrite_chunk(values, H5P_DEFAULT, 0, offset, chunk_bytes * static_cast<std::size_t>(k),
                          data) >= 0;
  return good;
}

bool Hdf5Writer::Impl::hand_over() {
  if (!settle() || filled == 0) return ok;
  if (direct && filled < chunk) {
    std::fill(block[0].begin() + filled * k, block[0].end(), 0.0f);
    std::fill(time_block[0].begin() + filled, time_block[0].end(), 0.0f);
  }
  block[0].swap(block[1]);
  time_block[0].swap(time_block[1]);
  const std::int64_t rows = filled, at = n;
  n += rows;
  filled = 0;
  job = group.start([this, at, rows] {
    written = write(at, rows, time_block[1].data(), block[1].data());
  });
  writing = true;
  return true;
}

bool Hdf5Writer::rows(const RowBlock& b, std::string& error) {
  Impl& d = *impl_;
  plat::check_interrupt();
  for (std::int64_t i = 0; i < b.n; ++i) {
    const float t = b.time(i);
    d.times.push_back(t);
    d.time_block[0][static_cast<std::size_t>(d.filled)] = t;
    std::memcpy(d.block[0].data() + d.filled * d.k, b.data + (i * b.stride + 1) * 4,
                static_cast<std::size_t>(d.k * 4));
    if (++d.filled == d.chunk && !d.hand_over()) {
      error = "cannot write the HDF5 file";
      return false;
    }
  }
  return true;
}

const std::vector<float>& Hdf5Writer::times() const { return impl_->times; }

bool Hdf5Writer::finish(const Hdf5Attributes& a, std::string& error) {
  Impl& d = *impl_;
  const hid_t root = d.file;
  // The last rows, then every chunk is written.
  bool ok = d.hand_over();
  ok = d.settle() && ok;
  ok = ok && string_attribute(root, "source", a.source) &&
       number_attribute(root, "results", H5T_STD_I64LE, H5T_NATIVE_INT64, a.results) &&
       number_attribute(root, "steps", H5T_STD_I64LE, H5T_NATIVE_INT64, a.steps) &&
       number_attribute(root, "step", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, a.step) &&
       string_attribute(root, "grid", a.grid) && string_attribute(root, "version", a.version);
  ok = d.close() && ok;
  if (!ok) error = "cannot write the HDF5 file";
  return ok;
}

#else

bool hdf5_available() { return false; }

struct Hdf5Writer::Impl {
  std::vector<float> times;
};
Hdf5Writer::Hdf5Writer() : impl_(std::make_unique<Impl>()) {}
Hdf5Writer::~Hdf5Writer() = default;
std::int64_t Hdf5Writer::chunk_rows(std::int64_t, std::int64_t) { return 1024; }
const std::vector<float>& Hdf5Writer::times() const { return impl_->times; }
bool Hdf5Writer::create(const std::string&, const std::vector<std::string>&, std::int64_t, bool,
                        std::string& error) {
  error = "this dyn was built without HDF5";
  return false;
}
bool Hdf5Writer::rows(const RowBlock&, std::string& error) {
  error = "this dyn was built without HDF5";
  return false;
}
bool Hdf5Writer::finish(const Hdf5Attributes&, std::string& error) {
  error = "this dyn was built without HDF5";
  return false;
}

#endif

}  // namespace keldar::dyn
