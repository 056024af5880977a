// dyn check: whether the layout of a results database is what the program
// relies on when it opens and loads it, and that of an export of the
// program; one line per violation, read by the libraries' inspections.
#include <string>
#include <vector>

#include "raf/inspect.h"
#include "reader/inspection.h"
#include "resultsdb/inspect.h"
#include "tools/dyn/dyn.h"
#include "tools/dyn/exportfiles.h"
#include "tools/dyn/inspected.h"
#include "tools/dyn/subcommands.h"

namespace keldar::dyn {

namespace {

int check_layout(const std::string& file) {
  if (const std::string why = unreadable(file); !why.empty()) return fail(file, why);
  std::vector<std::string> lines;
  if (!is_database(file)) {
    const exp::ExportKind kind = exp::export_kind(file);
    if (kind == exp::ExportKind::None)
      return fail(file, "neither a results database nor an export of the program");
    check_export(file, kind, lines);
  } else {
    reader::Inspection inspected;
    reader::Failure failure;
    if (!inspected.open(file, failure)) {
      if (!inspected.refused()) return fail(file, failure);
      lines.push_back("not a readable PERLOX file: " + failure.text);
    } else {
      raf::check_layout(inspected.unit(), inspected.key(), lines);
      rdb::Bookkeeping bk;
      std::string bk_error;
      if (rdb::read_bookkeeping(inspected.unit(), bk, &lines, bk_error))
        rdb::check_database(inspected.unit(), bk, lines);
      else
        lines.push_back(bk_error);
    }
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  if (lines.empty()) text = file + ": layout ok\n";
  if (const int status = write_stdout(file, text)) return status;
  return lines.empty() ? 0 : kExitFailed;
}

class Check final : public Command {
 public:
  explicit Check(CLI::App& sub) {
    sub.add_option("FILE", file_, "results database, TS-file, Brimlo file or plot file")
        ->required();
  }
  std::vector<std::string> inputs() const override { return {file_}; }
  int run() override { return check_layout(file_); }

 private:
  std::string file_;
};

}  // namespace

std::unique_ptr<Command> add_check(CLI::App& sub) { return std::make_unique<Check>(sub); }

}  // namespace keldar::dyn
