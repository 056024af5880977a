// The command line of dyn and the frame every subcommand runs in.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "keldar_version.h"
#include "platform/outputs.h"
#include "platform/threads.h"
#include "platform/units.h"
#include "tools/dyn/dyn.h"
#include "tools/dyn/fatigue.h"
#include "tools/dyn/options.h"
#include "tools/dyn/psd.h"

namespace keldar::dyn {

namespace {

// A stop of a library routine, turned into an error dyn reports.
struct Stopped {
  // Handed on from the routine that stopped; run() takes values above 128 as an interruption and
  // returns them as the exit status without a line of its own.
  int status;
};

// Throws instead of returning, because a hook declared noreturn may not come back to its caller.
// The exception unwinds to the handlers in run(), which turn it into an exit status.
[[noreturn]] void stop_hook(int status) { throw Stopped{status}; }

const char kDescription[] =
    "dyn: a results database (.dyn file) from the command line. Every subcommand reads the\n"
    "database with the program's own routines, step by step, and writes only the data asked\n"
    "for on standard output. A failure is one line on standard error and exit status 1; a\n"
    "wrong command line exits with 2.";

// The help of the subcommand given (of dyn when none was), its usage line
// naming the program too.
std::string help_of(const CLI::App& app, const CLI::App* sub = nullptr) {
  // Called without a filter, get_subcommands() yields the subcommands that were parsed, not those
  // declared. With none parsed, sub stays null and the help of dyn itself is returned.
  if (sub == nullptr)
    for (const CLI::App* s : app.get_subcommands()) sub = s;
  if (sub == nullptr) return app.help();
  // CLI11 writes "Usage: stats ..." for a subcommand. The insertion point is 7 characters on, just
  // after "Usage: ", which gives "Usage: dyn stats ...". If the usage line is not found, the text
  // stays as it is.
  std::string text = sub->help();
  const std::string usage = "Usage: " + sub->get_name();
  if (const std::size_t at = text.find(usage); at != std::string::npos) text.insert(at + 7, "dyn ");
  return text;
}

// The help of dyn itself, whatever subcommand was parsed.
std::string top_help(const CLI::App& app) {
  // Goes to the formatter directly, because App::help() hands over to a parsed subcommand when
  // there is one, so that after "dyn help" it would show the help of help.
  return app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
}

// The error comes first, then the help of the subcommand in use. Trailing newlines of the help are
// cut before the text goes to stderr_line.
void print_usage(const CLI::App& app, const std::string& error) {
  std::string text = "dyn: " + error + "\n" + help_of(app);
  plat::stderr_line(text.substr(0, text.find_last_not_of('\n') + 1));
}

// The platform as dyn needs it while it runs, restored afterwards.
class Frame {
 public:
  // The initializers save the old route and name before the body replaces them; the old hook is
  // what set_exit_hook returns. From here until destruction a stopping routine throws Stopped, so
  // a Frame has to live around code that can catch it.
  explicit Frame(bool verbose) : route_(plat::message_route()), name_(plat::program_name()) {
    plat::set_program_name("dyn");
    plat::set_message_route(verbose ? plat::MessageRoute::StandardError
                                    : plat::MessageRoute::Discard);
    hook_ = plat::set_exit_hook(stop_hook);
  }
  // Closes units and removes temporaries first, while dyn's name and message route still hold, and
  // then puts back the three saved settings.
  ~Frame() {
    plat::unit_close_all();
    plat::remove_temporaries();
    plat::clear_kept_messages();
    plat::set_message_route(route_);
    plat::set_program_name(name_);
    plat::set_exit_hook(hook_);
  }

