/*
 * Turns a sampled series into an averaged power spectrum, then draws moments and an expected
 * maximum from such a spectrum. The plan's constructor settles all that depends only on the
 * options and the length: segment layout, window, scale per bin and transform. Every compute
 * overload goes through run, which hands blocks of segments to threads in waves, adds the raw
 * block sums in block order and applies the scale last, in density. A caller can take the same
 * route by hand with block_sum and density. The plan is only read after construction; whatever
 * changes during a computation lives in the workspace.
 */
#include "analysis/welch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace keldar::analysis {
namespace {

// Segments summed together before their sum joins the total
// (WelchPlan::kSegmentsPerBlock): fixed, so that the order of the additions
// does not depend on the threads.
constexpr std::int64_t kSegmentsPerBlock = WelchPlan::kSegmentsPerBlock;
// Blocks in the making at once, per thread.
constexpr std::int64_t kBlocksPerThread = 4;

bool positive_finite(double x) { return std::isfinite(x) && x > 0; }

// The sum of term(j), j = 0 .. n-1, in four interleaved partial sums (so
// that the additions need not wait for each other), added at the end.
template <class Term>
double sum_of(std::int64_t n, Term term) {
  // Terms left over after the groups of four all join the first partial sum: for n = 10 the main
  // loop takes j = 0 .. 7 and the tail adds 8 and 9 to s[0]. The grouping depends on n alone, so
  // equal input gives equal rounding.
  double s[4] = {0, 0, 0, 0};
  std::int64_t j = 0;
  for (; j + 4 <= n; j += 4) {
    s[0] += term(j);
    s[1] += term(j + 1);
    s[2] += term(j + 2);
    s[3] += term(j + 3);
  }
  for (; j < n; ++j) s[0] += term(j);
  return (s[0] + s[1]) + (s[2] + s[3]);
}

}  // namespace

std::vector<double> window_values(Window window, std::int64_t n) {
  // Tested before the cast below, which would turn a negative count into a huge size.
  if (n < 0) throw std::invalid_argument("a window cannot have fewer than 0 values");
  std::vector<double> w(static_cast<std::size_t>(n), 1.0);
  // One value must stay 1: the hann formula gives 0.5 - 0.5 = 0 at j = 0, and the plan would then
  // divide by a zero sum of squares.
  if (n == 1 || window == Window::boxcar) return w;
  const double a = window == Window::hann ? 0.5 : 0.54;
  for (std::int64_t j = 0; j < n; ++j) {
    // Dividing by n, not n - 1, makes the window periodic: hann for n = 4 is 0, 0.5, 1, 0.5.
    const double angle = 2 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(n);
    w[static_cast<std::size_t>(j)] = a - (1 - a) * std::cos(angle);
  }
  return w;
}

namespace {

// Both directions of the lookup read these tables, so a name and its value cannot drift apart. A
// new enumerator needs a row here, or check_welch_options refuses it.
constexpr std::pair<Window, const char*> kWindows[] = {{Window::hann, "hann"},
                                                       {Window::hamming, "hamming"},
                                                       {Window::boxcar, "boxcar"}};
constexpr std::pair<Detrend, const char*> kDetrends[] = {{Detrend::constant, "constant"},
                                                         {Detrend::linear, "linear"},
                                                         {Detrend::none, "none"}};

template <class E, std::size_t N>
const char* name_in(const std::pair<E, const char*> (&table)[N], E value) {
  for (const auto& [v, name] : table)
    if (v == value) return name;
  // Reached by a value without a row, such as an integer cast to the enum; check_welch_options
  // recognises it by the empty text.
  return "";
}

// The match is exact and case-sensitive: "Hann" gives nullopt.
template <class E, std::size_t N>
std::optional<E> value_in(const std::pair<E, const char*> (&table)[N], std::string_view name) {
  for (const auto& [v, text] : table)
    if (name == text) return v;
  return std::nullopt;
}

}  // namespace

const char* window_name(Window window) { return name_in(kWindows, window); }
const char* detrend_name(Detrend detrend) { return name_in(kDetrends, detrend); }
std::optional<Window> window_named(std::string_view name) { return value_in(kWindows, name); }
std::optional<Detrend> detrend_named(std::string_view name) { return value_in(kDetrends, name); }

