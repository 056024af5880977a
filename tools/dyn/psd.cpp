// dyn psd: the one-sided power spectral density of the selected results of
// a database by Welch's method, or its spectral moments and statistics.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "analysis/welch.h"
#include "export/timehist.h"
#include "platform/threads.h"
#include "platform/units.h"
#include "reader/columns.h"
#include "tools/dyn/delimited.h"
#include "tools/dyn/dyn.h"
#include "tools/dyn/names.h"
#include "tools/dyn/output.h"
#include "tools/dyn/subcommands.h"
#include "tools/dyn/table.h"

namespace keldar::dyn {

namespace {

using std::int32_t;
using std::int64_t;

struct PsdOptions {
  std::string file;
  reader::Selection sel;
  reader::Window window;
  // nperseg, overlap, window and detrend (fs follows from the series).
  analysis::WelchOptions welch;
  bool moments = false;
  std::optional<double> duration;  // the mpm column of the moments
  std::string out = "-";
};

// v with 9 significant digits (as %.9g writes it); "nan", "inf", "-inf"
// for the values that are not finite.
void add_digits(std::string& text, double v) {
  if (std::isnan(v)) {
    text += "nan";
    return;
  }
  char buf[32];
  text.append(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 9).ptr);
}

// The header field of a name: quoted as CSV needs, control characters
// shown as '?' on a terminal.
std::string name_field(const std::string& name, bool terminal) {
  return header_field(terminal ? for_terminal(name) : name, ',');
}

// The columns of the rows whole and, as the rows come, the Welch sums of
// the series as stored: each block of segments whose values are all there
// is summed on a worker while the walk reads on. The blocks are those of a
// plan for the most rows the walk can give, which are the density's whole
// blocks when the steps are even and the series holds a segment.
class DensitySink final : public reader::RowSink {
 public:
  DensitySink(int64_t k, int64_t bound, const analysis::WelchOptions& options,
              plat::WorkerGroup& group)
      : columns(k, bound), k_(k), group_(group) {
    if (bound < 1 || bound < options.nperseg) return;
    analysis::WelchOptions o = options;
    o.fs = 1;
    plan_.emplace(o, bound);
    // Two sums in the making per thread, fewer where their buffers (each
    // less than a plan and one thread's workspace) would pass 256 MB.
    const int64_t each = std::max<int64_t>(plan_->memory_bytes(1), 1);
    slots_.resize(static_cast<std::size_t>(std::clamp<int64_t>((int64_t{1} << 28) / each, 1,
                                                               2 * group.threads())));
  }
  // No job outlives the sink.
  ~DensitySink() override {
    for (const Slot* slot : queue_) group_.wait(slot->job);
  }

  bool rows(const reader::RowBlock& b, reader::Failure& failure) override {
    if (!columns.rows(b, failure)) return false;
    for (; plan_ && streamed_ < plan_->blocks() && plan_->block_end(streamed_) <= columns.rows();
         ++streamed_)
      for (int64_t j = 0; j < k_; ++j) start(*plan_, j, streamed_);
    return true;
  }

  // Waits for the sums in the making; the blocks summed, from the first.
  int64_t finish() {
    while (!queue_.empty()) take();
    if (failed_.load()) throw std::bad_alloc();
    return streamed_;
  }

  // psd := the density by `plan` (a plan of the rows walked) of every
  // column, k blocks of plan.bins() values: the blocks summed during the
  // walk, then those from `first` on.
  void complete(const analysis::WelchPlan& plan, int64_t first, std::span<double> psd) {
    for (int64_t b = first; b < plan.blocks(); ++b)
      for (int64_t j = 0; j < k_; ++j) start(plan, j, b);
    finish();
    const std::size_t bins = static_cast<std::size_t>(plan.bins());
    for (int64_t j = 0; j < k_; ++j) {
      const std::size_t at = static_cast<std::size_t>(j) * bins;
      plan.density(std::span<const double>(totals_).subspan(at, bins), psd.subspan(at, bins));
    }
  }

