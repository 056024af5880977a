// The work array and 1-based, range-checked views of words in it.
//
// All data of the program lives in one block of NWIWA 4-byte words. The same
// words are read as 32-bit integers (IWA), single-precision reals (RWA) or,
// for arrays of two-word elements, as 8-byte elements. To stay within the
// C++ object model the views never form an int* or float* into the block:
// every element access is a memcpy of 4 or 8 bytes through unsigned char,
// which the compiler turns into a plain load or store. Raw bytes are handed
// out only for bulk transfers (file reads and writes).
//
// An index outside the view is a programming error, never a file error:
// every count read from a file is checked before it is used as an index. The
// views therefore stop the program with a diagnostic instead of touching
// memory outside the block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace keldar::plat {

class WorkerGroup;

[[noreturn]] void view_index_fault(std::int64_t index, std::int64_t size);

namespace detail {

// High-water marks of what was written in the latest reserved work array,
// one for each chunk of kMarkChunk bytes: the bytes of a chunk from its
// mark on are zero and were never written, so a move need not read them.
// The views raise the marks on every write (set, fill, bytes); a write
// outside the work array leaves them alone. Marks are offsets within their
// chunk (0: nothing written, kMarkChunk: written to its end), raised to
// the end of the 4 KB the write ends in: a move works in whole pages, and
// values written one after another raise a mark once per 4 KB.
constexpr int kMarkShift = 20;
constexpr std::size_t kMarkChunk = std::size_t{1} << kMarkShift;
constexpr std::size_t kMarkGrain = 4096;
// Chunks of the largest work array (2^31 - 1 words).
constexpr std::size_t kMaxMarkChunks = (std::size_t{1} << 33) >> kMarkShift;
// One block is tracked at a time, for the process: it becomes the tracked
// one when it is reserved, before any of its bytes is written, and is so
// until it is released or another block is reserved (on any thread, under
// the lock of the blocks). Once untracked it is never tracked again: every
// other block counts as written everywhere. The marks are raised and read
// from any thread without a lock. A thread that writes another block may
// meet a description being changed and raise a mark of the tracked block
// too many, which only makes a move copy bytes it could have skipped; it
// never lowers one. The table is static storage, so no access outlives it.
struct WriteMarks {
  std::atomic<std::uintptr_t> base{0};
  std::atomic<std::size_t> bytes{0};  // the block's length, 0 when none is tracked
  // On lines of their own: raising a mark does not take from every writer
  // the line that holds the description.
  alignas(64) std::atomic<std::uint32_t> marks[kMaxMarkChunks];
};
extern WriteMarks g_marks;

void raise_marks(std::uintptr_t offset, std::size_t n);

inline void note_written(const unsigned char* p, std::size_t n) {
  const std::size_t bytes = g_marks.bytes.load(std::memory_order_relaxed);
  const std::uintptr_t off =
      reinterpret_cast<std::uintptr_t>(p) - g_marks.base.load(std::memory_order_relaxed);
  if (off >= bytes) return;
  // Below kMaxMarkChunks: no block is longer.
  const std::size_t c = off >> kMarkShift;
  const std::size_t end = (off & (kMarkChunk - 1)) + n;
  if (end > kMarkChunk || end > g_marks.marks[c].load(std::memory_order_relaxed))
    raise_marks(off, n);
}

}  // namespace detail

// A view of `size` elements of T (int32_t, float or double) at `bytes`,
// indexed from 1.
template <class T>
class Vec {
 public:
  Vec() = default;
  Vec(unsigned char* bytes, std::int64_t size) : p_(bytes), n_(size) {}
  // A view of a whole vector of T (static buffers outside the work array).
  static Vec of(std::vector<T>& v) {
    return Vec(reinterpret_cast<unsigned char*>(v.data()), static_cast<std::int64_t>(v.size()));
  }

  std::int64_t size() const { return n_; }
  bool contains(std::int64_t first, std::int64_t count) const {
    return first >= 1 && count >= 0 && first - 1 <= n_ - count;
  }

  T operator()(std::int64_t k) const {
    check(k);
    T v;
    std::memcpy(&v, p_ + (k - 1) * sizeof(T), sizeof(T));
    return v;
  }
  void set(std::int64_t k, T v) const {
    check(k);
    unsigned char* at = p_ + (k - 1) * sizeof(T);
    std::memcpy(at, &v, sizeof(T));
    detail::note_written(at, sizeof(T));
  }

