// Strided vector kernels and the power-of-two exponent.
#include <cstdint>
#include <cstring>

#include "spectral/spectral.h"

namespace keldar::spectral {
namespace {

// Index of the last element a strided loop touches, checked against the
// view once so the loop itself can run on raw bytes.
unsigned char* span_bytes(plat::RVec v, std::int32_t n, std::int32_t inc,
                          std::int64_t elem_words = 1) {
  // Taken in 64 bits, so a large count times a large stride cannot wrap. Three complex elements
  // with stride 2 give (1 + 2*2)*2 = 10: elements 1, 3 and 5, the last one being reals 9 and 10.
  const std::int64_t last = (1 + static_cast<std::int64_t>(n - 1) * inc) * elem_words;
  // The last element is also the highest only for a positive stride, so a stride below 1 takes the
  // same fault path as an overrun.
  if (inc < 1 || last > v.size()) plat::view_index_fault(last, v.size());
  return v.bytes(1, last);
}

// k counts reals from 0, unlike the 1-based views. Going through memcpy keeps the access valid for
// any byte alignment.
inline float load(const unsigned char* p, std::int64_t k) {
  float f;
  std::memcpy(&f, p + 4 * k, 4);
  return f;
}
inline void store(unsigned char* p, std::int64_t k, float f) { std::memcpy(p + 4 * k, &f, 4); }

}  // namespace

void VCOPY(std::int32_t n, plat::RVec x, std::int32_t incx, plat::RVec y, std::int32_t incy) {
  if (n < 1) return;
  const unsigned char* px = span_bytes(x, n, incx);
  unsigned char* py = span_bytes(y, n, incy);
  const std::size_t nbytes = static_cast<std::size_t>(n) * 4;
  // memcpy needs disjoint ranges. Overlapping or strided copies use the ascending loop, which
  // rereads words it has already written when the target starts inside the source.
  if (incx == 1 && incy == 1 && (py + nbytes <= px || px + nbytes <= py)) {
    std::memcpy(py, px, nbytes);
    return;
  }
  for (std::int64_t i = 0; i < n; ++i) store(py, i * incy, load(px, i * incx));
}

void VZERO(std::int32_t n, plat::RVec x, std::int32_t inc) {
  if (n < 1) return;
  unsigned char* p = span_bytes(x, n, inc);
  for (std::int64_t i = 0; i < n; ++i) store(p, i * inc, 0.0f);
}

void CZERO(std::int32_t n, plat::RVec c, std::int32_t inc) {
  if (n < 1) return;
  unsigned char* p = span_bytes(c, n, inc, 2);
  if (inc == 1) {
    for (std::int64_t i = 0; i < 2 * static_cast<std::int64_t>(n); ++i) store(p, i, 0.0f);
    return;
  }
  // The stride counts complex values: with inc = 3, i = 1 clears the reals at offsets 6 and 7.
  for (std::int64_t i = 0; i < n; ++i) {
    store(p, 2 * i * inc, 0.0f);
    store(p, 2 * i * inc + 1, 0.0f);
  }
}

void VSUM(std::int32_t n, float& s, plat::RVec x, std::int32_t inc) {
  if (n < 1) {
    s = 0.0f;
    return;
  }
  const unsigned char* p = span_bytes(x, n, inc);
  double sum = 0.0;
  for (std::int64_t i = 0; i < n; ++i) sum += static_cast<double>(load(p, i * inc));
  s = static_cast<float>(sum);
}

void VADDS(std::int32_t n, float a, plat::RVec x, std::int32_t incx, plat::RVec y,
           std::int32_t incy) {
  if (n < 1) return;
  const unsigned char* px = span_bytes(x, n, incx);
  unsigned char* py = span_bytes(y, n, incy);
  for (std::int64_t i = 0; i < n; ++i) store(py, i * incy, a + load(px, i * incx));
}

std::int32_t NPOW2(std::int32_t n) {
  // |n| in 64 bits, so that the most negative count is handled too.
  const std::uint64_t mag = n < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(n))
                                  : static_cast<std::uint64_t>(n);
  // __builtin_clzll is undefined for 0, so zero must leave first.
  if (mag == 0) return 0;
  std::int32_t k = 63 - __builtin_clzll(mag);  // largest 2^k <= |n|
  // Only positive counts round up: 5 gives k = 2, then 3 because 4 < 5; 8 stays at 3 and -5 stays
  // at 2.
  if (n > 0 && (std::uint64_t{1} << k) < mag) ++k;
  return k;
}

}  // namespace keldar::spectral
