/*
 * Reports on one export in two ways, as readable text or as a list of layout violations. Both
 * functions choose an inspector by the kind and let it fill a local image of the file. The
 * description passes a null violation list and formats the image's fields. The check passes the
 * caller's list and drops the image, so the two share no state and can be called in either order.
 */
#include "tools/dyn/exportfiles.h"

#include "text/printed.h"
#include "tsfile/inspect.h"

namespace keldar::dyn {

namespace {

using txt::printed;

std::string g(double v) { return printed("%.8g", v); }

}  // namespace

// Each branch inspects before it appends, so on false `out` is as the caller left it.
bool describe_export(const std::string& path, exp::ExportKind kind, std::string& out,
                     std::string& error) {
  if (kind == exp::ExportKind::TsFile) {
    tsf::TsFileImage ts;
    if (!tsf::inspect_tsfile(path, ts, nullptr)) {
      error = "shorter than a TS-file header";
      return false;
    }
    out += "Glimtra TS-file " + path +
           printed(" (%lld bytes)\n", static_cast<long long>(ts.file_bytes));
    // Each stamp is two consecutive header words, zero-padded to six digits: 42 prints as 000042.
    out += "created     " +
           printed("%06d %06d", ts.header_word(tsf::kHeaderCreated),
                   ts.header_word(tsf::kHeaderCreated + 1)) +
           printed("\nlast write  %06d %06d\n", ts.header_word(tsf::kHeaderWritten),
                   ts.header_word(tsf::kHeaderWritten + 1));
    out += "file text   '" + ts.file_text + "'\n";
    out += printed("series      %zu (versions written)\n", ts.versions.size());
    for (const tsf::SeriesVersion& v : ts.versions)
      out += printed("%5d v%-3d", v.series, v.version) + printed(" %10d values, step ", v.npts) +
             g(v.step) + ", label '" + v.label + "'\n";
    return true;
  }
  if (kind == exp::ExportKind::Brimlo) {
    exp::BrimloPair b;
    if (!exp::inspect_brimlo(path, b, nullptr, error)) return false;
    out += "Brimlo pair " + b.series_path + " and " + b.key_path + "\n";
    // The results are the records less two: 12 records print as 10.
    out += printed("steps       %d\nresults     %lld\n", b.steps,
                   static_cast<long long>(b.records) - 2);
    out += "times       " + g(b.t_first) + " to " + g(b.t_last) + "\n";
    for (std::size_t i = 0; i < b.names.size(); ++i)
      out += printed("%5zu ", i + 1) + b.names[i] + "\n";
    return true;
  }
  if (kind == exp::ExportKind::Plot) {
    exp::PlotFile p;
    if (!exp::inspect_plot_file(path, p, nullptr)) {
      error = "cannot be read";
      return false;
    }
    out += "ASCII plot file " + path + "\n";
    out += printed("lines       %lld\n", static_cast<long long>(p.lines));
    out += "times       " + g(p.t_first) + " to " + g(p.t_last) + "\n";
    out += "values      " + g(p.v_min) + " to " + g(p.v_max) + "\n";
    return true;
  }
  error = "not an export of the program";
  return false;
}

void check_export(const std::string& path, exp::ExportKind kind, std::vector<std::string>& bad) {
  if (kind == exp::ExportKind::TsFile) {
    tsf::TsFileImage ts;
    // A false return adds one line to whatever the inspector has already put in `bad`.
    if (!tsf::inspect_tsfile(path, ts, &bad))
      bad.push_back(path + ": shorter than a TS-file header");
    return;
  }
  if (kind == exp::ExportKind::Brimlo) {
    exp::BrimloPair b;
    std::string error;
    // This text goes in as the inspector set it, without the path prefix added for the other
    // kinds.
    if (!exp::inspect_brimlo(path, b, &bad, error)) bad.push_back(error);
    return;
  }
  // Reached for every kind not handled above, with no test for Plot.
  exp::PlotFile p;
  if (!exp::inspect_plot_file(path, p, &bad)) bad.push_back(path + ": cannot be read");
}

}  // namespace keldar::dyn
