#include "platform/console.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/context.h"
#include "platform/env.h"
#include "platform/interrupt.h"
#include "platform/outputs.h"
#include "platform/units_internal.h"

namespace keldar::plat {

using namespace detail;

namespace {

ExitHook& exit_hook() { return units().exit_hook; }
bool& ending() { return units().ending; }
MessageRoute& route() { return units().route; }
std::string& program_name_text() { return units().program_name; }
std::string& kept_text() { return units().kept; }

}  // namespace

// Output of a console unit: standard output, or the message route.
int detail::console_write(const char* data, std::size_t n) {
  if (route() == MessageRoute::Files) return env().write_stdout(data, n);
  std::string& kept = kept_text();
  if (kept.size() < kKeptMessageBytes)
    kept.append(data, std::min(n, kKeptMessageBytes - kept.size()));
  if (route() == MessageRoute::StandardError) return env().write_stderr(data, n);
  return 0;
}

namespace {

// The end after an interruption (check_interrupt).
[[noreturn]] void end_interrupted(int sig) {
  ending() = true;
  // Readers on threads that the one signal ends say it once, unless they
  // have more to say.
  const bool first = first_to_say_interrupt();
  // A context of its own leaves the signal recorded: every reader that
  // runs ends its call, and the program decides what follows.
  if (in_default_context()) clear_interrupt();
  Table& t = table();
  std::string removed, kept;
  drop_unfinished_outputs(removed, kept);
  // Temporary outputs closed before the signal (and the directories
  // that hold them) go too.
  for (const std::string& name : remove_temporaries()) add_name(removed, name);
  const std::string what = std::string("interrupted by ") + signal_name(sig);
  std::string summary;
  if (!removed.empty()) summary += "; removed the unfinished " + removed;
  if (!kept.empty()) summary += "; could not remove the unfinished " + kept;
  if (!removed.empty() || !kept.empty()) {
    std::string text = "  *** Interrupted by ";
    text += signal_name(sig);
    text += summary;
    if (valid_unit(t.log_unit)) unit_write(t.log_unit, text);
  }
  unit_close_all();
  if (first || !summary.empty()) {
    const std::string line = std::string(program_name()) + ": " + what + summary + "\n";
    env().write_stderr(line.data(), line.size());
  }
  ending() = false;
  if (exit_hook() != nullptr) exit_hook()(128 + sig);
  if (!in_default_context()) throw StopRequest{128 + sig};
  die_by_signal(sig);
}

}  // namespace

void check_interrupt() {
  const int sig = pending_interrupt();
  if (sig != 0 && !ending()) end_interrupted(sig);
}

void set_program_name(std::string_view name) { program_name_text() = std::string(name); }

std::string_view program_name() { return program_name_text(); }

void set_message_route(MessageRoute route) {
  // What is pending on unit 6 still goes where it was meant to go.
  unit_flush(kConsoleOut);
  units().route = route;
}

MessageRoute message_route() { return route(); }

const std::string& kept_messages() { return kept_text(); }

void clear_kept_messages() { kept_text().clear(); }

int stdout_write(const char* data, std::size_t n) {
  check_interrupt();
  return env().write_stdout(data, n);
}

void stderr_line(std::string_view line) {
  unit_flush(kConsoleOut);
  std::string text(line);
  text += '\n';
  env().write_stderr(text.data(), text.size());
}

void program_line(std::string_view text) {
  std::string line(program_name());
  line += ": ";
  line += text;
  stderr_line(line);
}

void stop_program(int status) {
  unit_close_all();
  if (exit_hook() != nullptr) exit_hook()(status);
  if (!in_default_context()) throw StopRequest{status};
  std::exit(status);
}

ExitHook set_exit_hook(ExitHook hook) {
  ExitHook prev = exit_hook();
  exit_hook() = hook;
  return prev;
}

}  // namespace keldar::plat
