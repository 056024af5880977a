// What every subcommand does alike: its failures, the options of the
// databases it opens, standard output.
#include "keldar_version.h"
#include "platform/interrupt.h"
#include "platform/units.h"
#include "tools/dyn/dyn.h"
#include "tools/dyn/output.h"

namespace keldar::dyn {

// Ties opening, selecting and reporting together for the subcommands. open_selected opens a
// database with reading_options and resolves the wanted selection to result numbers, which
// selected_names turns into names. It and write_stdout send failures through fail, whose return
// value is the exit status to hand on.
std::string version_text() { return keldar::kVersion; }

int fail(const std::string& file, const std::string& what) {
  plat::stderr_line("dyn: " + file + ": " + what);
  return kExitFailed;
}

int fail(const std::string& file, const reader::Failure& failure) {
  // Returns before the text overload is reached, so no line is written; SIGINT, number 2, gives
  // status 130.
  if (failure.kind == reader::FailureKind::Interrupted) {
    plat::clear_interrupt();
    return 128 + failure.code;
  }
  return fail(file, failure.text);
}

reader::Options reading_options() {
  reader::Options o;
  o.messages_on_stderr = plat::message_route() == plat::MessageRoute::StandardError;
  o.progress = true;
  o.program_name = std::string(plat::program_name());
  return o;
}

std::vector<std::string> selected_names(const reader::Database& db,
                                        const std::vector<std::int32_t>& sel) {
  std::vector<std::string> out;
  // Result numbers start at 1 and the vector at 0: result 3 reads names()[2]. Each number must lie
  // between 1 and the size of names().
  for (std::int32_t r : sel) out.push_back(db.names()[static_cast<std::size_t>(r - 1)]);
  return out;
}

int write_stdout(const std::string& file, const std::string& text) {
  if (const int e = plat::stdout_write(text.data(), text.size()); e != 0)
    return fail(file, "cannot write standard output: " + system_text(e));
  return 0;
}

int open_selected(const std::string& file, const reader::Selection& wanted, reader::Database& db,
                  std::vector<std::int32_t>& sel) {
  reader::Failure failure;
  if (!db.open(file, failure, reading_options())) return fail(file, failure);
  if (db.names().empty()) return fail(file, "the database holds no results");
  // Tested after the emptiness check, so a database without results ends with status 1 and not as
  // a usage error with 2.
  if (!db.select(wanted, sel, failure)) throw UsageError{failure.text};
  return 0;
}

}  // namespace keldar::dyn
