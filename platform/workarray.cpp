#include "platform/workarray.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace keldar::plat {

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
  // malloc of a large block maps fresh zero pages lazily: nothing is touched.
  void* p = std::malloc(static_cast<std::size_t>(bytes));
  if (p == nullptr) return false;
  out.base = static_cast<unsigned char*>(p);
  out.nwiwa = static_cast<std::int32_t>(nwords);
  return true;
}

void release_work_array(WorkArray& w) {
  std::free(w.base);
  w = WorkArray{};
}

}  // namespace keldar::plat
