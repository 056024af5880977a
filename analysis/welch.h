// The one-sided power spectral density of an evenly sampled series by
// Welch's method, in double precision, and the spectral moments and
// statistics drawn from it.
//
// The series is cut into segments of nperseg values that overlap by
// noverlap values (the k-th starts at value k * (nperseg - noverlap); the
// values after the last whole segment are not used). Each segment is
// detrended on its own, multiplied by the window and transformed; the
// density at frequency k * fs / nperseg, k = 0 .. nperseg/2, is the mean over
// the segments of |X_k|^2 / (fs * sum of the window's squares), doubled
// except at 0 and, for an even nperseg, at the last frequency (half the
// sampling rate). These are the numbers of
// scipy.signal.welch(x, fs, window, nperseg, noverlap, detrend,
// scaling="density", average="mean") for the same values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/fft.h"
#include "platform/threads.h"

namespace keldar::analysis {

// Periodic windows of n values (the window of n + 1 values without its last
// one): hann 0.5 - 0.5 cos(2 pi j / n), hamming 0.54 - 0.46 cos(2 pi j / n),
// boxcar 1. A window of one value is 1.
enum class Window { hann, hamming, boxcar };
// What each segment loses before the window: nothing, its mean, or its
// least-squares straight line.
enum class Detrend { none, constant, linear };

// The window's n values.
std::vector<double> window_values(Window window, std::int64_t n);

// The names of the windows ("hann", "hamming", "boxcar") and the detrends
// ("constant", "linear", "none"), and the window or detrend of a name
// (absent for any other text).
const char* window_name(Window window);
const char* detrend_name(Detrend detrend);
std::optional<Window> window_named(std::string_view name);
std::optional<Detrend> detrend_named(std::string_view name);

struct WelchOptions {
  double fs = 1;                // sampling rate, 1 / the time step
  std::int64_t nperseg = 4096;  // values per segment asked for
  double overlap = 0.5;         // noverlap = floor(overlap * the nperseg used)
  Window window = Window::hann;
  Detrend detrend = Detrend::constant;
};

// "" when the options can be used (fs finite and above 0, nperseg at least
// 1, overlap from 0 to below 1, a window and a detrend named above), else
// why not.
std::string check_welch_options(const WelchOptions& options);

// The buffers of WelchPlan::compute, kept between calls so that the
// density of many series allocates once. One compute at a time may use a
// workspace.
class WelchWorkspace {
 public:
  WelchWorkspace();
  ~WelchWorkspace();
  WelchWorkspace(WelchWorkspace&&) noexcept;
  WelchWorkspace& operator=(WelchWorkspace&&) noexcept;

 private:
  friend class WelchPlan;
  struct Buffers;
  std::unique_ptr<Buffers> buffers_;
};

// What does not depend on the values: the segment length used, the window,
// the transform. Made once for series of one length, then used for each.
class WelchPlan {
 public:
  // For a series of `length` values (>= 0) with options that
  // check_welch_options accepts (otherwise std::invalid_argument).
  WelchPlan(const WelchOptions& options, std::int64_t length);

  std::int64_t length() const { return length_; }
  // The values per segment: the nperseg asked for, or the length when the
  // series is shorter (then nperseg_reduced() is true).
  std::int64_t nperseg() const { return nperseg_; }
  bool nperseg_reduced() const { return reduced_; }
  std::int64_t noverlap() const { return noverlap_; }
  std::int64_t segments() const { return segments_; }
  // The frequencies of the density: nperseg/2 + 1 of them (none for an
  // empty series), frequency(k) = k * df.
  std::int64_t bins() const { return bins_; }
  double df() const { return df_; }
  double frequency(std::int64_t k) const;
  std::vector<double> frequencies() const;
  // The bytes the plan and a workspace for `threads` threads hold, for a
  // caller that limits them (one long segment takes up to about 130 bytes
  // per value of nperseg, 210 when nperseg is odd).
  std::int64_t memory_bytes(int threads) const;