std::string check_welch_options(const WelchOptions& o) {
  if (!positive_finite(o.fs)) return "the sampling rate must be a finite number above 0";
  if (o.nperseg < 1) return "nperseg must be at least 1";
  // Written as a negated range so that a NaN overlap, for which both comparisons are false, is
  // refused too.
  if (!(o.overlap >= 0 && o.overlap < 1)) return "the overlap must be from 0 to below 1";
  if (*window_name(o.window) == 0) return "the window must be hann, hamming or boxcar";
  if (*detrend_name(o.detrend) == 0) return "the detrend must be constant, linear or none";
  return "";
}

WelchPlan::WelchPlan(const WelchOptions& options, std::int64_t length)
    : options_(options), length_(length) {
  const std::string why = check_welch_options(options);
  if (!why.empty()) throw std::invalid_argument(why);
  if (length < 0) throw std::invalid_argument("a series cannot have fewer than 0 values");
  nperseg_ = std::min(options.nperseg, length);
  reduced_ = options.nperseg > length;
  // An empty series leaves the counts at 0 and fft_ unset, so code that uses fft_ must first rule
  // out bins_ == 0 or blocks() == 0.
  if (length == 0) return;
  const double lap = std::floor(options.overlap * static_cast<double>(nperseg_));
  // The cap keeps the step between segments at least 1, since the next line divides by it.
  noverlap_ = std::min(static_cast<std::int64_t>(lap), nperseg_ - 1);
  // Counts whole segments only: length 11, nperseg 4 and noverlap 2 give (11 - 2) / 2 = 4,
  // starting at 0, 2, 4 and 6, with the last value unused. It is at least 1 because nperseg_ never
  // exceeds length.
  segments_ = (length - noverlap_) / (nperseg_ - noverlap_);
  bins_ = nperseg_ / 2 + 1;
  df_ = options.fs / static_cast<double>(nperseg_);
  window_ = window_values(options.window, nperseg_);
  double squares = 0;
  for (double w : window_) squares += w * w;
  const double density = 1.0 / (options.fs * squares);
  scale_.assign(static_cast<std::size_t>(bins_), 0.0);
  // Bins with a mirror image at negative frequency are doubled: for nperseg 8 those are 1 .. 3 of
  // 0 .. 4, for nperseg 5 they are 1 and 2 of 0 .. 2. For nperseg 1 the limit is 0, so nothing is
  // doubled.
  const std::int64_t last_doubled = nperseg_ % 2 == 0 ? bins_ - 2 : bins_ - 1;
  for (std::int64_t k = 0; k < bins_; ++k) {
    const double one_sided = k >= 1 && k <= last_doubled ? 2.0 : 1.0;
    // The mean over the segments is folded in here, so block sums stay plain sums and density
    // needs one multiplication per bin.
    scale_[static_cast<std::size_t>(k)] = one_sided * density / static_cast<double>(segments_);
  }
  // The positions are centred so that mean and slope can be fitted separately. For nperseg 4, c =
  // 1.5 and the norm is 2.25 + 0.25 + 0.25 + 2.25 = 5; for nperseg 1 it is 0, which sum_block
  // tests before dividing.
  const double c = 0.5 * static_cast<double>(nperseg_ - 1);
  for (std::int64_t j = 0; j < nperseg_; ++j) {
    const double d = static_cast<double>(j) - c;
    trend_norm_ += d * d;
  }
  fft_.emplace(nperseg_);
}

double WelchPlan::frequency(std::int64_t k) const { return static_cast<double>(k) * df_; }

std::vector<double> WelchPlan::frequencies() const {
  std::vector<double> f(static_cast<std::size_t>(bins_));
  for (std::int64_t k = 0; k < bins_; ++k) f[static_cast<std::size_t>(k)] = frequency(k);
  return f;
}

// Per thread the segment and its transform; the sums of the blocks of one
// wave; their total.
struct WelchWorkspace::Buffers {
  struct Thread {
    std::vector<double> segment;
    std::vector<std::complex<double>> out, scratch;
  };
  std::vector<Thread> threads;
  std::vector<double> sums, total;
};

