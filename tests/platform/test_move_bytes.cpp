// Work arrays and scratch buffers map memory only where it is written, and
// large ones start on a huge page. Moving words down inside a work array
// gives exactly what memmove gives, whether the pages moved hold data or
// were never written; pages that were never written are neither read nor
// made resident.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/threads.h"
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
  // Every byte is written through a view (so the mark is at the top).
  unsigned char* all = w.iwa().bytes(1, kWords);
  for (const Case& c : cases) {
    // Zero everything, then scatter data over some pages only.
    std::memset(all, 0, expect.size());
    for (int k = 0; k < 400; ++k) {
      const std::size_t at = gen() % (expect.size() - 64);
      for (int b = 0; b < 64; ++b) all[at + b] = static_cast<unsigned char>(gen() | 1);
    }
    std::memcpy(expect.data(), w.base, expect.size());
    std::memmove(expect.data() + c.dst, expect.data() + c.src, c.n);
    move_bytes(w.base + c.dst, w.base + c.src, c.n);
    ASSERT_EQ(std::memcmp(expect.data(), w.base, expect.size()), 0)
        << "dst " << c.dst << " src " << c.src << " n " << c.n;
  }
  release_work_array(w);
}

// Residency of the page holding p.
bool resident(const unsigned char* p) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  auto* at = reinterpret_cast<unsigned char*>(reinterpret_cast<std::uintptr_t>(p) / page * page);
  unsigned char v = 0;
  EXPECT_EQ(mincore(at, page, &v), 0);
  return (v & 1) != 0;
}

bool on_huge_page(const unsigned char* p) {
  return reinterpret_cast<std::uintptr_t>(p) % kHugePageBytes == 0;
}

TEST(WorkArray, LargeOnesStartOnAHugePageAndMapOnlyWhatIsWritten) {
  constexpr std::int64_t kFrom = static_cast<std::int64_t>(kHugePagesFrom / 4);
  constexpr std::int64_t kHugeWords = static_cast<std::int64_t>(kHugePageBytes / 4);
  const struct {
    std::int64_t words;
    bool huge;
  } cases[] = {{2, false},
               {kFrom - kHugeWords, false},
               {kFrom - kHugeWords + 1, true},  // 32 MB in whole huge pages
               {kFrom + 3, true},
               {50 * kFrom, true}};
  for (const auto& c : cases) {
    WorkArray w;
    ASSERT_TRUE(reserve_work_array(c.words, w)) << c.words;
    if (c.huge) {
      EXPECT_TRUE(on_huge_page(w.base)) << c.words;
    }
    const IVec iwa = w.iwa();
    iwa.set(1, 5);
    iwa.set(c.words, 6);
    EXPECT_EQ(iwa(1), 5);
    EXPECT_EQ(iwa(c.words), 6);
    if (c.words > 4 * kHugeWords) {
      EXPECT_FALSE(resident(w.base + 4 * kHugePageBytes)) << c.words;
    }
    release_work_array(w);
    EXPECT_EQ(w.base, nullptr);
  }
}

TEST(ScratchBuffer, LargeOnesStartOnAHugePageAndMapOnlyWhatIsWritten) {
  ScratchBuffer none;
  EXPECT_TRUE(none.allocate(0));
  EXPECT_EQ(none.data(), nullptr);
  for (const std::size_t bytes : {std::size_t{100}, kHugePagesFrom - kHugePageBytes,
                                  kHugePagesFrom - 8, 3 * kHugePagesFrom + 5}) {
    ScratchBuffer b;
    ASSERT_TRUE(b.allocate(bytes)) << bytes;
    EXPECT_EQ(b.size(), bytes);
    if (bytes > kHugePagesFrom - kHugePageBytes) {
      EXPECT_TRUE(on_huge_page(b.data())) << bytes;
    }
    b.data()[0] = 1;
    b.data()[bytes - 1] = 2;
    if (bytes > 4 * kHugePageBytes) {
      EXPECT_FALSE(resident(b.data() + 4 * kHugePageBytes)) << bytes;
    }
    // Moved, the memory goes with it; the source holds nothing.
    ScratchBuffer moved(std::move(b));
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(moved.data()[0], 1);
    EXPECT_EQ(moved.data()[bytes - 1], 2);
    ScratchBuffer assigned;
    ASSERT_TRUE(assigned.allocate(64));
    assigned = std::move(moved);
    EXPECT_EQ(moved.size(), 0u);
    EXPECT_EQ(assigned.size(), bytes);
    EXPECT_EQ(assigned.data()[bytes - 1], 2);
    // Allocating again gives the old memory back first.
    ASSERT_TRUE(assigned.allocate(16));
    EXPECT_EQ(assigned.size(), 16u);
  }
}

