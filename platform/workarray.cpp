#include "platform/workarray.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace keldar::plat {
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
    munmap(w.base, bytes);
  }
  w = WorkArray{};
}

void move_bytes(unsigned char* dst, const unsigned char* src, std::size_t n) {
  if (n == 0 || dst == src) return;
  if (n < kSparseMoveMin || dst > src || !inside_block(dst, n)) {
    std::memmove(dst, src, n);
    return;
  }
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Ascending, page by page of the destination: every source byte is read
  // before a later destination byte could overwrite it (dst < src).
  std::size_t done = 0;
  const std::size_t head = (page - reinterpret_cast<std::uintptr_t>(dst) % page) % page;
  if (head > 0) {
    std::memmove(dst, src, head);
    done = head;
  }
  while (done + page <= n) {
    if (all_zero(src + done, page)) {
      if (madvise(dst + done, page, MADV_DONTNEED) != 0) std::memset(dst + done, 0, page);
    } else {
      std::memmove(dst + done, src + done, page);
    }
    done += page;
  }
  if (done < n) std::memmove(dst + done, src + done, n - done);
}

}  // namespace keldar::plat