// The special members are defined here, where Buffers is complete, as unique_ptr needs to create
// and destroy it. A moved-from workspace holds no buffers and must be assigned a new one before a
// plan uses it.
WelchWorkspace::WelchWorkspace() : buffers_(std::make_unique<Buffers>()) {}
WelchWorkspace::~WelchWorkspace() = default;
WelchWorkspace::WelchWorkspace(WelchWorkspace&&) noexcept = default;
WelchWorkspace& WelchWorkspace::operator=(WelchWorkspace&&) noexcept = default;

// The wave bounds the memory for block sums however long the series is. With 100 segments and 2
// threads there are 13 blocks in waves of 8; with 20 segments and 8 threads, 3 blocks, so only 3
// threads and a wave of 3.
WelchPlan::Split WelchPlan::split(int group_threads) const {
  const std::int64_t blocks = (segments_ + kSegmentsPerBlock - 1) / kSegmentsPerBlock;
  // The inner max keeps the upper bound from falling below 1 when there are no blocks, as clamp
  // requires ordered bounds.
  const std::int64_t threads =
      std::clamp<std::int64_t>(group_threads, 1, std::max<std::int64_t>(blocks, 1));
  return {threads, blocks, std::min<std::int64_t>(blocks, kBlocksPerThread * threads)};
}

std::int64_t WelchPlan::memory_bytes(int threads) const {
  if (bins_ == 0) return 0;
  const Split s = split(threads);
  const std::int64_t per_thread = 8 * nperseg_ + 16 * bins_ + 16 * fft_->scratch_size();
  // In order: the window, the scale, the transform's plan, the per-thread buffers, then the wave's
  // block sums with one more row for the total. This must follow any change to the buffers or to
  // prepare.
  return 8 * nperseg_ + 8 * bins_ + fft_->plan_bytes() + s.threads * per_thread +
         8 * bins_ * (s.wave + 1);
}

void WelchPlan::compute(std::span<const double> x, std::span<double> psd, plat::WorkerGroup& group,
                        WelchWorkspace& workspace) const {
  run(x, psd, group, workspace);
}

void WelchPlan::compute(std::span<const float> x, std::span<double> psd, plat::WorkerGroup& group,
                        WelchWorkspace& workspace) const {
  run(x, psd, group, workspace);
}

void WelchPlan::compute(std::span<const double> x, std::span<double> psd,
                        plat::WorkerGroup& group) const {
  // This workspace lasts for one call, so its buffers are allocated each time; repeated calls do
  // better with the overload that takes one.
  WelchWorkspace workspace;
  run(x, psd, group, workspace);
}

void WelchPlan::compute(std::span<const float> x, std::span<double> psd,
                        plat::WorkerGroup& group) const {
  WelchWorkspace workspace;
  run(x, psd, group, workspace);
}

void WelchPlan::prepare(WelchWorkspace& workspace, std::int64_t threads) const {
  std::vector<WelchWorkspace::Buffers::Thread>& spaces = workspace.buffers_->threads;
  if (static_cast<std::int64_t>(spaces.size()) < threads)
    spaces.resize(static_cast<std::size_t>(threads));
  // All buffers are resized, also those beyond `threads`, because the workspace may last have
  // served a plan of another size. The list of threads itself never shrinks.
  for (auto& w : spaces) {
    w.segment.resize(static_cast<std::size_t>(nperseg_));
    w.out.resize(static_cast<std::size_t>(bins_));
    w.scratch.resize(static_cast<std::size_t>(fft_->scratch_size()));
  }
}