TEST(MoveBytes, SkipsWhatWasNeverWritten) {
  // Words 1 .. 3M written (through views), the rest never touched; the
  // block [2M, 10M) moves down to 1M + 1 words.
  WorkArray w;
  constexpr std::int64_t kMega = 1 << 20;
  ASSERT_TRUE(reserve_work_array(12 * kMega, w));
  const IVec iwa = w.iwa();
  std::vector<std::int32_t> expect(static_cast<std::size_t>(12 * kMega), 0);
  for (std::int64_t k = 1; k <= 3 * kMega; k += 97) {
    const auto v = static_cast<std::int32_t>(k * 7 + 1);
    if (k % 5 == 0) {
      iwa.set(k, v);
    } else {
      std::memcpy(iwa.bytes(k, 1), &v, 4);
    }
    expect[static_cast<std::size_t>(k - 1)] = v;
  }
  std::memmove(expect.data() + kMega + 1, expect.data() + 2 * kMega, 8 * kMega * 4);
  move_bytes(w.base + (kMega + 1) * 4, w.base + 2 * kMega * 4, 8 * kMega * 4);
  // (Residency first: reading a page maps it.) Source pages above the mark were not read (reading maps them), and
  // destination pages above it stayed unmapped.
  for (std::int64_t k = 4 * kMega; k < 12 * kMega; k += 1024)
    ASSERT_FALSE(resident(w.base + k * 4)) << "word " << k + 1;
  // Below the mark, the pages that received zeros were given back: those
  // of words 1M + 1 + 1M .. 9M + 1 hold the moved zeros of 3M .. 10M.
  for (std::int64_t k = 2 * kMega + 4096; k < 3 * kMega; k += 1024)
    EXPECT_FALSE(resident(w.base + k * 4)) << "word " << k + 1;
  EXPECT_EQ(std::memcmp(expect.data(), w.base, expect.size() * 4), 0);
  release_work_array(w);
}

TEST(MoveBytes, WorkArraysOfReadersOnThreads) {
  // Each thread reserves, writes, moves and releases work arrays of its
  // own while the other does the same.
  constexpr std::int64_t kWords = 3 << 20;
  const auto reader = [](unsigned seed, int& wrong) {
    std::mt19937 gen(seed);
    for (int round = 0; round < 4; ++round) {
      WorkArray w;
      if (!reserve_work_array(kWords, w)) return;
      const IVec iwa = w.iwa();
      std::vector<std::int32_t> expect(static_cast<std::size_t>(kWords), 0);
      for (int k = 0; k < 2000; ++k) {
        const std::int64_t at = 1 + gen() % (kWords / 2);
        const auto v = static_cast<std::int32_t>(gen() | 1);
        iwa.set(at, v);
        expect[static_cast<std::size_t>(at - 1)] = v;
      }
      const std::size_t shift = 4096 * (1 + gen() % 64);
      std::memmove(reinterpret_cast<unsigned char*>(expect.data()),
                   reinterpret_cast<unsigned char*>(expect.data()) + shift, kWords * 4 - shift);
      move_bytes(w.base, w.base + shift, kWords * 4 - shift);
      if (std::memcmp(expect.data(), w.base, kWords * 4) != 0) ++wrong;
      release_work_array(w);
    }
  };
  int wrong_one = 0, wrong_two = 0;
  std::thread one(reader, 1u, std::ref(wrong_one));
  std::thread two(reader, 2u, std::ref(wrong_two));
  one.join();
  two.join();
  EXPECT_EQ(wrong_one, 0);
  EXPECT_EQ(wrong_two, 0);
}

TEST(MoveBytes, ReleaseOnManyThreadsAndFaultIn) {
  WorkArray w;
  constexpr std::int64_t kWords = 8 << 20;
  ASSERT_TRUE(reserve_work_array(kWords, w));
  WorkerGroup group(4);
  // Made resident, unchanged: the bytes written before read the same.
  const IVec iwa = w.iwa();
  iwa.set(5, 77);
  iwa.set(kWords, 78);
  fault_in(w.base + 4, static_cast<std::size_t>(kWords - 2) * 4, group);
  EXPECT_EQ(iwa(5), 77);
  EXPECT_EQ(iwa(kWords), 78);
  EXPECT_EQ(iwa(kWords / 2), 0);
  EXPECT_TRUE(resident(w.base + kWords * 2));
  release_work_array(w, group);
  EXPECT_EQ(w.base, nullptr);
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
