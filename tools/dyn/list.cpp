// dyn list: the numbered results of a database, one a line, or as JSON.
#include "tools/dyn/dyn.h"
#include "tools/dyn/names.h"
#include "tools/dyn/subcommands.h"

namespace keldar::dyn {

namespace {

// Builds the whole listing in memory and writes it once, so a database that fails to open or count
// prints no partial list.
int list(const std::string& file, bool json) {
  reader::Database db;
  reader::Failure failure;
  if (!db.open(file, failure, reading_options())) return fail(file, failure);
  std::int64_t steps = 0;
  // The count appears only in the JSON, but a failure to get it ends the plain listing too.
  if (!db.count_rows(reader::Window{}, steps, failure)) return fail(file, failure);
  const std::vector<std::string>& names = db.names();
  std::string text;
  if (json) {
    text = "{\"file\": " + json_string(file) + ", \"steps\": " + std::to_string(steps) +
           ", \"results\": [";
    // Numbers start at 1 while the index starts at 0, and the comma goes before each object but
    // the first.
    for (std::size_t i = 0; i < names.size(); ++i)
      text += std::string(i ? ", " : "") + "{\"number\": " + std::to_string(i + 1) +
              ", \"name\": " + json_string(names[i]) + "}";
    text += "]}\n";
  } else {
    // Names go through as_listed() here, not json_string(), so they look as in the console
    // listing.
    for (std::size_t i = 0; i < names.size(); ++i)
      text += std::to_string(i + 1) + " " + as_listed(names[i]) + "\n";
  }
  return write_stdout(file, text);
}

// Both members are filled when CLI11 parses the command line, before run() reads them.
class List final : public Command {
 public:
  explicit List(CLI::App& sub) {
    sub.add_option("FILE", file_, "results database")->required();
    sub.add_flag("--json", json_, "{\"file\", \"steps\", \"results\": [{\"number\", \"name\"}]}");
  }
  std::vector<std::string> inputs() const override { return {file_}; }
  int run() override { return list(file_, json_); }

 private:
  std::string file_;
  bool json_ = false;
};

}  // namespace

std::unique_ptr<Command> add_list(CLI::App& sub) { return std::make_unique<List>(sub); }

}  // namespace keldar::dyn