  // The density of x (length() values) into psd (bins() values). The
  // segments are transformed on `group`'s threads, the calling thread
  // among them, in fixed blocks whose sums are added in block order, so
  // psd is the same to the bit for every thread count. A value that is not
  // finite makes every bin NaN (or infinite), as its segment's transform is.
  // A plan may compute for several callers at once, each with its own
  // workspace.
  void compute(std::span<const double> x, std::span<double> psd, plat::WorkerGroup& group,
               WelchWorkspace& workspace) const;
  // The same for single-precision values (each taken as a double).
  void compute(std::span<const float> x, std::span<double> psd, plat::WorkerGroup& group,
               WelchWorkspace& workspace) const;
  // The same with a workspace of their own.
  void compute(std::span<const double> x, std::span<double> psd, plat::WorkerGroup& group) const;
  void compute(std::span<const float> x, std::span<double> psd, plat::WorkerGroup& group) const;

  // compute() in its parts, for a caller that transforms segments while
  // the values still come: the segments go in blocks of kSegmentsPerBlock
  // (the last block may hold fewer), and compute() is the density of the
  // total of the blocks' sums, added in block order from 0. A plan for a
  // longer series with the same options has the same sums for the blocks
  // that are whole in both (the nperseg used being the same).
  static constexpr std::int64_t kSegmentsPerBlock = 8;
  std::int64_t blocks() const;
  // The values block b (below blocks()) reaches: its segments lie in the
  // series' first block_end(b) values.
  std::int64_t block_end(std::int64_t b) const;
  // sum := the sum over the segments of block b of |X_k|^2 (bins() values)
  // of the series x, which holds at least block_end(b) values from its
  // start. May run on any thread, each with a workspace of its own.
  void block_sum(std::span<const double> x, std::int64_t b, std::span<double> sum,
                 WelchWorkspace& workspace) const;
  void block_sum(std::span<const float> x, std::int64_t b, std::span<double> sum,
                 WelchWorkspace& workspace) const;
  // psd := the density of `total`, the blocks' sums added in block order.
  void density(std::span<const double> total, std::span<double> psd) const;

 private:
  // How compute() splits its work on `group_threads` threads: the threads
  // it uses, the blocks of segments, the blocks of one wave.
  struct Split {
    std::int64_t threads, blocks, wave;
  };
  Split split(int group_threads) const;

  template <class T>
  void run(std::span<const T> x, std::span<double> psd, plat::WorkerGroup& group,
           WelchWorkspace& workspace) const;
  // The sum over the segments of block b of the series at `x` into sum,
  // with the buffers of thread `thread` of a workspace.
  template <class T>
  void sum_block(const T* x, std::int64_t b, WelchWorkspace::Buffers& buffers, std::size_t thread,
                 double* sum) const;
  template <class T>
  void checked_block_sum(std::span<const T> x, std::int64_t b, std::span<double> sum,
                         WelchWorkspace& workspace) const;
  // Sizes thread buffers 0 .. threads-1 of a workspace for this plan.
  void prepare(WelchWorkspace& workspace, std::int64_t threads) const;

  WelchOptions options_;
  std::int64_t length_;
  std::int64_t nperseg_ = 0, noverlap_ = 0, segments_ = 0, bins_ = 0;
  bool reduced_ = false;
  double df_ = 0;
  std::vector<double> window_;
  // 1 / (fs * sum of the window's squares) per bin, doubled but at 0 and
  // (even nperseg) the last, divided by the number of segments.
  std::vector<double> scale_;
  // sum over a segment of (j - c)^2, c = (nperseg - 1) / 2 (linear trend).
  double trend_norm_ = 0;
  std::optional<RealFft> fft_;
};

// The spectral moments of a one-sided density P_k at the frequencies
// f_k = k * df, and what follows from them. m_n = sum over every bin of
// f_k^n * P_k * df (powers as products); tz = sqrt(m0/m2),
// tm01 = m0/m1, bandwidth = sqrt(max(0, 1 - m2^2/(m0*m4))). A statistic
// whose moments are not all finite and above 0 is NaN (a zero or empty
// density gives NaN for all three; a density at frequency 0 only, a NaN tz,
// tm01 and bandwidth).
struct SpectralMoments {
  double m0 = 0, m1 = 0, m2 = 0, m4 = 0;
  double tz = 0, tm01 = 0, bandwidth = 0;
};
SpectralMoments spectral_moments(std::span<const double> psd, double df);

// The Rayleigh most probable maximum above the mean over a duration:
// sqrt(m0) * sqrt(2 ln(duration / tz)) when tz is finite and above 0 and
// the duration above tz (and finite); absent otherwise.
std::optional<double> most_probable_maximum(const SpectralMoments& moments, double duration);

}  // namespace keldar::analysis
