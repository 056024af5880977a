#include "tools/dyn/hdf5.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <new>

#include "export/inspect.h"
#include "export/timehist.h"
#include "platform/env.h"
#include "platform/threads.h"
#include "platform/units.h"
#include "tools/dyn/names.h"
#include "tools/dyn/output.h"

#ifdef KELDAR_HAVE_HDF5
#include <hdf5.h>
#include <hdf5_hl.h>
#include <zlib.h>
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

// ---- The chunks -------------------------------------------------------------

// One chunk of rows: its times and values as they lie in memory (a last,
// shorter chunk filled with zeros, as the library fills it) and, with the
// filters, the bytes to store.
struct Chunk {
  std::vector<float> times, values;
  std::int64_t at = 0, rows = 0;  // its first row and its rows
  // With the filters: what is stored of the times and of the values, and
  // the filters the library would have skipped (filter mask).
  std::vector<unsigned char> packed[2], scratch;
  std::size_t packed_bytes[2] = {0, 0};
  std::uint32_t skipped[2] = {0, 0};
  bool packed_ok = true;
  // Its packing: a job of the group, or the calling thread when it would
  // otherwise wait; the thread that claims it packs it.
  std::uint64_t job = 0;
  std::atomic<bool> claimed{false}, packed_done{false};
  // Packs the chunk unless another thread claimed it.
  void pack_once();
};

// What the library's shuffle (4-byte elements) and deflate (level 6)
// filters store of the `n` bytes at `raw`: the bytes go into `out`
// (`bytes` of them), `mask` has the bit of a filter the library would
// skip. Deflate is an optional filter: where its output would not fit the
// buffer the library gives it (0.1 % and 12 bytes more than its input), it
// is skipped and the shuffled bytes are stored. False when zlib fails
// otherwise (out of memory).
bool pack(const unsigned char* raw, std::size_t n, std::vector<unsigned char>& shuffled,
          std::vector<unsigned char>& out, std::size_t& bytes, std::uint32_t& mask) {
  constexpr std::size_t kElement = sizeof(float);
  constexpr int kLevel = 6;
  constexpr std::uint32_t kDeflateSkipped = 1u << 1;  // the second filter
  shuffled.resize(n);
  const std::size_t elements = n / kElement;
  if (elements > 1) {
    // Byte j of element i goes to plane j; bytes beyond whole elements stay.
    for (std::size_t j = 0; j < kElement; ++j) {
      unsigned char* plane = shuffled.data() + j * elements;
      for (std::size_t i = 0; i < elements; ++i) plane[i] = raw[i * kElement + j];
    }
    std::memcpy(shuffled.data() + elements * kElement, raw + elements * kElement,
                n - elements * kElement);
  } else {
    std::memcpy(shuffled.data(), raw, n);
  }
  const auto room = static_cast<std::size_t>(std::ceil(static_cast<double>(n) * 1.001)) + 12;
  out.resize(room);
  uLongf got = room;
  const int status = compress2(out.data(), &got, shuffled.data(), n, kLevel);
  mask = 0;
  if (status == Z_OK) {
    bytes = got;
    return true;
  }
  if (status != Z_BUF_ERROR) return false;
  out.swap(shuffled);
  bytes = n;
  mask = kDeflateSkipped;
  return true;
}

void Chunk::pack_once() {
  if (claimed.exchange(true)) return;
  packed_ok = pack(reinterpret_cast<const unsigned char*>(times.data()), times.size() * 4, scratch,
                   packed[0], packed_bytes[0], skipped[0]) &&
              pack(reinterpret_cast<const unsigned char*>(values.data()), values.size() * 4,
                   scratch, packed[1], packed_bytes[1], skipped[1]);
  packed_done.store(true, std::memory_order_release);
}

// The grid rule's verdict on the times, in words, and the step it takes.
std::string grid_words(const exp::TimeScan& scan, double& step) {
  step = 0;
  const exp::GridVerdict g = exp::grid_verdict(scan);
  switch (g.kind) {
    case exp::GridVerdict::Kind::TooFewSteps: return "fewer than 2 steps";
    case exp::GridVerdict::Kind::NotRising: return "times not finite and rising";
    case exp::GridVerdict::Kind::Uneven:
      step = g.resampled_step;
      return "uneven: resampled to " + std::to_string(g.resampled_steps) + " steps";
    case exp::GridVerdict::Kind::Even: break;
  }
  step = g.first_step;
  return "even";
}

}  // namespace