  // The first n values of column j of the selection as stored, and the
  // first n times: the floats of the sink's own array.
  std::span<const float> values(int64_t j, int64_t n) { return column(j + 1, n); }
  std::span<const float> times(int64_t n) { return column(0, n); }

  reader::Columns columns;

 private:
  std::span<const float> column(int64_t c, int64_t n) {
    const unsigned char* bytes = columns.column(c).cbytes(1, n);
    return {reinterpret_cast<const float*>(bytes), static_cast<std::size_t>(n)};
  }

  struct Slot {
    std::uint64_t job = 0;
    int64_t column = 0;
    std::vector<double> sum;
    analysis::WelchWorkspace workspace;
  };

  // Starts the sum of block b of column j in the next slot, once the sum
  // that had it is added: the slots go round in the order the sums are
  // started, so each column's sums are added in block order.
  void start(const analysis::WelchPlan& plan, int64_t j, int64_t b) {
    if (queue_.size() == slots_.size()) take();
    const std::size_t bins = static_cast<std::size_t>(plan.bins());
    if (totals_.empty()) totals_.assign(static_cast<std::size_t>(k_) * bins, 0.0);
    Slot& slot = slots_[next_];
    next_ = (next_ + 1) % slots_.size();
    slot.column = j;
    slot.sum.resize(bins);
    const std::span<const float> x = values(j, plan.block_end(b));
    slot.job = group_.start([this, &plan, &slot, x, b] {
      try {
        plan.block_sum(x, b, slot.sum, slot.workspace);
      } catch (...) {
        failed_.store(true);
      }
    });
    queue_.push_back(&slot);
  }

  // Waits for the oldest sum and adds it to its column's total.
  void take() {
    Slot& slot = *queue_.front();
    queue_.pop_front();
    group_.wait(slot.job);
    double* total = totals_.data() + static_cast<std::size_t>(slot.column) * slot.sum.size();
    for (std::size_t i = 0; i < slot.sum.size(); ++i) total[i] += slot.sum[i];
  }

