#include "platform/workarray.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/threads.h"

namespace keldar::plat {

namespace detail {

constinit WriteMarks g_marks;

void raise_marks(std::uintptr_t offset, std::size_t n) {
  const std::size_t chunks =
      std::min(kMaxMarkChunks,
               (g_marks.bytes.load(std::memory_order_relaxed) + kMarkChunk - 1) >> kMarkShift);
  std::atomic<std::uint32_t>* marks = g_marks.marks;
  const std::uintptr_t end = offset + n;
  for (std::size_t c = offset >> kMarkShift; c < chunks && (c << kMarkShift) < end; ++c) {
    const std::uintptr_t in_chunk = std::min<std::uintptr_t>(
        (end - (c << kMarkShift) + kMarkGrain - 1) / kMarkGrain * kMarkGrain, kMarkChunk);
    const auto to = static_cast<std::uint32_t>(in_chunk);
    std::uint32_t mark = marks[c].load(std::memory_order_relaxed);
    while (to > mark && !marks[c].compare_exchange_weak(mark, to, std::memory_order_relaxed)) {
    }
  }
}

}  // namespace detail

namespace {

// The blocks handed out by reserve_work_array: anonymous private mappings,
// whose pages may be given back with MADV_DONTNEED (they then read as zero).
// One list for the process, and the choice of the tracked block, under one
// lock: readers on threads reserve and release their blocks at any time.
struct Block {
  unsigned char* base;
  std::size_t bytes;
};
std::mutex& blocks_lock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::vector<Block>& blocks() {
  static std::vector<Block>* b = new std::vector<Block>;
  return *b;
}

bool inside_block(const unsigned char* p, std::size_t n) {
  const std::lock_guard<std::mutex> held(blocks_lock());
  for (const Block& b : blocks()) {
    if (p >= b.base && n <= b.bytes && static_cast<std::size_t>(p - b.base) <= b.bytes - n)
      return true;
  }
  return false;
}

bool all_zero(const unsigned char* p, std::size_t n) {
  std::uint64_t acc = 0;
  for (std::size_t k = 0; k + 8 <= n; k += 8) {
    std::uint64_t v;
    std::memcpy(&v, p + k, 8);
    acc |= v;
    if ((k & 511) == 0 && acc != 0) return false;
  }
  return acc == 0;
}

constexpr std::size_t kSparseMoveMin = std::size_t{1} << 20;

std::size_t page_size() {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// Makes the new block the tracked one, with nothing written (under the
// blocks' lock). The old one is untracked first, so that no thread takes
// its description for the new block's.
void track(unsigned char* base, std::size_t bytes) {
  auto& g = detail::g_marks;
  g.bytes.store(0, std::memory_order_relaxed);
  const std::size_t chunks = (bytes + detail::kMarkChunk - 1) >> detail::kMarkShift;
  for (std::size_t c = 0; c < chunks; ++c) g.marks[c].store(0, std::memory_order_relaxed);
  g.base.store(reinterpret_cast<std::uintptr_t>(base), std::memory_order_relaxed);
  g.bytes.store(bytes, std::memory_order_relaxed);
}

void untrack(const unsigned char* base) {
  auto& g = detail::g_marks;
  if (g.base.load(std::memory_order_relaxed) == reinterpret_cast<std::uintptr_t>(base))
    g.bytes.store(0, std::memory_order_relaxed);
}

// False only when every byte of [p, p + n) lies in the tracked block at or
// beyond the mark of its chunk (then it is zero and was never written).
// Called by the owner of the block that holds the bytes, for which the
// description read is stable.
bool maybe_written(const unsigned char* p, std::size_t n) {
  auto& g = detail::g_marks;
  const std::size_t bytes = g.bytes.load(std::memory_order_relaxed);
  const std::uintptr_t off =
      reinterpret_cast<std::uintptr_t>(p) - g.base.load(std::memory_order_relaxed);
  if (n == 0) return false;
  // Bytes outside the block (another block may lie right behind it, in
  // the rest of the last chunk) may have been written.
  if (off >= bytes || n > bytes - off) return true;
  const std::atomic<std::uint32_t>* marks = g.marks;
  for (std::uintptr_t at = off; at < off + n;) {
    const std::size_t c = at >> detail::kMarkShift;
    if ((at & (detail::kMarkChunk - 1)) < marks[c].load(std::memory_order_relaxed)) return true;
    at = (c + 1) << detail::kMarkShift;
  }
  return false;
}

// Gives the pages of [p, p + n) back (they read as zero afterwards); p and
// n are whole pages. Where the system refuses, the bytes are cleared.
void give_back(unsigned char* p, std::size_t n) {
  if (n == 0) return;
  if (madvise(p, n, MADV_DONTNEED) != 0) std::memset(p, 0, n);
}

// Pieces of a parallel pass over a range of pages.
constexpr std::size_t kPieceBytes = std::size_t{4} << 20;

// Whether a fresh mapping of `bytes` asks for huge pages: from
// kHugePagesFrom on, counted in whole huge pages.
bool huge_mapping(std::size_t bytes) {
  return bytes > kHugePagesFrom - kHugePageBytes &&
         bytes <= std::numeric_limits<std::size_t>::max() - 2 * kHugePageBytes;
}

// A fresh anonymous private mapping of `bytes` (nullptr when refused).
// A huge_mapping starts at a multiple of kHugePageBytes and asks for huge
// pages, so that one fault maps 2 MB and the threads that fill it do not
// queue for the lock of each page table; where the system gives no huge
// pages (or refuses the larger mapping) small ones serve.
unsigned char* map_fresh(std::size_t bytes) {
  constexpr int kProt = PROT_READ | PROT_WRITE;
  constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  if (huge_mapping(bytes)) {
    // A mapping 2 MB longer, cut down to its aligned part.
    const std::size_t page = page_size();
    const std::size_t len = (bytes + page - 1) / page * page;
    void* raw = mmap(nullptr, len + kHugePageBytes, kProt, kFlags, -1, 0);
    if (raw != MAP_FAILED) {
      auto* start = static_cast<unsigned char*>(raw);
      const auto at = reinterpret_cast<std::uintptr_t>(start);
      const std::size_t head = (kHugePageBytes - at % kHugePageBytes) % kHugePageBytes;
      if (head > 0) munmap(start, head);
      munmap(start + head + len, kHugePageBytes - head);
      madvise(start + head, len, MADV_HUGEPAGE);  // refused: small pages
      return start + head;
    }
  }
  void* p = mmap(nullptr, bytes, kProt, kFlags, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
}

}  // namespace

void view_index_fault(std::int64_t index, std::int64_t size) {
  std::fprintf(stderr, "keldar: internal error: index %lld outside a view of %lld elements\n",
               static_cast<long long>(index), static_cast<long long>(size));
  std::abort();
}

bool reserve_work_array(std::int64_t nwords, WorkArray& out) {
  out = WorkArray{};
  if (nwords < 1 || nwords > std::numeric_limits<std::int32_t>::max()) return false;
  const auto bytes = static_cast<std::uint64_t>(nwords) * 4u;
  if (bytes > std::numeric_limits<std::size_t>::max()) return false;
  // A fresh anonymous mapping: its pages are mapped lazily, on first write.
  unsigned char* p = map_fresh(static_cast<std::size_t>(bytes));
  if (p == nullptr) return false;
  out.base = p;
  out.nwiwa = static_cast<std::int32_t>(nwords);
  const std::lock_guard<std::mutex> held(blocks_lock());
  blocks().push_back({out.base, static_cast<std::size_t>(bytes)});
  track(out.base, static_cast<std::size_t>(bytes));
  return true;
}

void release_work_array(WorkArray& w) {
  if (w.base != nullptr) {
    const std::size_t bytes = static_cast<std::size_t>(w.nwiwa) * 4u;
    {
      const std::lock_guard<std::mutex> held(blocks_lock());
      auto& list = blocks();
      for (std::size_t k = 0; k < list.size(); ++k) {
        if (list[k].base == w.base) {
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
          break;
        }
      }
      untrack(w.base);
    }
    munmap(w.base, bytes);
  }
  w = WorkArray{};
}

void release_work_array(WorkArray& w, WorkerGroup& group) {
  if (w.base != nullptr && group.threads() > 1 && inside_block(w.base, 1)) {
    // The pages written are given back piece by piece from all threads;
    // the unmapping then finds nothing left to free.
    const std::size_t bytes = static_cast<std::size_t>(w.nwiwa) * 4u / page_size() * page_size();
    const auto pieces = static_cast<std::int64_t>((bytes + kPieceBytes - 1) / kPieceBytes);
    unsigned char* base = w.base;
    group.for_each(pieces, [&](std::int64_t i) {
      const std::size_t at = static_cast<std::size_t>(i) * kPieceBytes;
      const std::size_t len = std::min(kPieceBytes, bytes - at);
      if (maybe_written(base + at, len)) madvise(base + at, len, MADV_DONTNEED);
    });
  }
  release_work_array(w);
}

void fault_in(unsigned char* p, std::size_t n, WorkerGroup& group) {
  if (n == 0) return;
  detail::note_written(p, n);
  const std::size_t page = page_size();
  // Whole pages only: a page shared with bytes outside the range is left
  // to the first write.
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (a + page - 1) / page * page;
  const std::uintptr_t last = (a + n) / page * page;
  if (last <= first) return;
  const std::size_t span = last - first;
  const auto pieces = static_cast<std::int64_t>((span + kPieceBytes - 1) / kPieceBytes);
  auto* start = reinterpret_cast<unsigned char*>(first);
  group.for_each(pieces, [&](std::int64_t i) {
    unsigned char* q = start + static_cast<std::size_t>(i) * kPieceBytes;
    const std::size_t len = std::min(kPieceBytes, span - static_cast<std::size_t>(i) * kPieceBytes);
    // A write to each page's first byte that leaves it unchanged (an
    // atomic "or 0": one fault for writing, where a read and a write would
    // take two). On many threads this is faster than asking the system to
    // populate the range.
    for (std::size_t k = 0; k < len; k += page)
      std::atomic_ref<unsigned char>(q[k]).fetch_or(0, std::memory_order_relaxed);
  });
}

void prefer_huge_pages(unsigned char* p, std::size_t n) {
  constexpr std::uintptr_t kHuge = kHugePageBytes;
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (a + kHuge - 1) / kHuge * kHuge;
  const std::uintptr_t last = (a + n) / kHuge * kHuge;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void move_bytes(unsigned char* dst, const unsigned char* src, std::size_t n) {
  if (n == 0 || dst == src) return;
  if (n < kSparseMoveMin || dst > src || !inside_block(dst, n) || !inside_block(src, n)) {
    std::memmove(dst, src, n);
    detail::note_written(dst, n);
    return;
  }
  const std::size_t page = page_size();
  // Ascending, page by page of the destination: every source byte is read
  // before a later destination byte could overwrite it (dst < src). A
  // source page that was never written is not read; runs of destination
  // pages whose source is all zero are given back together.
  std::size_t done = 0;
  const std::size_t head =
      std::min(n, (page - reinterpret_cast<std::uintptr_t>(dst) % page) % page);
  if (head > 0) {
    std::memmove(dst, src, head);
    detail::note_written(dst, head);
    done = head;
  }
  std::size_t run = done;  // start of the pending run of zero pages
  while (done + page <= n) {
    if (!maybe_written(src + done, page) || all_zero(src + done, page)) {
      done += page;
      continue;
    }
    if (done > run) give_back(dst + run, done - run);
    std::memmove(dst + done, src + done, page);
    detail::note_written(dst + done, page);
    done += page;
    run = done;
  }
  if (done > run) give_back(dst + run, done - run);
  if (done >= n) return;
  if (maybe_written(src + done, n - done)) {
    std::memmove(dst + done, src + done, n - done);
    detail::note_written(dst + done, n - done);
  } else if (maybe_written(dst + done, n - done)) {
    std::memset(dst + done, 0, n - done);
  }
}

ScratchBuffer::ScratchBuffer(ScratchBuffer&& other) noexcept
    : p_(other.p_), n_(other.n_), mapped_(other.mapped_) {
  other.p_ = nullptr;
  other.n_ = 0;
  other.mapped_ = false;
}

ScratchBuffer& ScratchBuffer::operator=(ScratchBuffer&& other) noexcept {
  if (this != &other) {
    release();
    p_ = other.p_;
    n_ = other.n_;
    mapped_ = other.mapped_;
    other.p_ = nullptr;
    other.n_ = 0;
    other.mapped_ = false;
  }
  return *this;
}

bool ScratchBuffer::allocate(std::size_t bytes) {
  release();
  if (bytes == 0) return true;
  if (huge_mapping(bytes)) {
    p_ = map_fresh(bytes);
    mapped_ = p_ != nullptr;
  } else {
    p_ = static_cast<unsigned char*>(::operator new(bytes, std::nothrow));
  }
  n_ = p_ != nullptr ? bytes : 0;
  return p_ != nullptr;
}

void ScratchBuffer::release() {
  if (p_ != nullptr) {
    if (mapped_) {
      munmap(p_, n_);
    } else {
      ::operator delete(p_);
    }
  }
  p_ = nullptr;
  n_ = 0;
  mapped_ = false;
}

}  // namespace keldar::plat
