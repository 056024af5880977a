#include "platform/workarray.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/threads.h"

namespace keldar::plat {

namespace detail {

WriteMark g_write_mark;

void raise_write_mark(std::uintptr_t to) {
  std::uintptr_t high = g_write_mark.high.load(std::memory_order_relaxed);
  while (to > high &&
         !g_write_mark.high.compare_exchange_weak(high, to, std::memory_order_relaxed)) {
  }
}

}  // namespace detail

namespace {

// The blocks handed out by reserve_work_array: anonymous private mappings,
// whose pages may be given back with MADV_DONTNEED (they then read as zero).
struct Block {
  unsigned char* base;
  std::size_t bytes;
};
std::vector<Block>& blocks() {
  static std::vector<Block>* b = new std::vector<Block>;
  return *b;
}

bool inside_block(const unsigned char* p, std::size_t n) {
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

bool is_tracked(const unsigned char* p, std::size_t n) {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t base = detail::g_write_mark.base.load(std::memory_order_relaxed);
  const std::uintptr_t end = detail::g_write_mark.end.load(std::memory_order_relaxed);
  return base != 0 && a >= base && n <= end - base && a - base <= end - base - n;
}

void track(unsigned char* base, std::size_t bytes) {
  auto& m = detail::g_write_mark;
  m.end.store(0, std::memory_order_relaxed);
  m.base.store(reinterpret_cast<std::uintptr_t>(base), std::memory_order_relaxed);
  m.high.store(reinterpret_cast<std::uintptr_t>(base), std::memory_order_relaxed);
  m.end.store(reinterpret_cast<std::uintptr_t>(base) + bytes, std::memory_order_relaxed);
}

void untrack(const unsigned char* base) {
  auto& m = detail::g_write_mark;
  if (m.base.load(std::memory_order_relaxed) != reinterpret_cast<std::uintptr_t>(base)) return;
  m.end.store(0, std::memory_order_relaxed);
  m.base.store(0, std::memory_order_relaxed);
  m.high.store(0, std::memory_order_relaxed);
}

// Gives the pages of [p, p + n) back (they read as zero afterwards); p and
// n are whole pages. Where the system refuses, the bytes are cleared.
void give_back(unsigned char* p, std::size_t n) {
  if (n == 0) return;
  if (madvise(p, n, MADV_DONTNEED) != 0) std::memset(p, 0, n);
}

// Pieces of a parallel pass over a range of pages.
constexpr std::size_t kPieceBytes = std::size_t{4} << 20;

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
  void* p = mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  out.base = static_cast<unsigned char*>(p);
  out.nwiwa = static_cast<std::int32_t>(nwords);
  blocks().push_back({out.base, static_cast<std::size_t>(bytes)});
  track(out.base, static_cast<std::size_t>(bytes));
  return true;
}

void release_work_array(WorkArray& w) {
  if (w.base != nullptr) {
    const std::size_t bytes = static_cast<std::size_t>(w.nwiwa) * 4u;
    auto& list = blocks();
    for (std::size_t k = 0; k < list.size(); ++k) {
      if (list[k].base == w.base) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
        break;
      }
    }
    untrack(w.base);
    munmap(w.base, bytes);
  }
  w = WorkArray{};
}

void release_work_array(WorkArray& w, WorkerGroup& group) {
  if (w.base != nullptr && group.threads() > 1 && inside_block(w.base, 1)) {
    // The pages written are given back piece by piece from all threads;
    // the unmapping then finds nothing left to free.
    const std::size_t bytes = static_cast<std::size_t>(w.nwiwa) * 4u;
    std::size_t used = bytes;
    if (is_tracked(w.base, bytes)) {
      const std::uintptr_t high = detail::g_write_mark.high.load(std::memory_order_relaxed);
      used = std::min(bytes,
                      static_cast<std::size_t>(high - reinterpret_cast<std::uintptr_t>(w.base)));
    }
    const std::size_t page = page_size();
    used = (used + page - 1) / page * page;
    if (used > bytes) used = bytes / page * page;
    const auto pieces = static_cast<std::int64_t>((used + kPieceBytes - 1) / kPieceBytes);
    unsigned char* base = w.base;
    group.for_each(pieces, [&](std::int64_t i) {
      const std::size_t at = static_cast<std::size_t>(i) * kPieceBytes;
      madvise(base + at, std::min(kPieceBytes, used - at), MADV_DONTNEED);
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

void move_bytes(unsigned char* dst, const unsigned char* src, std::size_t n) {
  if (n == 0 || dst == src) return;
  if (n < kSparseMoveMin || dst > src || !inside_block(dst, n) || !inside_block(src, n)) {
    std::memmove(dst, src, n);
    return;
  }
  const std::size_t page = page_size();
  // Source bytes from `clean` on are zero and were never written (the
  // whole source when the block keeps no mark: then nothing is skipped).
  std::size_t clean = n;
  if (is_tracked(src, n)) {
    const std::uintptr_t high = detail::g_write_mark.high.load(std::memory_order_relaxed);
    const auto s = reinterpret_cast<std::uintptr_t>(src);
    clean = high <= s ? 0 : std::min(n, static_cast<std::size_t>(high - s));
  }
  // Ascending, page by page of the destination: every source byte is read
  // before a later destination byte could overwrite it (dst < src). Runs of
  // destination pages whose source is all zero are given back together.
  std::size_t done = 0;
  const std::size_t head = (page - reinterpret_cast<std::uintptr_t>(dst) % page) % page;
  if (head > 0) {
    std::memmove(dst, src, head);
    done = head;
  }
  std::size_t run = done;  // start of the pending run of zero pages
  while (done + page <= n) {
    if (done >= clean) {
      done += (n - done) / page * page;
      break;
    }
    if (all_zero(src + done, std::min(page, clean - done))) {
      done += page;
      continue;
    }
    give_back(dst + run, done - run);
    std::memmove(dst + done, src + done, page);
    done += page;
    run = done;
  }
  // The pages of the pending run that lie above the mark already read as
  // zero and were never written: only those below it need to be given back.
  std::size_t run_end = done;
  if (is_tracked(dst, n)) {
    const std::uintptr_t high = detail::g_write_mark.high.load(std::memory_order_relaxed);
    const auto d = reinterpret_cast<std::uintptr_t>(dst);
    const std::uintptr_t clean_page = (high + page - 1) / page * page;
    if (clean_page < d + run_end) run_end = clean_page <= d + run ? run : clean_page - d;
  }
  give_back(dst + run, run_end - run);
  if (done >= n) return;
  if (done < clean) {
    std::memmove(dst + done, src + done, n - done);
    return;
  }
  // A tail of source bytes above the mark: zeros, needed only where the
  // destination lies below it.
  const std::uintptr_t high = detail::g_write_mark.high.load(std::memory_order_relaxed);
  const auto from = reinterpret_cast<std::uintptr_t>(dst + done);
  if (high > from)
    std::memset(dst + done, 0, std::min(n - done, static_cast<std::size_t>(high - from)));
}

}  // namespace keldar::plat