 private:
  plat::MessageRoute route_;
  std::string name_;
  plat::ExitHook hook_;
};

// Help and version texts on standard output; a failed write is a failure.
int print_help(const std::string& text) {
  // stdout_write gives 0 on success and otherwise an error number that strerror can put in words.
  if (const int e = plat::stdout_write(text.data(), text.size()); e != 0) {
    plat::stderr_line(std::string("dyn: cannot write standard output: ") + std::strerror(e));
    return kExitFailed;
  }
  return 0;
}

// Refuses to go on when standard output or standard error is the file
// FILE (a regular file opened onto it): whatever dyn wrote there would
// change it. The line goes to standard error, or to standard output when
// standard error is the file, or nowhere when both are. Returns 0 or
// kExitFailed.
int refuse_streams_of(const std::string& file) {
  // An empty name, a path without an identity and anything but a regular file pass here with 0. A
  // missing file is thus not reported at this point but left to the subcommand that opens it.
  plat::FileId id;
  if (file.empty() || plat::env().path_id(file, id) != 0 || !id.regular) return 0;
  // Compares file identities, not names, so another path to the same file is recognised too. With
  // "dyn list a.dyn >> a.dyn" out is true and err false: the line goes to standard error and the
  // run ends before anything is appended.
  const bool out = plat::is_standard_stream(1, id), err = plat::is_standard_stream(2, id);
  if (!out && !err) return 0;
  const std::string line =
      "dyn: " + file +
      (out ? ": standard output is the database\n" : ": standard error is the database\n");
  if (!err)
    plat::env().write_stderr(line.data(), line.size());
  else if (!out)
    plat::env().write_stdout(line.data(), line.size());
  return kExitFailed;
}

}  // namespace

std::string version_text() { return keldar::kVersion; }

// Returns the status as well as printing the line, so that a caller can leave with "return
// fail(...)".
int fail(const std::string& file, const std::string& what) {
  plat::stderr_line("dyn: " + file + ": " + what);
  return kExitFailed;
}

// Works in four stages: declare the options, parse, refuse combinations that cannot be done, then
// run one command inside a Frame. CLI11 writes the parsed values into the local variables bound
// here, so these have to live as long as app is used. args[0] is the program's name and is not
// parsed.
int run(const std::vector<std::string>& args) {
  CLI::App app(kDescription, "dyn");
  app.set_version_flag("--version", "dyn " + version_text());
  // Exactly one subcommand is required; the dispatch at the end relies on it.
  app.require_subcommand(1);
  // Lets an option the subcommand does not know go up to dyn, so that "dyn list -v a.dyn" works
  // like "dyn -v list a.dyn". Subcommands take this setting over when they are created, so it has
  // to come before the first add_subcommand.
  app.fallthrough();
  bool verbose = false;
  app.add_flag("-v,--verbose", verbose, "the messages of the program's routines on standard error");
  // Shared by the subcommands that take one FILE, which is possible since just one of them is
  // parsed. plot, fatigue and psd have options of their own and set this from them after the
  // parse.
  std::string file;

  CLI::App* info = app.add_subcommand(
      "info", "what a results database or an export of the program holds, in plain words too");
  info->add_option("FILE", file, "results database, TS-file, Brimlo file or plot file")->required();
  bool arrays = false;
  info->add_flag("--arrays", arrays, "a results database's PERLOX arrays too, one a line");
  CLI::App* check = app.add_subcommand(
      "check",
      "checks the layout of a results database or an export: one line per violation, "
      "exit 1 when there is any");
  check->add_option("FILE", file, "results database, TS-file, Brimlo file or plot file")
      ->required();

  bool json = false;
  CLI::App* list = app.add_subcommand("list", "the numbered results, one a line: <number> <name>");
  list->add_option("FILE", file, "results database")->required();
  list->add_flag("--json", json, "{\"file\", \"steps\", \"results\": [{\"number\", \"name\"}]}");

  SelectionSpec stats_sel;
  bool stats_csv = false;
  CLI::App* stats = app.add_subcommand(
      "stats",
      "per result: steps, first and last time, min and max with their times, mean, "
      "standard deviation (over N), RMS, non-finite values");
  stats->add_option("FILE", file, "results database")->required();
  add_selection(stats, stats_sel);
  stats->add_flag("--csv", stats_csv, "CSV with a header row instead of an aligned table");
  stats->footer(kSelectionHelp);

  ExportOptions ex;
  CLI::App* exp = app.add_subcommand(
      "export",
      "the selected results as csv, tsv or hdf5, or as the program's own exports "
      "plo, brimlo, glimtra (OUT the file prefix)");
  exp->add_option("FILE", file, "results database")->required();
  exp->add_option("-f,--format", ex.format, "csv, tsv, hdf5, plo, brimlo or glimtra")
      ->required()
      ->check(CLI::IsMember({"csv", "tsv", "hdf5", "plo", "brimlo", "glimtra"}));
  add_selection(exp, ex.sel);
  const WindowOptions ex_window = add_window(exp, ex.window, true);
  exp->add_option("-o,--output", ex.out, "output file (- for standard output: csv, tsv) or prefix")
      ->required();
  // The option is kept, not just its value, because the check after the parse asks through count()
  // whether it was given.
  CLI::Option* gzip = exp->add_flag("--gzip", ex.gzip, "hdf5: compress /values and /time");
  exp->footer(kSelectionHelp);

  SelectionSpec spec_sel;
  Window spec_window;
  std::int64_t spec_every = 1;
  std::string spec_out = "-";
  CLI::App* spectrum = app.add_subcommand(
      "spectrum",
      "the frequency distribution of one result (processing mode 2): frequency and "
      "amplitude with full precision");
  spectrum->add_option("FILE", file, "results database")->required();
  add_selection(spectrum, spec_sel);
  const WindowOptions spec_window_options = add_window(spectrum, spec_window, false);
  spectrum->add_option("--every", spec_every, "every N-th line")->check(kCount);
  spectrum->add_option("-o,--output", spec_out, "output file (default: standard output)");
  spectrum->footer(kSelectionHelp);

  PlotOptions plot_opt;
  std::vector<std::string> plot_files;
  CLI::App* plot = app.add_subcommand(
      "plot",
      "one chart of at most 8 series as SVG or PNG: the time histories of the selected "
      "results of one or more databases, or with --spectrum their frequency distributions "
      "as dyn spectrum computes them");
  plot->add_option("FILE", plot_files, "results databases, each drawn with the same selection")
      ->required();
  add_selection(plot, plot_opt.sel);
  plot->add_flag("--spectrum", plot_opt.spectrum,
                 "the frequency distributions (processing mode 2) of the steps in the window");
  plot->add_flag("--log", plot_opt.log,
                 "a logarithmic value (amplitude) axis; values at or below 0 are not drawn "
                 "and are counted in the note under the chart");
  plot->add_flag("--panels", plot_opt.panels,
                 "one panel per series, stacked on the shared time (frequency) axis, each "
                 "with its own value axis and title");
  const WindowOptions plot_window = add_window(plot, plot_opt.window, false);
  plot->add_option("--width", plot_opt.width, "width in pixels (default 1000)")
      ->check(CLI::Range(300, 10000));
  // Kept so that count() can later tell a height that was typed from the default, even when both
  // are the same number.
  CLI::Option* plot_height =
      plot->add_option("--height", plot_opt.height,
                       "height in pixels (default 500; with --panels 80 + 180 per panel, "
                       "at least 500)")
          ->check(CLI::Range(200, 10000));
  CLI::Option* plot_title =
      plot->add_option("--title", plot_opt.title,
                       "the title (default: the databases' names and the results)");
  plot->add_option("-o,--output", plot_opt.out,
                   "the SVG file (- for standard output), or a PNG image when the name ends "
                   "in .png")
      ->required();
  plot->footer(std::string(kSelectionHelp) +
               "\n\nSeveral databases: the selection is taken from each, the series of all share\n"
               "the axes, and the legend names each as FILE: result. A series longer than the\n"
               "plot is wide is drawn through the smallest and the largest value of each pixel\n"
               "column, so that every peak shows; where series share a plot area, the one on top\n"
               "changes along the time axis, so that none hides another. Values that are not\n"
               "finite break the line and are counted in a note under the chart.");

  FatigueArgs fatigue_args;
  CLI::App* fatigue = app.add_subcommand(
      "fatigue",
      "rainflow counting of the selected results of one or more databases: cycles, the "
      "largest range, damage equivalent loads, Miner damage, the totals of a load-case set");
  add_fatigue_options(fatigue, fatigue_args);
  PsdArgs psd_args;
  CLI::App* psd = app.add_subcommand(
      "psd",
      "the one-sided power spectral density of the selected results by Welch's method, or "
      "with --moments their spectral moments and statistics");
  add_psd_options(psd, psd_args);

  std::string help_topic;
  CLI::App* help = app.add_subcommand("help", "the usage of dyn or of one subcommand");
  help->add_option("SUBCOMMAND", help_topic, "a subcommand");

  // A first word that is no option and no subcommand is named as such.
  if (args.size() > 1 && !args[1].empty() && args[1][0] != '-') {
    bool known = false;
    // The empty filter makes get_subcommands return the declared subcommands; without an argument
    // it would return the parsed ones, and nothing is parsed yet. Only the word right after the
    // program's name is looked at, so "dyn -v nosuch" is left to the parser.
    for (const CLI::App* s : app.get_subcommands({})) known = known || s->get_name() == args[1];
    if (!known) {
      plat::stderr_line("dyn: no subcommand " + args[1] + "\n" + top_help(app));
      return kExitUsage;
    }
  }
  // Drops the program's name; an empty args gives an empty range instead of stepping past the end.
  std::vector<std::string> words(args.size() > 0 ? args.begin() + 1 : args.end(), args.end());
  // CLI11 takes a vector of arguments last word first: {"dyn", "list", "a.dyn"} has to arrive as
  // {"a.dyn", "list"}.
  std::reverse(words.begin(), words.end());
  try {
    // The requests for help and version are exceptions derived from ParseError, so their handlers
    // have to stand before the general one; otherwise --help would end as a usage error.
    app.parse(words);
  } catch (const CLI::CallForHelp&) {
    const std::string text = help_of(app);
    return print_help(text);
  } catch (const CLI::CallForVersion&) {
    const std::string text = "dyn " + version_text() + "\n";
    return print_help(text);
  } catch (const CLI::ParseError& e) {
    print_usage(app, e.what());
    return kExitUsage;
  }

  // Answered before the checks and the Frame, since it reads no database.
  if (help->parsed()) {
    std::string text = top_help(app);
    if (!help_topic.empty()) {
      try {
        // get_subcommand throws OptionNotFound for a name that was not declared, which makes an
        // unknown topic a usage error with the help of dyn.
        text = help_of(app, app.get_subcommand(help_topic));
      } catch (const CLI::OptionNotFound&) {
        plat::stderr_line("dyn: no subcommand " + help_topic + "\n" + top_help(app));
        return kExitUsage;
      }
    }
    return print_help(text);
  }
  // What the command line asks that cannot be done, before anything is
  // read.
  std::string refused;
  // Keeps the first reason and ignores later ones. An empty string means no objection, so the
  // result of a check can be passed in directly.
  const auto refuse = [&](const std::string& why) {
    if (refused.empty()) refused = why;
  };
  const auto named = [&](const std::string& out) {
    if (out.empty()) refuse("-o needs a file name");
  };
  if (exp->parsed()) {
    refuse(settle_window(ex_window, ex.window));
    named(ex.out);
    const bool keldar_format =
        ex.format == "plo" || ex.format == "brimlo" || ex.format == "glimtra";
    // Of the export formats, just csv and tsv can go to standard output; for the others "-" is
    // refused here, before the database is opened.
    if ((keldar_format || ex.format == "hdf5") && ex.out == "-")
      refuse("-f " + ex.format + " does not write to standard output");
    if (gzip->count() > 0 && ex.format != "hdf5") refuse("--gzip goes only with -f hdf5");
  }
  if (spectrum->parsed()) {
    refuse(settle_window(spec_window_options, spec_window));
    named(spec_out);
  }
  if (plot->parsed()) {
    refuse(settle_window(plot_window, plot_opt.window));
    named(plot_opt.out);
    // Whether title and height were given is recorded apart from their values, so that an empty
    // title or the default height typed out still counts as given.
    plot_opt.has_title = plot_title->count() > 0;
    plot_opt.has_height = plot_height->count() > 0;
    // FILE is required for plot, so there is a first element. From here on file serves to name the
    // database in the error lines below.
    file = plot_files.front();
  }
  if (fatigue->parsed()) {
    refuse(check_fatigue_options(fatigue_args));
    file = fatigue_args.o.files.front();
  }
  if (psd->parsed()) {
    refuse(check_psd_options(psd_args));
    file = psd_args.o.file;
  }
  if (!refused.empty()) {
    print_usage(app, refused);
    return kExitUsage;
  }

  // Stands outside the try block on purpose: the handlers below still run under its settings, and
  // its cleanup comes only after they have printed their line.
  Frame frame(verbose);
  // Nothing is written where the database is read.
  const std::vector<std::string> inputs = plot->parsed()      ? plot_files
                                          : fatigue->parsed() ? fatigue_args.o.files
                                                              : std::vector<std::string>{file};
  for (const std::string& input : inputs)
    if (const int status = refuse_streams_of(input)) return status;
  // A thread setting that cannot be used is said once, whatever runs.
  plat::worker_count();
  // One branch matches the parsed subcommand and its return value becomes the exit status. Errors
  // that surface deeper down come back as exceptions and are given their status below.
  try {
    if (info->parsed()) return info_command(file, arrays);
    if (check->parsed()) return check_command(file);
    if (list->parsed()) return list_command(file, json);
    if (stats->parsed()) return stats_command(file, stats_sel, stats_csv);
    if (exp->parsed()) return export_command(file, ex);
    if (spectrum->parsed())
      return spectrum_command(file, spec_sel, spec_window, spec_every, spec_out);
    if (plot->parsed()) return plot_command(plot_files, plot_opt);
    if (fatigue->parsed()) return fatigue_command(fatigue_args.o);
    if (psd->parsed()) return psd_command(psd_args.o);
  } catch (const UsageError& e) {
    // Some usage errors show up only once the database has been read, such as a result number
    // beyond the last one. The line names e.about when it is set and file otherwise; with neither,
    // the text stands alone.
    const std::string about = e.about ? *e.about : file;
    print_usage(app, about.empty() ? e.text : about + ": " + e.text);
    return kExitUsage;
  } catch (const std::bad_alloc&) {
    // Commands such as export to plo and spectrum hold the selected columns in memory as a whole,
    // so a large selection can fail to fit.
    return fail(file, "not enough memory for the columns the selection needs whole");
  } catch (const Stopped& s) {
    // After an interruption the platform has removed the unfinished
    // outputs and said so.
    if (s.status > 128) return s.status;
    return fail(file, "a routine of the program stopped with status " + std::to_string(s.status));
  }
  return kExitUsage;
}

}  // namespace keldar::dyn