// The rows are gathered chunk by chunk on the calling thread. A full chunk
// is packed by a job of its own (with the filters, on the group's threads)
// and written, one chunk after another in their order, by a job that
// calls the library: the writing overlaps with the reading of the next
// packs, and the file is the same whatever the number of threads. Only the
// writing job calls the library while rows come; the calling thread
// creates and finishes the file, and runs a job itself when it waits for
// one that no worker has taken.
struct Hdf5Writer::Impl {
  QuietErrors quiet;  // on the calling thread, until everything is closed
  // The driver's cell for a failed transfer's system code. A file the
  // library could not close may still use it when the library shuts down:
  // then it is never freed.
  std::atomic<int>* failure = new std::atomic<int>(0);
  bool left_open = false;
  std::string reason;  // else the library's words for a failure
  hid_t file = -1, time = -1, values = -1;
  std::int64_t k = 0, n = 0, chunk = 1;  // n: the rows handed to chunks
  bool gzip = false;
  exp::TimeScan scan;  // every time given
  std::deque<Chunk> slots;
  Chunk* filling = nullptr;  // the chunk being filled (filled rows in it)
  std::int64_t filled = 0;
  std::deque<Chunk*> free, pending;  // pending: full, not yet written, in order
  Chunk* writing = nullptr;          // the chunk of the write job under way
  std::uint64_t write_job = 0;
  bool written = true;  // the write job's chunk (set by the job)
  bool ok = true;       // every chunk written so far
  std::unique_ptr<plat::WorkerGroup> group;

