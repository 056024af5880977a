// Moving words down inside a work array gives exactly what memmove gives,
// whether the pages moved hold data or were never written.
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "platform/workarray.h"

namespace keldar::plat {
namespace {

TEST(MoveBytes, MatchesMemmoveOverSparseAndDenseRanges) {
  WorkArray w;
  constexpr std::int64_t kWords = 4 << 20;  // 16 MB
  ASSERT_TRUE(reserve_work_array(kWords, w));
  std::mt19937 gen(7);
  struct Case {
    std::size_t dst, src, n;
  };
  // Overlapping and separate moves, page-aligned and not, shifts below and
  // above a page.
  const Case cases[] = {{0, 4096, 3 << 20},
                        {100, 8 << 20, 5 << 20},
                        {12, 1000, (2 << 20) + 7},
                        {4096 * 3 + 4, 4096 * 3 + 8, 3 << 20},
                        {0, 1 << 20, 100}};
  std::vector<unsigned char> expect(static_cast<std::size_t>(kWords) * 4);
  for (const Case& c : cases) {
    // Zero everything, then scatter data over some pages only.
    std::memset(w.base, 0, expect.size());
    for (int k = 0; k < 400; ++k) {
      const std::size_t at = gen() % (expect.size() - 64);
      for (int b = 0; b < 64; ++b) w.base[at + b] = static_cast<unsigned char>(gen() | 1);
    }
    std::memcpy(expect.data(), w.base, expect.size());
    std::memmove(expect.data() + c.dst, expect.data() + c.src, c.n);
    move_bytes(w.base + c.dst, w.base + c.src, c.n);
    ASSERT_EQ(std::memcmp(expect.data(), w.base, expect.size()), 0)
        << "dst " << c.dst << " src " << c.src << " n " << c.n;
  }
  release_work_array(w);
}

TEST(MoveBytes, OutsideAWorkArrayIsAPlainMove) {
  std::vector<unsigned char> a(3 << 20, 0);
  for (std::size_t k = 0; k < a.size(); k += 4097) a[k] = 9;
  std::vector<unsigned char> b = a;
  std::memmove(b.data(), b.data() + 5000, b.size() - 5000);
  move_bytes(a.data(), a.data() + 5000, a.size() - 5000);
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace keldar::plat