template <class T>
void WelchPlan::sum_block(const T* x, std::int64_t b, WelchWorkspace::Buffers& buffers,
                          std::size_t thread, double* sum) const {
  // Jobs running at once must have different `thread` indices, since the segment, transform and
  // scratch space are overwritten for each segment.
  WelchWorkspace::Buffers::Thread& w = buffers.threads[thread];
  const std::int64_t n = nperseg_;
  const std::int64_t step = nperseg_ - noverlap_;
  const std::size_t bins = static_cast<std::size_t>(bins_);
  const double c = 0.5 * static_cast<double>(n - 1);
  // The destination may still hold a block of an earlier wave.
  std::fill(sum, sum + bins, 0.0);
  double* seg = w.segment.data();
  // The last block may be short: with 20 segments, block 2 covers segments 16 .. 19.
  const std::int64_t last = std::min(segments_, (b + 1) * kSegmentsPerBlock);
  for (std::int64_t s = b * kSegmentsPerBlock; s < last; ++s) {
    const T* from = x + s * step;
    const double* win = window_.data();
    for (std::int64_t j = 0; j < n; ++j) seg[j] = static_cast<double>(from[j]);
    if (options_.detrend == Detrend::none) {
      for (std::int64_t j = 0; j < n; ++j) seg[j] *= win[j];
    } else {
      // The trend is removed before the window is applied, so the fit sees unweighted values.
      // Constant detrending takes the same path with slope 0. For the values 1, 2, 3 the linear
      // case has c = 1, mean 2 and slope (1 + 0 + 1) / 2 = 1, leaving 0 everywhere.
      const double mean =
          sum_of(n, [&](std::int64_t j) { return seg[j]; }) / static_cast<double>(n);
      double slope = 0;
      if (options_.detrend == Detrend::linear && trend_norm_ > 0) {
        slope =
            sum_of(n,
                   [&](std::int64_t j) { return (static_cast<double>(j) - c) * (seg[j] - mean); }) /
            trend_norm_;
      }
      for (std::int64_t j = 0; j < n; ++j)
        seg[j] = (seg[j] - mean - slope * (static_cast<double>(j) - c)) * win[j];
    }
    fft_->forward(w.segment, w.out, w.scratch);
    const std::complex<double>* v = w.out.data();
    for (std::size_t k = 0; k < bins; ++k)
      sum[k] += v[k].real() * v[k].real() + v[k].imag() * v[k].imag();
  }
}

std::int64_t WelchPlan::blocks() const {
  return (segments_ + kSegmentsPerBlock - 1) / kSegmentsPerBlock;
}

// For nperseg 4, noverlap 2 and 20 segments, block 0 ends with segment 7 and needs 7 * 2 + 4 = 18
// values.
std::int64_t WelchPlan::block_end(std::int64_t b) const {
  const std::int64_t last = std::min(segments_, (b + 1) * kSegmentsPerBlock) - 1;
  return last * (nperseg_ - noverlap_) + nperseg_;
}

template <class T>
void WelchPlan::checked_block_sum(std::span<const T> x, std::int64_t b, std::span<double> sum,
                                  WelchWorkspace& workspace) const {
  // The range of b comes first because block_end means nothing outside it. A plan for an empty
  // series has no blocks, so it throws here, before prepare would touch the unset fft_.
  if (b < 0 || b >= blocks() || static_cast<std::int64_t>(x.size()) < block_end(b) ||
      static_cast<std::int64_t>(sum.size()) < bins_)
    throw std::invalid_argument("no such block of segments in these values");
  prepare(workspace, 1);
  sum_block(x.data(), b, *workspace.buffers_, 0, sum.data());
}

void WelchPlan::block_sum(std::span<const double> x, std::int64_t b, std::span<double> sum,
                          WelchWorkspace& workspace) const {
  checked_block_sum(x, b, sum, workspace);
}

void WelchPlan::block_sum(std::span<const float> x, std::int64_t b, std::span<double> sum,
                          WelchWorkspace& workspace) const {
  checked_block_sum(x, b, sum, workspace);
}

void WelchPlan::density(std::span<const double> total, std::span<double> psd) const {
  if (static_cast<std::int64_t>(total.size()) < bins_ ||
      static_cast<std::int64_t>(psd.size()) < bins_)
    throw std::invalid_argument("the density has fewer values than the plan's bins");
  // Each bin is read before it is written and used once, so psd may be the same storage as total.
  for (std::size_t k = 0; k < static_cast<std::size_t>(bins_); ++k) psd[k] = total[k] * scale_[k];
}

