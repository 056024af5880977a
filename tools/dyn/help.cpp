// dyn help: the usage of dyn or of one subcommand.
#include "platform/units.h"
#include "tools/dyn/dyn.h"
#include "tools/dyn/subcommands.h"

namespace keldar::dyn {

namespace {

class Help final : public Command {
 public:
  explicit Help(CLI::App& sub) : app_(*sub.get_parent()) {
    sub.add_option("SUBCOMMAND", topic_, "a subcommand");
  }
  // It reads no file, and runs before anything is set up for reading.
  std::vector<std::string> inputs() const override { return {}; }
  int run() override {
    std::string text;
    if (!help_text(app_, topic_, text)) {
      help_text(app_, "", text);
      plat::stderr_line("dyn: no subcommand " + topic_ + "\n" + text);
      return kExitUsage;
    }
    return print_help(text);
  }

 private:
  const CLI::App& app_;
  std::string topic_;
};

}  // namespace

std::unique_ptr<Command> add_help(CLI::App& sub) { return std::make_unique<Help>(sub); }

}  // namespace keldar::dyn