  int64_t k_;
  plat::WorkerGroup& group_;
  std::optional<analysis::WelchPlan> plan_;
  int64_t streamed_ = 0;
  std::vector<double> totals_;
  std::vector<Slot> slots_;
  std::size_t next_ = 0;
  std::deque<Slot*> queue_;
  std::atomic<bool> failed_{false};
};

// The density, or with --moments the moments, of the selected results of
// o.file; the exit status.
int psd(const PsdOptions& o) {
  const std::string& file = o.file;
  reader::Database db;
  std::vector<int32_t> sel;
  if (const int status = open_selected(file, o.sel, db, sel)) return status;
  const int64_t k = static_cast<int64_t>(sel.size());
  std::string error;
  Output out;
  if (!out.open(o.out, db.file_id(), true, error)) return fail(o.out, error);
  plat::WorkerGroup group(plat::worker_count());
  DensitySink sink(k, db.row_bound(), o.welch, group);
  if (!o.window.given()) sink.columns.expect_full();
  reader::Failure failure;
  if (!db.read(sel, o.window, 4096, sink, failure)) return fail(file, failure);
  const int64_t streamed = sink.finish();
  const int64_t rows = sink.columns.rows();
  if (rows == 0) return fail(file, reader::no_rows(o.window));
  if (rows < 2) return fail(file, "a density needs 2 steps or more; the series has 1");

  // The grid rule's verdict is reached on a worker while the density of
  // the series as stored is completed, which is the density when the
  // steps are even.
  const plat::RVec times = sink.columns.column(0);
  const int32_t n = static_cast<int32_t>(rows);
  exp::TimeScan scan;
  const std::uint64_t verdict = group.start([&scan, t = sink.times(rows)] {
    for (const float v : t) scan.add(v);
  });
  // However this ends, the scan is over before what it reads goes.
  struct Joined {
    plat::WorkerGroup& group;
    ~Joined() { group.wait_all(); }
  } joined{group};
  std::optional<analysis::WelchPlan> plan;
  std::vector<double> psd;
  analysis::WelchWorkspace workspace;
  // The plan of a series of `length` values at the step dt; false when dt
  // gives no sampling rate.
  const auto make_plan = [&](double dt, int64_t length) {
    analysis::WelchOptions welch = o.welch;
    welch.fs = 1.0 / dt;
    if (!analysis::check_welch_options(welch).empty()) return false;
    plan.emplace(welch, length);
    psd.assign(static_cast<std::size_t>(k * plan->bins()), 0.0);
    return true;
  };
  const auto column_density = [&](int64_t j) {
    const std::size_t bins = static_cast<std::size_t>(plan->bins());
    return std::span<double>(psd).subspan(static_cast<std::size_t>(j) * bins, bins);
  };
  bool done = make_plan(exp::first_step(times, n), rows);
  if (done && streamed > 0) {
    // The blocks summed during the walk are this plan's.
    sink.complete(*plan, streamed, psd);
  } else if (done) {
    for (int64_t j = 0; j < k; ++j)
      plan->compute(sink.values(j, n), column_density(j), group, workspace);
  }
  group.wait(verdict);
  if (scan.not_rising_at() != 0) {
    reader::begin_stage();
    exp::times_finite_and_rising(times, n, plat::kUnitLog);
    return fail(file, reader::stage_failure(reader::FailureKind::Refused, "no density"));
  }
  float grid_step = 0;
  int32_t grid_steps = 0;
  scan.eqstep(grid_step, grid_steps);
  if (n > grid_steps + 1) {
    plat::stderr_line("dyn: " + file + ": uneven steps resampled by the grid rule: " +
                      std::to_string(grid_steps) + " steps of " + shortest_text(grid_step) + " s");
    std::vector<float> grid(static_cast<std::size_t>(grid_steps));
    done = make_plan(grid_step, grid_steps);
    for (int64_t j = 0; done && j < k; ++j) {
      exp::resample_onto_grid(plat::RVec::of(grid).sub(1, grid_steps), sink.columns.column(j + 1),
                              times, n, grid_step, grid_steps);
      plan->compute(std::span<const float>(grid), column_density(j), group, workspace);
    }
  }
  if (!done) return fail(file, "no density: the time step gives no sampling rate");
  const int64_t bins = plan->bins();
  if (plan->nperseg_reduced())
    plat::stderr_line("dyn: " + file + ": --nperseg " + std::to_string(o.welch.nperseg) +
                      " is longer than the series of " + std::to_string(plan->length()) +
                      " steps; " + std::to_string(plan->nperseg()) + " used");

  OutputText written(out);
  std::string& text = written.text;
  const bool terminal = out.to_stdout() && plat::env().stdout_is_terminal();
  const std::vector<std::string> names = selected_names(db, sel);
  if (o.moments) {
    text = o.duration ? "number,name,m0,m1,m2,m4,tz,tm01,bandwidth,mpm\n"
                      : "number,name,m0,m1,m2,m4,tz,tm01,bandwidth\n";
    for (int64_t j = 0; j < k; ++j) {
      const analysis::SpectralMoments m = analysis::spectral_moments(column_density(j), plan->df());
      text += std::to_string(sel[static_cast<std::size_t>(j)]) + ',' +
              name_field(names[static_cast<std::size_t>(j)], terminal);
      for (double v : {m.m0, m.m1, m.m2, m.m4, m.tz, m.tm01, m.bandwidth}) {
        text += ',';
        add_digits(text, v);
      }
      if (o.duration) {
        text += ',';
        if (const auto mpm = analysis::most_probable_maximum(m, *o.duration))
          add_digits(text, *mpm);
      }
      text += '\n';
    }
  } else {
    text = "frequency";
    for (const std::string& name : names) text += ',' + name_field(name, terminal);
    text += '\n';
    for (int64_t b = 0; b < bins; ++b) {
      add_digits(text, plan->frequency(b));
      for (int64_t j = 0; j < k; ++j) {
        text += ',';
        add_digits(text, psd[static_cast<std::size_t>(j * bins + b)]);
      }
      text += '\n';
      if (!written.flush(error)) return fail(o.out, error);
    }
  }
  if (!written.flush(error, true) || !out.finish(error)) return fail(o.out, error);
  return 0;
}

class Psd final : public Command {
 public:
  explicit Psd(CLI::App& sub) {
    PsdOptions& o = o_;
    sub.add_option("FILE", o.file, "results database")->required();
    add_selection(sub, o.sel);
    window_ = add_window(sub, o.window, false);
    sub.add_option("--nperseg", o.welch.nperseg,
                   "values per segment (default 4096; the series' length when it is shorter)")
        ->check(kCount);
    overlap_ = sub.add_option("--overlap", o.welch.overlap,
                              "the share of a segment that the next one overlaps, from 0 to "
                              "below 1 (default 0.5)");
    sub.add_option("--window", window_name_, "the window of each segment (default hann)")
        ->check(CLI::IsMember({"hann", "hamming", "boxcar"}));
    sub.add_option("--detrend", detrend_,
                   "what each segment loses before the window: its mean, its least-squares "
                   "line, or nothing (default constant)")
        ->check(CLI::IsMember({"constant", "linear", "none"}));
    sub.add_flag("--moments", o.moments,
                 "instead of the density, a row per result: "
                 "number,name,m0,m1,m2,m4,tz,tm01,bandwidth");
    duration_ = sub.add_option("--duration", duration_value_,
                               "with --moments: the column mpm, the Rayleigh most probable "
                               "maximum above the mean in this many seconds");
    sub.add_option("-o,--output", o.out, "output file (default: standard output)");
    sub.footer(std::string(kSelectionHelp) +
               "\n\nThe density (unit squared per Hz) of the steps in the window, on the even "
               "grid of\nthe program's rule (an uneven series is resampled first, as for the "
               "frequency\ndistribution, and standard error says so), in double precision: "
               "CSV with the\nheader frequency,<name>... and 9 significant digits, the numbers "
               "of\nscipy.signal.welch(x, fs=1/dt, window, nperseg, noverlap=floor(overlap * "
               "nperseg),\ndetrend, scaling=\"density\", average=\"mean\"). The moments "
               "m_n = sum of f^n P df over\nevery bin; tz = sqrt(m0/m2), tm01 = m0/m1, "
               "bandwidth = sqrt(1 - m2^2/(m0 m4)); mpm =\nsqrt(m0) sqrt(2 ln(D/tz)), empty "
               "where D <= tz.");
  }

