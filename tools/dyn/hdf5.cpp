#include "tools/dyn/hdf5.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "platform/env.h"
#include "platform/threads.h"
#include "platform/units.h"
#include "tools/dyn/names.h"
#include "tools/dyn/output.h"

#ifdef KELDAR_HAVE_HDF5
#include <hdf5.h>
#endif

namespace keldar::dyn {

#ifdef KELDAR_HAVE_HDF5

bool hdf5_available() { return true; }

namespace {

// ---- The file driver -------------------------------------------------------
//
// dyn's HDF5 files go through a driver of its own: positioned reads and
// writes of the file, as the library's POSIX driver does them, with one
// difference. Once a write (or the cut at the close) has failed, the driver
// keeps the system's reason and lets every later write and cut go by
// without doing them. The library can then close the file and everything
// in it (a file whose close fails stays open in the library, which then
// fails again when it shuts down at exit), and the output, known to be
// broken, is removed. Transfers may come from the writer's worker thread:
// they use the platform's raw transfers.

// What a file access property list gives the driver: where it keeps the
// system's code of the first failed transfer (0 while there is none).
struct DriverInfo {
  std::atomic<int>* failure;
};

struct DriverFile {
  H5FD_t pub{};  // what the library sees; first, as it requires
  int fd = -1;
  plat::FileId id;
  haddr_t eoa = 0, eof = 0;
  std::atomic<int>* failure = nullptr;
  bool failed() const { return failure->load() != 0; }
  void fail(int code) {
    int none = 0;
    failure->compare_exchange_strong(none, code);
  }
};

constexpr haddr_t kMaxAddress = static_cast<haddr_t>(std::numeric_limits<std::int64_t>::max());

DriverFile* of(H5FD_t* f) { return reinterpret_cast<DriverFile*>(f); }
const DriverFile* of(const H5FD_t* f) { return reinterpret_cast<const DriverFile*>(f); }

bool fits(haddr_t addr, std::size_t size) {
  return addr <= kMaxAddress && static_cast<haddr_t>(size) <= kMaxAddress - addr;
}

H5FD_t* driver_open(const char* name, unsigned flags, hid_t fapl, haddr_t maxaddr) {
  const auto* info = static_cast<const DriverInfo*>(H5Pget_driver_info(fapl));
  if (name == nullptr || info == nullptr || info->failure == nullptr || maxaddr == 0 ||
      maxaddr == HADDR_UNDEF || maxaddr > kMaxAddress)
    return nullptr;
  plat::OpenMode mode = plat::OpenMode::Read;
  if (flags & H5F_ACC_RDWR) mode = plat::OpenMode::Update;
  if (flags & H5F_ACC_CREAT)
    mode = (flags & H5F_ACC_EXCL)    ? plat::OpenMode::Create
           : (flags & H5F_ACC_TRUNC) ? plat::OpenMode::CreateOrTruncate
                                     : plat::OpenMode::CreateOrOpen;
  int fd = -1;
  if (plat::env().open(name, mode, fd) != 0) return nullptr;
  auto* f = new (std::nothrow) DriverFile;
  if (f == nullptr) {
    plat::env().close(fd);
    return nullptr;
  }
  f->fd = fd;
  f->failure = info->failure;
  std::int64_t bytes = 0;
  if (plat::env().file_id(fd, f->id) != 0 || plat::env().file_size(fd, bytes) != 0) {
    plat::env().close(fd);
    delete f;
    return nullptr;
  }
  f->eof = static_cast<haddr_t>(bytes);
  return &f->pub;
}

herr_t driver_close(H5FD_t* file) {
  DriverFile* f = of(file);
  if (const int e = plat::env().close(f->fd); e != 0) f->fail(e);
  delete f;
  return 0;
}

int driver_compare(const H5FD_t* a, const H5FD_t* b) {
  const plat::FileId &x = of(a)->id, &y = of(b)->id;
  if (x.device != y.device) return x.device < y.device ? -1 : 1;
  if (x.inode != y.inode) return x.inode < y.inode ? -1 : 1;
  return 0;
}

herr_t driver_query(const H5FD_t*, unsigned long* flags) {
  if (flags != nullptr)
    *flags = H5FD_FEAT_AGGREGATE_METADATA | H5FD_FEAT_ACCUMULATE_METADATA | H5FD_FEAT_DATA_SIEVE |
             H5FD_FEAT_AGGREGATE_SMALLDATA;
  return 0;
}

haddr_t driver_get_eoa(const H5FD_t* file, H5FD_mem_t) { return of(file)->eoa; }

herr_t driver_set_eoa(H5FD_t* file, H5FD_mem_t, haddr_t addr) {
  if (addr > kMaxAddress) return -1;
  of(file)->eoa = addr;
  return 0;
}

haddr_t driver_get_eof(const H5FD_t* file, H5FD_mem_t) { return of(file)->eof; }

herr_t driver_get_handle(H5FD_t* file, hid_t, void** handle) {
  if (handle == nullptr) return -1;
  *handle = &of(file)->fd;
  return 0;
}

herr_t driver_read(H5FD_t* file, H5FD_mem_t, hid_t, haddr_t addr, size_t size, void* buf) {
  DriverFile* f = of(file);
  if (!fits(addr, size)) return -1;
  std::size_t got = 0;
  if (plat::raw_pread(f->fd, buf, size, static_cast<std::int64_t>(addr), got) != 0) return -1;
  // Behind the end of the file the bytes read as zeros.
  std::memset(static_cast<unsigned char*>(buf) + got, 0, size - got);
  return 0;
}

herr_t driver_write(H5FD_t* file, H5FD_mem_t, hid_t, haddr_t addr, size_t size, const void* buf) {
  DriverFile* f = of(file);
  if (f->failed()) return 0;
  if (!fits(addr, size)) {
    f->fail(EFBIG);
    return -1;
  }
  if (const int e = plat::raw_pwrite(f->fd, buf, size, static_cast<std::int64_t>(addr)); e != 0) {
    f->fail(e);
    return -1;
  }
  f->eof = std::max<haddr_t>(f->eof, addr + size);
  return 0;
}

herr_t driver_truncate(H5FD_t* file, hid_t, hbool_t) {
  DriverFile* f = of(file);
  if (f->failed() || f->eoa == f->eof) return 0;
  if (const int e = plat::raw_truncate(f->fd, static_cast<std::int64_t>(f->eoa)); e != 0) {
    f->fail(e);
    return -1;
  }
  f->eof = f->eoa;
  return 0;
}

hid_t driver_id() {
  static const hid_t id = [] {
    H5FD_class_t c;
    std::memset(&c, 0, sizeof c);
#if H5_VERSION_GE(1, 13, 2)
    c.version = H5FD_CLASS_VERSION;
    c.value = static_cast<H5FD_class_value_t>(300);  // a value for drivers of a program's own
#endif
    c.name = "dyn";
    c.maxaddr = kMaxAddress;
    c.fc_degree = H5F_CLOSE_WEAK;
    c.fapl_size = sizeof(DriverInfo);
    c.open = driver_open;
    c.close = driver_close;
    c.cmp = driver_compare;
    c.query = driver_query;
    c.get_eoa = driver_get_eoa;
    c.set_eoa = driver_set_eoa;
    c.get_eof = driver_get_eof;
    c.get_handle = driver_get_handle;
    c.read = driver_read;
    c.write = driver_write;
    c.truncate = driver_truncate;
    const H5FD_mem_t map[H5FD_MEM_NTYPES] = H5FD_FLMAP_DICHOTOMY;
    std::memcpy(c.fl_map, map, sizeof map);
    return H5FDregister(&c);
  }();
  return id;
}

// ---- The library's reports -------------------------------------------------

// While it lives, the library's own reports of errors on this thread go
// nowhere (unless dyn's messages go to standard error, --verbose); the
// setting before is put back afterwards, and the errors noted on the
// thread are cleared (a thread that ends with errors noted keeps the
// library from shutting down). The library keeps its errors per thread:
// every thread that calls it needs one of these.
class QuietErrors {
 public:
  QuietErrors() {
    if (plat::message_route() == plat::MessageRoute::StandardError) return;
    quiet_ = H5Eget_auto2(H5E_DEFAULT, &func_, &data_) >= 0;
    if (quiet_) H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  }
  ~QuietErrors() {
    H5Eclear2(H5E_DEFAULT);
    if (quiet_) H5Eset_auto2(H5E_DEFAULT, func_, data_);
  }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  bool quiet_ = false;
  H5E_auto2_t func_ = nullptr;
  void* data_ = nullptr;
};

// The description of the innermost error on this thread's stack ("" when
// there is none): what the library says where no system call failed.
std::string library_error() {
  std::string text;
  H5Ewalk2(
      H5E_DEFAULT, H5E_WALK_UPWARD,
      [](unsigned, const H5E_error2_t* e, void* out) -> herr_t {
        auto* t = static_cast<std::string*>(out);
        if (t->empty() && e != nullptr && e->desc != nullptr) *t = e->desc;
        return 0;
      },
      &text);
  return text;
}

}  // namespace

// The rows are gathered chunk by chunk; a full chunk is written by a job of
// its own (on the group's worker), so that the writing overlaps with the
// reading of the next packs. Only that job calls the library while rows
// come; the calling thread creates and finishes the file.
struct Hdf5Writer::Impl {
  QuietErrors quiet;  // on the calling thread, until everything is closed
  // The driver's cell for a failed transfer's system code. A file the
  // library could not close may still use it when the library shuts down:
  // then it is never freed.
  std::atomic<int>* failure = new std::atomic<int>(0);
  bool left_open = false;
  std::string reason;  // else the library's words for a failure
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
    if (!left_open) delete failure;
  }
  // Closes everything; false when something could not be written.
  bool close() {
    bool good = true;
    if (values >= 0) good = H5Dclose(values) >= 0 && good;
    if (time >= 0) good = H5Dclose(time) >= 0 && good;
    if (file >= 0 && H5Fclose(file) < 0) {
      good = false;
      left_open = H5Iis_valid(file) > 0;
    }
    values = time = file = -1;
    if (!good) note_failure();
    return good && failure->load() == 0;
  }
  // Keeps the library's words for a failure just reported on this thread.
  void note_failure() {
    if (reason.empty()) reason = library_error();
  }
  // "what" and why: the system's reason of the first failed transfer, or
  // the library's.
  std::string failed(const std::string& what) const {
    const int code = failure->load();
    const std::string why = code != 0 ? system_text(code) : reason;
    return why.empty() ? what : what + ": " + why;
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

// A text attribute: UTF-8 as its type says, so bytes that are not UTF-8
// (a file name's) become U+FFFD, as in the names.
bool string_attribute(hid_t obj, const char* name, const std::string& bytes) {
  const std::string value = valid_utf8(bytes);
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
  Impl& d = *impl_;
  d.k = static_cast<std::int64_t>(names.size());
  d.chunk = chunk_rows(d.k, rows);
  d.direct = !gzip;
  // The temporary is made anew rather than cut: on ext4 a file cut to
  // nothing is written out in full when it is closed.
  plat::env().remove(path);
  const hid_t create = H5Pcreate(H5P_FILE_CREATE);
  H5Pset_obj_track_times(create, false);
  const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
  const DriverInfo info{d.failure};
  if (H5Pset_driver(access, driver_id(), &info) >= 0)
    d.file = H5Fcreate(path.c_str(), H5F_ACC_EXCL, create, access);
  if (d.file < 0) d.note_failure();
  H5Pclose(access);
  H5Pclose(create);
  if (d.file < 0) {
    error = d.failed("cannot create the HDF5 file");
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
  if (!ok) d.note_failure();
  if (set >= 0) H5Dclose(set);
  H5Sclose(space);
  H5Tclose(type);
  if (!ok) {
    error = d.failed("cannot write the HDF5 file");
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
    // The library keeps its error reports per thread.
    QuietErrors quiet_here;
    written = write(at, rows, time_block[1].data(), block[1].data());
    if (!written) note_failure();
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
      error = d.failed("cannot write the HDF5 file");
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
  const bool attributes =
      ok && string_attribute(root, "source", a.source) &&
      number_attribute(root, "results", H5T_STD_I64LE, H5T_NATIVE_INT64, a.results) &&
      number_attribute(root, "steps", H5T_STD_I64LE, H5T_NATIVE_INT64, a.steps) &&
      number_attribute(root, "step", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, a.step) &&
      string_attribute(root, "grid", a.grid) && string_attribute(root, "version", a.version);
  if (ok && !attributes) d.note_failure();
  ok = d.close() && attributes;
  if (!ok) error = d.failed("cannot write the HDF5 file");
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