  ~Impl() {
    drain();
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
  bool packed(const Chunk& c) const {
    return !gzip || c.packed_done.load(std::memory_order_acquire);
  }

  // Hands the filled chunk on (packed, then written) and takes a free one;
  // false once a chunk failed.
  bool hand_over(bool last);
  // Starts what can start without waiting: the next write once the one
  // before is done and its chunk is packed.
  void advance();
  // Waits for the oldest chunk under way to move on a stage.
  void retire();
  // Waits until every chunk handed over is written; false once one failed.
  bool drain() {
    while (writing != nullptr || !pending.empty()) retire();
    return ok;
  }
  void start_write();
  // The chunk of the write job is free again once its packing job has run
  // too (a job that found the chunk packed does nothing): no job of an
  // earlier use of the slot is left to claim it.
  void end_write() {
    ok = ok && written;
    if (gzip) group->wait(writing->job);
    free.push_back(writing);
    writing = nullptr;
  }
  bool write(Chunk& c);
};

void Hdf5Writer::Impl::start_write() {
  Chunk* c = pending.front();
  pending.pop_front();
  writing = c;
  if (!ok) {
    // Nothing more is written after a failure.
    written = false;
    end_write();
    return;
  }
  write_job = group->start([this, c] {
    // The library keeps its error reports per thread.
    QuietErrors quiet_here;
    written = write(*c);
    if (!written) note_failure();
  });
}

void Hdf5Writer::Impl::advance() {
  for (;;) {
    if (writing != nullptr) {
      if (!group->finished(write_job)) return;
      end_write();
    }
    if (pending.empty() || !packed(*pending.front())) return;
    start_write();
  }
}

void Hdf5Writer::Impl::retire() {
  if (writing != nullptr) {
    group->wait(write_job);
    end_write();
    return;
  }
  if (pending.empty()) return;
  Chunk* first = pending.front();
  if (!packed(*first)) {
    // The calling thread packs a chunk no thread has claimed yet, the
    // oldest first, rather than wait; only when every one is under way
    // does it wait for the oldest.
    for (Chunk* c : pending) {
      if (!c->claimed.load()) {
        c->pack_once();
        return;
      }
    }
    group->wait(first->job);
  }
  start_write();
}

bool Hdf5Writer::Impl::hand_over(bool last) {
  if (filling != nullptr && filled > 0) {
    Chunk* c = filling;
    filling = nullptr;
    c->at = n;
    c->rows = filled;
    n += filled;
    std::fill(c->times.begin() + filled, c->times.end(), 0.0f);
    std::fill(c->values.begin() + filled * k, c->values.end(), 0.0f);
    filled = 0;
    if (gzip) {
      c->claimed.store(false);
      c->packed_done.store(false);
      c->job = group->start([c] { c->pack_once(); });
    }
    pending.push_back(c);
  }
  advance();
  if (last) return drain();
  while (filling == nullptr && ok) {
    if (!free.empty()) {
      filling = free.front();
      free.pop_front();
    } else {
      retire();
      advance();
    }
  }
  return ok;
}

bool Hdf5Writer::Impl::write(Chunk& c) {
  if (!c.packed_ok) {
    int none = 0;
    failure->compare_exchange_strong(none, ENOMEM);
    return false;
  }
  // A chunk goes to the file as a whole: as it lies in memory without the
  // filters, packed with them.
  const hsize_t kk = static_cast<hsize_t>(k);
  hsize_t size[2] = {static_cast<hsize_t>(c.at + c.rows), kk};
  hsize_t offset[2] = {static_cast<hsize_t>(c.at), 0};
  const std::size_t bytes[2] = {gzip ? c.packed_bytes[0] : c.times.size() * sizeof(float),
                                gzip ? c.packed_bytes[1] : c.values.size() * sizeof(float)};
  const void* data[2] = {gzip ? static_cast<const void*>(c.packed[0].data()) : c.times.data(),
                         gzip ? static_cast<const void*>(c.packed[1].data()) : c.values.data()};
  bool good = H5Dset_extent(time, size) >= 0 &&
              H5Dwrite_chunk(time, H5P_DEFAULT, c.skipped[0], offset, bytes[0], data[0]) >= 0;
  if (good && k > 0)
    good = H5Dset_extent(values, size) >= 0 &&
           H5Dwrite_chunk(values, H5P_DEFAULT, c.skipped[1], offset, bytes[1], data[1]) >= 0;
  return good;
}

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
  // No chunk cache: the rows come in whole chunks, written as they are.
  const hid_t access = H5Pcreate(H5P_DATASET_ACCESS);
  H5Pset_chunk_cache(access, 0, 0, H5D_CHUNK_CACHE_W0_DEFAULT);
  const hid_t set = H5Dcreate2(file, name, H5T_IEEE_F32LE, space, H5P_DEFAULT, props, access);
  H5Pclose(access);
  H5Pclose(props);
  H5Sclose(space);
  return set;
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

// A dataset of `count` elements written whole (its creation not timed).
hid_t small_dataset(hid_t file, const char* name, hid_t file_type, hid_t mem_type,
                    std::int64_t count, const void* data) {
  hsize_t dims = static_cast<hsize_t>(count);
  const hid_t space = H5Screate_simple(1, &dims, nullptr);
  const hid_t props = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_obj_track_times(props, false);
  hid_t set = H5Dcreate2(file, name, file_type, space, H5P_DEFAULT, props, H5P_DEFAULT);
  if (set >= 0 && count > 0 && H5Dwrite(set, mem_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) < 0) {
    H5Dclose(set);
    set = -1;
  }
  H5Pclose(props);
  H5Sclose(space);
  return set;
}

// The dimensions as netCDF-4 has them: /time and /result are the
// dimension scales "time" and "result" (time in seconds), /values lies on
// (time, result) and /names on result.
bool dimensions(hid_t time, hid_t result, hid_t values, hid_t names) {
  return H5DSset_scale(time, "time") >= 0 && string_attribute(time, "units", "s") &&
         H5DSset_scale(result, "result") >= 0 && H5DSattach_scale(values, time, 0) >= 0 &&
         H5DSattach_scale(values, result, 1) >= 0 && H5DSattach_scale(names, result, 0) >= 0;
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
                        const std::vector<std::int32_t>& numbers, std::int64_t rows, bool gzip,
                        std::string& error) {
  Impl& d = *impl_;
  d.k = static_cast<std::int64_t>(names.size());
  d.chunk = chunk_rows(d.k, rows);
  d.gzip = gzip;
  // Without the filters one thread writes while the caller fills the next
  // chunk; with them the chunks are packed on every thread, a few ahead.
  const int threads = gzip ? plat::worker_count() : 2;
  d.group = std::make_unique<plat::WorkerGroup>(threads);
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
  std::vector<std::string> texts;
  std::vector<const char*> pointers;
  for (const std::string& n : names) texts.push_back(valid_utf8(n));
  for (const std::string& t : texts) pointers.push_back(t.c_str());
  const hid_t name_set = small_dataset(d.file, "names", type, type, d.k, pointers.data());
  H5Tclose(type);
  const hid_t result_set = small_dataset(d.file, "result", H5T_STD_I32LE, H5T_NATIVE_INT32,
                                         static_cast<std::int64_t>(numbers.size()), numbers.data());
  const bool ok = d.time >= 0 && d.values >= 0 && name_set >= 0 && result_set >= 0 &&
                  numbers.size() == names.size() &&
                  dimensions(d.time, result_set, d.values, name_set);
  if (!ok) d.note_failure();
  if (name_set >= 0) H5Dclose(name_set);
  if (result_set >= 0) H5Dclose(result_set);
  if (!ok) {
    error = d.failed("cannot write the HDF5 file");
    return false;
  }
  // With the filters a chunk under way takes about three times its rows:
  // a chunk for each thread and two more, within 256 MB where the chunks
  // are large (many results), and at least three.
  const std::int64_t slot_bytes = 3 * 4 * d.chunk * (d.k + 1);
  const std::size_t slots =
      gzip ? static_cast<std::size_t>(std::clamp<std::int64_t>((std::int64_t{256} << 20) /
                                                                   slot_bytes,
                                                               3, d.group->threads() + 2))
           : 2;
  for (std::size_t i = 0; i < slots; ++i) d.slots.emplace_back();
  for (Chunk& c : d.slots) {
    c.times.resize(static_cast<std::size_t>(d.chunk));
    c.values.resize(static_cast<std::size_t>(d.chunk * d.k));
    d.free.push_back(&c);
  }
  d.filling = d.free.front();
  d.free.pop_front();
  return true;
}

bool Hdf5Writer::rows(const RowBlock& b, std::string& error) {
  Impl& d = *impl_;
  plat::check_interrupt();
  for (std::int64_t i = 0; i < b.n; ++i) {
    const float t = b.time(i);
    d.scan.add(t);
    d.filling->times[static_cast<std::size_t>(d.filled)] = t;
    std::memcpy(d.filling->values.data() + d.filled * d.k, b.data + (i * b.stride + 1) * 4,
                static_cast<std::size_t>(d.k * 4));
    if (++d.filled == d.chunk && !d.hand_over(false)) {
      error = d.failed("cannot write the HDF5 file");
      return false;
    }
  }
  return true;
}

std::int64_t Hdf5Writer::steps() const { return impl_->scan.count(); }

bool Hdf5Writer::finish(const Hdf5Attributes& a, std::string& error) {
  Impl& d = *impl_;
  const hid_t root = d.file;
  // The last rows, then every chunk is written.
  bool ok = d.hand_over(true);
  double step = 0;
  const std::string grid = grid_words(d.scan, step);
  const bool attributes =
      ok && string_attribute(root, "source", a.source) &&
      number_attribute(root, "results", H5T_STD_I64LE, H5T_NATIVE_INT64, a.results) &&
      number_attribute(root, "steps", H5T_STD_I64LE, H5T_NATIVE_INT64, d.scan.count()) &&
      number_attribute(root, "step", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, step) &&
      string_attribute(root, "grid", grid) && string_attribute(root, "version", a.version);
  if (ok && !attributes) d.note_failure();
  ok = d.close() && attributes;
  if (!ok) error = d.failed("cannot write the HDF5 file");
  return ok;
}

#else

bool hdf5_available() { return false; }

struct Hdf5Writer::Impl {};
Hdf5Writer::Hdf5Writer() : impl_(std::make_unique<Impl>()) {}
Hdf5Writer::~Hdf5Writer() = default;
std::int64_t Hdf5Writer::chunk_rows(std::int64_t, std::int64_t) { return 1024; }
std::int64_t Hdf5Writer::steps() const { return 0; }
bool Hdf5Writer::create(const std::string&, const std::vector<std::string>&,
                        const std::vector<std::int32_t>&, std::int64_t, bool, std::string& error) {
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
