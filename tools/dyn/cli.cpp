// The command line of dyn: the table of subcommands read by CLI11, and the
// frame every subcommand runs in.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/outputs.h"
#include "platform/threads.h"
#include "platform/units.h"
#include "tools/dyn/dyn.h"
#include "tools/dyn/subcommands.h"

namespace keldar::dyn {

namespace {

// A stop of a library routine, turned into an error dyn reports.
struct Stopped {
  int status;
};

[[noreturn]] void stop_hook(int status) { throw Stopped{status}; }

const char kDescription[] =
    "dyn: a results database (.dyn file) from the command line. Every subcommand reads the\n"
    "database with the program's own routines, step by step, and writes only the data asked\n"
    "for on standard output. A failure is one line on standard error and exit status 1; a\n"
    "wrong command line exits with 2.";

// The help of the subcommand given (of dyn when none was), its usage line
// naming the program too.
std::string help_of(const CLI::App& app) {
  const CLI::App* sub = nullptr;
  for (const CLI::App* s : app.get_subcommands()) sub = s;
  if (sub == nullptr) return app.help();
  std::string text;
  help_text(app, sub->get_name(), text);
  return text;
}

void print_usage(const CLI::App& app, const std::string& error) {
  std::string text = "dyn: " + error + "\n" + help_of(app);
  plat::stderr_line(text.substr(0, text.find_last_not_of('\n') + 1));
}

// The platform as dyn needs it while it runs, restored afterwards.
class Frame {
 public:
  explicit Frame(bool verbose) : route_(plat::message_route()), name_(plat::program_name()) {
    plat::set_program_name("dyn");
    plat::set_message_route(verbose ? plat::MessageRoute::StandardError
                                    : plat::MessageRoute::Discard);
    hook_ = plat::set_exit_hook(stop_hook);
  }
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

// Refuses to go on when standard output or standard error is the file
// FILE (a regular file opened onto it): whatever dyn wrote there would
// change it. The line goes to standard error, or to standard output when
// standard error is the file, or nowhere when both are. Returns 0 or
// kExitFailed.
int refuse_streams_of(const std::string& file) {
  plat::FileId id;
  if (file.empty() || plat::env().path_id(file, id) != 0 || !id.regular) return 0;
  reader::Failure refused;
  if (reader::check_streams(id, refused)) return 0;
  const bool out = plat::is_standard_stream(1, id), err = plat::is_standard_stream(2, id);
  const std::string line = "dyn: " + file + ": " + refused.text + "\n";
  if (!err)
    plat::env().write_stderr(line.data(), line.size());
  else if (!out)
    plat::env().write_stdout(line.data(), line.size());
  return kExitFailed;
}

}  // namespace

int print_help(const std::string& text) {
  if (const int e = plat::stdout_write(text.data(), text.size()); e != 0) {
    plat::stderr_line(std::string("dyn: cannot write standard output: ") + std::strerror(e));
    return kExitFailed;
  }
  return 0;
}

int run(const std::vector<std::string>& args) {
  CLI::App app(kDescription, "dyn");
  app.set_version_flag("--version", "dyn " + version_text());
  app.require_subcommand(1);
  app.fallthrough();
  bool verbose = false;
  app.add_flag("-v,--verbose", verbose, "the messages of the program's routines on standard error");
  struct Entry {
    CLI::App* app;
    std::unique_ptr<Command> command;
  };
  std::vector<Entry> entries;
  for (const Subcommand& s : subcommands()) {
    CLI::App* sub = app.add_subcommand(std::string(s.name), std::string(s.help));
    entries.push_back({sub, s.add(*sub)});
  }

  // A first word that is no option and no subcommand is named as such.
  if (args.size() > 1 && !args[1].empty() && args[1][0] != '-') {
    const bool known = std::any_of(subcommands().begin(), subcommands().end(),
                                   [&](const Subcommand& s) { return s.name == args[1]; });
    if (!known) {
      std::string text;
      help_text(app, "", text);
      plat::stderr_line("dyn: no subcommand " + args[1] + "\n" + text);
      return kExitUsage;
    }
  }
  std::vector<std::string> words(args.size() > 0 ? args.begin() + 1 : args.end(), args.end());
  std::reverse(words.begin(), words.end());
  try {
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
  const auto parsed =
      std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.app->parsed(); });
  if (parsed == entries.end()) return kExitUsage;
  Command& command = *parsed->command;

  // What the command line asks that cannot be done, before anything is
  // read.
  if (const std::string refused = command.check(); !refused.empty()) {
    print_usage(app, refused);
    return kExitUsage;
  }
  const std::vector<std::string> inputs = command.inputs();
  // A subcommand that reads nothing (help) needs none of the frame.
  if (inputs.empty()) return command.run();
  const std::string& file = inputs.front();

  Frame frame(verbose);
  // Nothing is written where the database is read.
  for (const std::string& input : inputs)
    if (const int status = refuse_streams_of(input)) return status;
  // A thread setting that cannot be used is said once, whatever runs.
  plat::worker_count();
  try {
    return command.run();
  } catch (const UsageError& e) {
    const std::string about = e.about ? *e.about : file;
    print_usage(app, about.empty() ? e.text : about + ": " + e.text);
    return kExitUsage;
  } catch (const std::bad_alloc&) {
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
