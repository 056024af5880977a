#include "analysis/fft.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace keldar::analysis {
namespace {

using cx = std::complex<double>;

// Products written out: std::complex's operator* checks for infinities on
// every call.
inline cx mul(cx a, cx b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

bool power_of_two(std::int64_t n) { return n > 0 && (n & (n - 1)) == 0; }

// exp(-i pi r / d) for 0 <= r < 2d; exact at the multiples of pi/2.
cx unit(std::int64_t r, std::int64_t d) {
  if ((2 * r) % d == 0) {
    static const cx quarter[4] = {{1, 0}, {0, -1}, {-1, 0}, {0, 1}};
    return quarter[(2 * r) / d];
  }
  const double a = std::numbers::pi * static_cast<double>(r) / static_cast<double>(d);
  return {std::cos(a), -std::sin(a)};
}

void check_length(std::int64_t n) {
  if (n < 1 || n > kMaxTransformLength)
    throw std::invalid_argument("a transform takes from 1 to 2^40 values");
}

void check_size(std::span<const cx> s, std::int64_t n, const char* what) {
  if (static_cast<std::int64_t>(s.size()) < n) throw std::invalid_argument(what);
}

}  // namespace

ComplexFft::ComplexFft(std::int64_t n) : n_(n) {
  check_length(n);
  if (power_of_two(n)) {
    // Per radix-4 pass over blocks of len values: W^p, W^2p, W^3p for
    // p < len/4, W = exp(-2 pi i / len).
    for (std::int64_t len = n; len >= 4; len /= 4) {
      for (std::int64_t p = 0; p < len / 4; ++p) {
        twiddle_.push_back(unit(2 * p, len));
        twiddle_.push_back(unit(4 * p, len));
        twiddle_.push_back(unit(6 * p, len));
      }
    }
    scratch_ = n;
    return;
  }
  std::int64_t m = 1;
  while (m < 2 * n - 1) m *= 2;
  chirp_.resize(static_cast<std::size_t>(n));
  // k^2 mod 2n, stepped as (k+1)^2 = k^2 + 2k + 1.
  std::int64_t sq = 0;
  for (std::int64_t k = 0; k < n; ++k) {
    chirp_[static_cast<std::size_t>(k)] = unit(sq, n);
    sq = (sq + 2 * k + 1) % (2 * n);
  }
  pow2_ = std::make_unique<ComplexFft>(m);
  scratch_ = 2 * m;
  filter_.assign(static_cast<std::size_t>(m), cx(0, 0));
  const double scale = 1.0 / static_cast<double>(m);
  filter_[0] = std::conj(chirp_[0]) * scale;
  for (std::int64_t k = 1; k < n; ++k) {
    const cx b = std::conj(chirp_[static_cast<std::size_t>(k)]) * scale;
    filter_[static_cast<std::size_t>(k)] = b;
    filter_[static_cast<std::size_t>(m - k)] = b;
  }
  std::vector<cx> work(static_cast<std::size_t>(m));
  pow2_->stockham(filter_.data(), work.data());
}

ComplexFft::~ComplexFft() = default;

std::int64_t ComplexFft::plan_bytes() const {
  const auto bytes = [](const std::vector<cx>& v) {
    return static_cast<std::int64_t>(v.size() * sizeof(cx));
  };
  return bytes(twiddle_) + bytes(chirp_) + bytes(filter_) + (pow2_ ? pow2_->plan_bytes() : 0);
}

// The self-sorting (Stockham) transform, decimation in frequency: radix-4
// passes, then a radix-2 pass when the length is an odd power of two. Each
// pass reads one buffer and writes the other; the result ends in x.
void ComplexFft::stockham(cx* x, cx* y) const {
  const std::int64_t n = n_;
  cx* in = x;
  cx* out = y;
  const cx* w = twiddle_.data();
  std::int64_t s = 1;
  std::int64_t len = n;
  for (; len >= 4; len /= 4, s *= 4) {
    const std::int64_t n1 = len / 4;
    for (std::int64_t p = 0; p < n1; ++p) {
      const cx w1 = w[3 * p], w2 = w[3 * p + 1], w3 = w[3 * p + 2];
      const cx* a = in + s * p;
      const cx* b = a + s * n1;
      const cx* c = b + s * n1;
      const cx* d = c + s * n1;
      cx* o = out + s * 4 * p;
      for (std::int64_t q = 0; q < s; ++q) {
        const cx apc = a[q] + c[q], amc = a[q] - c[q];
        const cx bpd = b[q] + d[q], bmd = b[q] - d[q];
        const cx jbmd(-bmd.imag(), bmd.real());  // i (b - d)
        o[q] = apc + bpd;
        o[q + s] = mul(w1, amc - jbmd);
        o[q + 2 * s] = mul(w2, apc - bpd);
        o[q + 3 * s] = mul(w3, amc + jbmd);
      }
    }
    w += 3 * n1;
    std::swap(in, out);
  }
  if (len == 2) {
    for (std::int64_t q = 0; q < s; ++q) {
      const cx a = in[q], b = in[q + s];
      out[q] = a + b;
      out[q + s] = a - b;
    }
    std::swap(in, out);
  }
  if (in != x) std::copy(in, in + n, x);
}

void ComplexFft::forward(std::span<cx> data, std::span<cx> scratch) const {
  check_size(data, n_, "a transform's data is shorter than its length");
  check_size(scratch, scratch_, "a transform's scratch is too short");
  if (!pow2_) {
    stockham(data.data(), scratch.data());
    return;
  }
  const std::int64_t m = pow2_->size();
  cx* a = scratch.data();
  cx* work = a + m;
  for (std::int64_t k = 0; k < n_; ++k) a[k] = mul(data[k], chirp_[k]);
  for (std::int64_t k = n_; k < m; ++k) a[k] = cx(0, 0);
  pow2_->stockham(a, work);
  // The product with the filter, transformed back as the conjugate of the
  // forward transform of its conjugate (1/m is in the filter).
  for (std::int64_t k = 0; k < m; ++k) a[k] = std::conj(mul(a[k], filter_[k]));
  pow2_->stockham(a, work);
  for (std::int64_t k = 0; k < n_; ++k) data[k] = mul(chirp_[k], std::conj(a[k]));
}

RealFft::RealFft(std::int64_t n) : n_(n) {
  check_length(n);
  if (n % 2 == 0) {
    const std::int64_t h = n / 2;
    inner_ = std::make_unique<ComplexFft>(h);
    unpack_.resize(static_cast<std::size_t>(h + 1));
    for (std::int64_t k = 0; k <= h; ++k) unpack_[static_cast<std::size_t>(k)] = unit(2 * k, n);
    scratch_ = h + inner_->scratch_size();
  } else {
    inner_ = std::make_unique<ComplexFft>(n);
    scratch_ = n + inner_->scratch_size();
  }
}

RealFft::~RealFft() = default;

std::int64_t RealFft::plan_bytes() const {
  return inner_->plan_bytes() + static_cast<std::int64_t>(unpack_.size() * sizeof(cx));
}
RealFft::RealFft(RealFft&&) noexcept = default;
RealFft& RealFft::operator=(RealFft&&) noexcept = default;

void RealFft::forward(std::span<const double> x, std::span<cx> out, std::span<cx> scratch) const {
  if (static_cast<std::int64_t>(x.size()) < n_)
    throw std::invalid_argument("a transform's series is shorter than its length");
  check_size(out, bins(), "a transform's output is shorter than its bins");
  check_size(scratch, scratch_, "a transform's scratch is too short");
  const std::int64_t m = inner_->size();
  const std::span<cx> data = scratch.first(static_cast<std::size_t>(m));
  const std::span<cx> rest = scratch.subspan(static_cast<std::size_t>(m));
  if (n_ % 2 != 0) {
    for (std::int64_t j = 0; j < n_; ++j) data[j] = cx(x[j], 0);
    inner_->forward(data, rest);
    for (std::int64_t k = 0; k < bins(); ++k) out[k] = data[k];
    return;
  }
  for (std::int64_t j = 0; j < m; ++j) data[j] = cx(x[2 * j], x[2 * j + 1]);
  inner_->forward(data, rest);
  // The transforms of the even and the odd values from the packed one:
  // E_k = (Z_k + conj Z_{h-k}) / 2, O_k = -i (Z_k - conj Z_{h-k}) / 2, and
  // X_k = E_k + exp(-2 pi i k / n) O_k.
  // (In real and imaginary parts: std::complex's temporaries go through
  // memory here.)
  const cx* z = data.data();
  const cx* w = unpack_.data();
  for (std::int64_t k = 0; k <= m; ++k) {
    const cx zk = z[k == m ? 0 : k], zh = z[k == 0 ? 0 : m - k];
    const double zr = zk.real(), zi = zk.imag(), cr = zh.real(), ci = -zh.imag();
    const double er = 0.5 * (zr + cr), ei = 0.5 * (zi + ci);
    const double orr = 0.5 * (zi - ci), oi = -0.5 * (zr - cr);
    const double wr = w[k].real(), wi = w[k].imag();
    out[k] = cx(er + (wr * orr - wi * oi), ei + (wr * oi + wi * orr));
  }
}

}  // namespace keldar::analysis