  std::string check() override {
    PsdOptions& o = o_;
    if (std::string why = settle_window(window_, o.window); !why.empty()) return why;
    o.welch.window = *analysis::window_named(window_name_);
    o.welch.detrend = *analysis::detrend_named(detrend_);
    if (!(o.welch.overlap >= 0 && o.welch.overlap < 1))
      return "--overlap must be from 0 to below 1, not " + overlap_->as<std::string>();
    if (duration_->count() > 0) {
      if (!o.moments) return "--duration goes only with --moments";
      if (!std::isfinite(duration_value_) || !(duration_value_ > 0))
        return "--duration must be a finite number of seconds above 0, not " +
               duration_->as<std::string>();
      o.duration = duration_value_;
    }
    if (o.out.empty()) return "-o needs a file name";
    return {};
  }
  std::vector<std::string> inputs() const override { return {o_.file}; }
  int run() override { return psd(o_); }

 private:
  PsdOptions o_;
  WindowOptions window_;
  std::string window_name_ = "hann", detrend_ = "constant";
  CLI::Option *overlap_ = nullptr, *duration_ = nullptr;
  double duration_value_ = 0;
};

}  // namespace

std::unique_ptr<Command> add_psd(CLI::App& sub) { return std::make_unique<Psd>(sub); }

}  // namespace keldar::dyn