  // Elements first .. first+count-1 as a view of their own (element 1 of the
  // result is element `first` of this one).
  Vec sub(std::int64_t first, std::int64_t count) const {
    if (!contains(first, count)) view_index_fault(first + count - 1, n_);
    return Vec(p_ + (first - 1) * static_cast<std::int64_t>(sizeof(T)), count);
  }
  // The same bytes seen with another element type (e.g. the integer words
  // of a real array); the size is rounded down to whole elements.
  template <class U>
  Vec<U> as() const {
    return Vec<U>(p_,
                  n_ * static_cast<std::int64_t>(sizeof(T)) / static_cast<std::int64_t>(sizeof(U)));
  }
  // Raw bytes of elements first .. first+count-1, for bulk transfers that
  // may write them (counted as written: see detail::WriteMarks).
  unsigned char* bytes(std::int64_t first = 1, std::int64_t count = 0) const {
    unsigned char* p = read_bytes_at(first, count);
    detail::note_written(p, static_cast<std::size_t>(count) * sizeof(T));
    return p;
  }
  // The same bytes for reading only.
  const unsigned char* cbytes(std::int64_t first = 1, std::int64_t count = 0) const {
    return read_bytes_at(first, count);
  }
  // The same bytes for a writer that counts what it writes itself
  // (move_bytes, which writes only the pages that are not zero).
  unsigned char* unmarked_bytes(std::int64_t first, std::int64_t count) const {
    return read_bytes_at(first, count);
  }
  void fill(T v) const {
    for (std::int64_t k = 1; k <= n_; ++k) set(k, v);
  }

 private:
  void check(std::int64_t k) const {
    if (k < 1 || k > n_) view_index_fault(k, n_);
  }
  unsigned char* read_bytes_at(std::int64_t first, std::int64_t count) const {
    if (!contains(first, count)) view_index_fault(first + count - 1, n_);
    return p_ + (first - 1) * static_cast<std::int64_t>(sizeof(T));
  }
  unsigned char* p_ = nullptr;
  std::int64_t n_ = 0;
};

using IVec = Vec<std::int32_t>;
using RVec = Vec<float>;
using DVec = Vec<double>;

// The work array: NWIWA words owned by the entry point. `iwa()` and `rwa()`
// address word k as element k; `dwa()` addresses 8-byte element p as words
// 2p-1 and 2p (the DMS aligns arrays of two-word elements accordingly).
struct WorkArray {
  unsigned char* base = nullptr;
  std::int32_t nwiwa = 0;

  IVec iwa() const { return IVec(base, nwiwa); }
  RVec rwa() const { return RVec(base, nwiwa); }
  DVec dwa() const { return DVec(base, nwiwa / 2); }
};

// Fresh anonymous mappings of this many bytes or more (their length
// rounded up to whole huge pages of 2 MB) are aligned to 2 MB and ask the
// system for transparent huge pages; where it has none to give, or does
// not offer them, small pages are used. Pages are mapped on first write
// either way.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
constexpr std::size_t kHugePagesFrom = std::size_t{32} << 20;

// Reserves a work array of `nwords` words without touching its pages (so an
// untouched part costs no memory; a large one is mapped in huge pages where
// the system offers them). Returns false when the heap refuses.
// The latest reserved work array keeps high-water marks of its written
// bytes (detail::WriteMarks). Work arrays are reserved, used and released
// on any thread; each belongs to one reader.
bool reserve_work_array(std::int64_t nwords, WorkArray& out);
// Gives the pages back and unmaps the block; with a group of threads the
// pages are given back by all of them.
void release_work_array(WorkArray& w);
void release_work_array(WorkArray& w, WorkerGroup& group);

// memmove(dst, src, n) for a move towards lower addresses (dst <= src) or
// between separate ranges. Inside the latest reserved work array, source
// pages above its high-water marks are not read, and destination pages
// whose source bytes are all zero are given back to the system instead of
// written (one call for each run of such pages; they read as zero
// afterwards), so moving arrays that were booked but never written does
// not make their pages resident.
void move_bytes(unsigned char* dst, const unsigned char* src, std::size_t n);

// Makes the pages of [p, p + n) resident and writable, as a first write to
// each of them would, split over the threads of `group`. The bytes are
// unchanged (pages never written read as zero); counted as written.
void fault_in(unsigned char* p, std::size_t n, WorkerGroup& group);

// Uninitialized memory for a scratch buffer outside the work array, such
// as a table built before the routine that uses it: from kHugePagesFrom
// bytes on a fresh mapping (in huge pages where the system offers them),
// below that the heap. Its pages are mapped on first write.
class ScratchBuffer {
 public:
  ScratchBuffer() = default;
  ~ScratchBuffer() { release(); }
  ScratchBuffer(ScratchBuffer&& other) noexcept;
  ScratchBuffer& operator=(ScratchBuffer&& other) noexcept;
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;

  // Gives back what it holds and makes room for `bytes` (aligned for any
  // scalar type). Returns false, holding nothing, when the system refuses.
  bool allocate(std::size_t bytes);
  void release();
  unsigned char* data() const { return p_; }
  std::size_t size() const { return n_; }

 private:
  unsigned char* p_ = nullptr;
  std::size_t n_ = 0;
  bool mapped_ = false;
};

// Asks the system to back the whole huge pages (2 MB) within [p, p + n)
// of fresh anonymous memory by huge pages where it offers them on request:
// a buffer that is to be written whole then takes a few faults instead of
// one per page. The bytes are unchanged; nothing is done where the system
// has no such pages.
void prefer_huge_pages(unsigned char* p, std::size_t n);

}  // namespace keldar::plat