template <class T>
void WelchPlan::run(std::span<const T> x, std::span<double> psd, plat::WorkerGroup& group,
                    WelchWorkspace& workspace) const {
  // The length must match exactly, while psd may be longer; its values past the bins are left
  // alone.
  if (static_cast<std::int64_t>(x.size()) != length_)
    throw std::invalid_argument("the series is not as long as the plan's");
  if (static_cast<std::int64_t>(psd.size()) < bins_)
    throw std::invalid_argument("the density has fewer values than the plan's bins");
  if (bins_ == 0) return;
  const auto [threads, blocks, wave] = split(group.threads());
  const std::size_t bins = static_cast<std::size_t>(bins_);
  // Everything the jobs need is made here (they do not allocate).
  prepare(workspace, threads);
  WelchWorkspace::Buffers& buffers = *workspace.buffers_;
  std::vector<double>& sums = buffers.sums;
  sums.resize(static_cast<std::size_t>(wave) * bins);
  std::vector<double>& total = buffers.total;
  // Cleared on each call, as the workspace may hold an earlier total. The block sums need no
  // clearing because sum_block zeroes its own row.
  total.assign(bins, 0.0);
  for (std::int64_t first = 0; first < blocks; first += wave) {
    const std::int64_t count = std::min(wave, blocks - first);
    // Each thread takes the next block of the wave until none is left; a
    // block's sum has its own place, whichever thread makes it.
    std::atomic<std::int64_t> next{0};
    // The jobs refer to locals of this loop, and the additions below read their results, so
    // for_each must not return before all of them are done.
    group.for_each(threads, [&](std::int64_t t) {
      // Relaxed order is enough, as the counter only hands out distinct indices and carries no
      // other data. It ends above count, since each thread stops on an index past the end.
      for (std::int64_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
        sum_block(x.data(), first + i, buffers, static_cast<std::size_t>(t),
                  sums.data() + static_cast<std::size_t>(i) * bins);
    });
    // Added on the calling thread in block order: floating-point sums depend on their order, and
    // the order in which blocks finish varies.
    for (std::int64_t i = 0; i < count; ++i) {
      const double* sum = sums.data() + static_cast<std::size_t>(i) * bins;
      for (std::size_t k = 0; k < bins; ++k) total[k] += sum[k];
    }
  }
  density(total, psd);
}

// The index is taken as the bin number, so psd must start at frequency 0. For psd {0, 2} and df
// 0.5, m0 = 1, m1 = 0.5, m2 = 0.25 and m4 = 0.0625, giving tz = 2, tm01 = 2 and bandwidth 0.
SpectralMoments spectral_moments(std::span<const double> psd, double df) {
  SpectralMoments r;
  for (std::size_t k = 0; k < psd.size(); ++k) {
    const double f = static_cast<double>(k) * df;
    const double p = psd[k];
    r.m0 += p * df;
    r.m1 += f * p * df;
    r.m2 += f * f * p * df;
    r.m4 += f * f * f * f * p * df;
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each statistic checks just the moments it uses, so one of them can be NaN while another is
  // valid.
  const bool m0 = positive_finite(r.m0), m1 = positive_finite(r.m1), m2 = positive_finite(r.m2),
             m4 = positive_finite(r.m4);
  r.tz = m0 && m2 ? std::sqrt(r.m0 / r.m2) : nan;
  r.tm01 = m0 && m1 ? r.m0 / r.m1 : nan;
  // m2^2 / (m0 m4) as two quotients, which cannot overflow.
  r.bandwidth = m0 && m2 && m4 ? std::sqrt(std::max(0.0, 1 - (r.m2 / r.m0) * (r.m2 / r.m4))) : nan;
  return r;
}

std::optional<double> most_probable_maximum(const SpectralMoments& m, double duration) {
  // A NaN tz from spectral_moments stops here. Requiring duration above tz keeps the logarithm
  // positive and the root real.
  if (!positive_finite(m.tz) || !std::isfinite(duration) || !(duration > m.tz)) return std::nullopt;
  // For m0 = 4, tz = 6 and duration 3600: ln 600 is about 6.40, the second root about 3.58 and the
  // result about 7.15.
  return std::sqrt(m.m0) * std::sqrt(2 * std::log(duration / m.tz));
}

}  // namespace keldar::analysis
