// Looking into the program's exports without writing them, for the tools
// and the tests: which export a file is, a Brimlo pair and an ASCII plot
// file read back with the faults of their layout (the TS-file is read by
// tsfile/inspect.h), and the verdict of the grid rule on a series of
// times. Everything a file gives is checked before it sizes a read; a file
// is read in pieces, never held whole. Linked only into the tools and the
// tests (keldar_export_inspect).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "export/timehist.h"
#include "platform/workarray.h"

namespace keldar::exp {

enum class ExportKind { None, TsFile, Brimlo, Plot };

// What `path` is: a name ending as a file of a Brimlo pair is one; a file
// whose first record is a TS-file header is a TS-file; a name ending in
// ".plo", or a first line laid out as a plot line, a plot file.
ExportKind export_kind(const std::string& path);

// A Brimlo pair, named by either of its files.
struct BrimloPair {
  std::string series_path, key_path;
  std::int32_t steps = 0, records = 0;  // record 1 of the series file
  float t_first = 0, t_last = 0;        // record 2
  bool times_rising = true;
  std::vector<std::string> names;  // the key file's lines between the first and the last
};

// Reads the pair that `path` belongs to. False with `error` (naming the
// file) when the series file cannot be read or is shorter than its first
// record; the faults of either file and of how they fit are appended to
// `violations` when it is given.
bool inspect_brimlo(const std::string& path, BrimloPair& pair, std::vector<std::string>* violations,
                    std::string& error);

// An ASCII plot file: its lines, the first and last time and the range of
// the values (of the lines that are laid out as plot lines).
struct PlotFile {
  std::int64_t lines = 0;
  double t_first = 0, t_last = 0, v_min = 0, v_max = 0;
};

// Reads the plot file at `path`. False when it cannot be read (files above
// 1 GiB are not read). The faulty lines (the first 20, then their count)
// are appended to `violations` when it is given, each naming `path` and
// the line.
bool inspect_plot_file(const std::string& path, PlotFile& plot,
                       std::vector<std::string>* violations);

// What the grid rule of the frequency distribution makes of the times
// t(1..n).
struct GridVerdict {
  enum class Kind { TooFewSteps, NotRising, Even, Uneven };
  Kind kind = Kind::TooFewSteps;
  double first_step = 0;     // first_step(t, n) (Even, Uneven)
  float resampled_step = 0;  // the even grid's step and points (Uneven)
  std::int32_t resampled_steps = 0;
};
GridVerdict grid_verdict(plat::RVec t, std::int32_t n);
// The same of the times a scan was given.
GridVerdict grid_verdict(const TimeScan& scan);

}  // namespace keldar::exp
