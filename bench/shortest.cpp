// The shortest round trip of single-precision values against std::to_chars:
// every bit pattern (or every n-th with --stride n), compared byte for byte
// on all threads, and the time of one conversion of each on random values.
//
//   shortest [--stride N]
//
// Prints "checked N values: M differ" and "ns per value: ours X to_chars Y".
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/float_digits.h"

namespace {

// Writes the values back to back into one buffer, with room for 20 characters each, and keeps the
// fastest of five passes, so that a pass slowed by other work on the machine does not set the
// figure.
double per_value_ns(const std::vector<float>& v, bool ours) {
  std::vector<char> out(v.size() * 20 + 64);
  double best = 1e30;
  for (int rep = 0; rep < 5; ++rep) {
    char* p = out.data();
    const auto t0 = std::chrono::steady_clock::now();
    if (ours) {
      for (float f : v) p = keldar::plat::put_shortest(p, f);
    } else {
      for (float f : v) p = std::to_chars(p, p + 20, f).ptr;
    }
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    if (p == out.data()) std::puts("");  // keeps the loop
  }
  return best * 1e9 / static_cast<double>(v.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t stride = 1;
  if (argc == 3 && std::string(argv[1]) == "--stride") stride = std::stoull(argv[2]);
  if (stride == 0 || (argc != 1 && argc != 3)) {
    std::fprintf(stderr, "usage: shortest [--stride N]\n");
    return 2;
  }
  // hardware_concurrency may return 0 when the count is unknown; one thread then does all the
  // work.
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<std::uint64_t> checked{0}, differ{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      char a[32], b[32];
      std::uint64_t n = 0, bad = 0;
      // Thread t takes every threads-th multiple of the stride, so the threads share the patterns
      // without overlap: with 4 threads and stride 3, thread 1 checks 3, 15, 27 and so on. The
      // counter has 64 bits because a 32-bit one would wrap before reaching the end value 2^32.
      for (std::uint64_t u = t * stride; u < (std::uint64_t{1} << 32); u += threads * stride) {
        float f;
        const auto bits = static_cast<std::uint32_t>(u);
        std::memcpy(&f, &bits, sizeof f);
        // Infinities and NaNs are passed over and do not enter the checked count.
        if (!std::isfinite(f)) continue;
        char* e = keldar::plat::put_shortest(a, f);
        const auto r = std::to_chars(b, b + sizeof b, f);
        ++n;
        // The lengths are compared first, so memcmp only sees bytes that both conversions wrote.
        if (e - a != r.ptr - b || std::memcmp(a, b, static_cast<std::size_t>(e - a)) != 0) {
          // Every difference is counted, but each thread prints only its first five.
          if (++bad <= 5) {
            *e = '\0';
            *r.ptr = '\0';
            std::fprintf(stderr, "bits %08x: %s, std::to_chars %s\n", bits, a, b);
          }
        }
      }
      // Each thread counts in locals and adds to the shared atomics once, which keeps the inner
      // loop free of contention.
      checked += n;
      differ += bad;
    });
  }
  for (std::thread& t : pool) t.join();
  std::printf("checked %llu values: %llu differ\n", static_cast<unsigned long long>(checked),
              static_cast<unsigned long long>(differ));
  // The fixed seed gives every run the same sample.
  std::mt19937 gen(7);
  std::uniform_int_distribution<std::uint32_t> bits;
  std::uniform_real_distribution<float> typical(-1.0e4f, 1.0e4f);
  std::vector<float> sample;
  // Even places take random bit patterns, odd places values within 10000 of zero. A pattern that
  // is not finite is not stored, so the size stays put and the same place is drawn again.
  while (sample.size() < (1u << 22)) {
    float f = sample.size() % 2 ? typical(gen) : 0.0f;
    if (sample.size() % 2 == 0) {
      const std::uint32_t b = bits(gen);
      std::memcpy(&f, &b, sizeof f);
    }
    if (std::isfinite(f)) sample.push_back(f);
  }
  std::printf("ns per value: ours %.2f to_chars %.2f\n", per_value_ns(sample, true),
              per_value_ns(sample, false));
  return differ == 0 ? 0 : 1;
}
