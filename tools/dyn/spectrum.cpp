// dyn spectrum: the frequency distribution of one result (processing mode
// 2) with full precision.
#include "reader/columns.h"
#include "tools/dyn/delimited.h"
#include "tools/dyn/dyn.h"
#include "tools/dyn/output.h"
#include "tools/dyn/subcommands.h"

namespace keldar::dyn {

namespace {

// Reads the times and values of the one result whole, computes the pairs and prints them. The
// output is opened only once the pairs exist, so a failure in reading or computing never reaches
// it.
int spectrum(const std::string& file, const reader::Selection& wanted, const reader::Window& window,
             std::int64_t every, const std::string& out_name) {
  reader::Database db;
  std::vector<std::int32_t> sel;
  if (const int status = open_selected(file, wanted, db, sel)) return status;
  // The count is known only after the selection has met the database, so this cannot be said in
  // check().
  if (sel.size() != 1)
    throw UsageError{"a spectrum is of one result; the selection has " +
                     std::to_string(sel.size())};
  reader::Columns columns(1, db.row_bound());
  reader::Failure failure;
  if (!db.read(sel, window, 4096, columns, failure)) return fail(file, failure);
  // An empty window gets its own message; an empty series without a window goes on to the
  // calculation.
  if (columns.rows() == 0 && window.given()) return fail(file, reader::no_rows(window));
  std::vector<float> pairs;
  std::int32_t nout = 0;
  if (!db.frequency_distribution(columns.column(0), columns.column(1), columns.rows(), pairs, nout,
                                 failure))
    return fail(file, failure);

  Output out;
  std::string error;
  if (!out.open(out_name, db.file_id(), true, error)) return fail(out_name, error);
  std::string text =
      "# frequency (Hz), amplitude (square root of the smoothed one-sided spectral density, "
      "unit of the result per square root of Hz)\n";
  char buf[2 * kLongestValue + 2];
  // The step is compared before it is added, so a huge --every cannot overflow j. With nout 10 and
  // every 4, j takes 1, 5 and 9; then 9 > 6 ends the loop.
  for (std::int64_t j = 1; j <= nout; j = j > nout - every ? nout + 1 : j + every) {
    char* p = put_value(buf, pairs[static_cast<std::size_t>(2 * j - 2)]);
    *p++ = ' ';
    p = put_value(p, pairs[static_cast<std::size_t>(2 * j - 1)]);
    *p++ = '\n';
    text.append(buf, p);
  }
  if (!out.write(text.data(), text.size(), error) || !out.finish(error))
    return fail(out_name, error);
  return 0;
}

// CLI11 writes the parsed values through references into the members, so the object must keep its
// address from construction until run().
class Spectrum final : public Command {
 public:
  explicit Spectrum(CLI::App& sub) {
    sub.add_option("FILE", file_, "results database")->required();
    add_selection(sub, sel_);
    // The window's own --every is left out: here --every thins the printed lines, after the
    // calculation has used all rows read.
    window_options_ = add_window(sub, window_, false);
    sub.add_option("--every", every_, "every N-th line")->check(kCount);
    sub.add_option("-o,--output", out_, "output file (default: standard output)");
    sub.footer(kSelectionHelp);
  }
  // settle_window notes in window_ which bounds were given, which run() needs, so check() has to
  // come first.
  std::string check() override {
    if (std::string why = settle_window(window_options_, window_); !why.empty()) return why;
    if (out_.empty()) return "-o needs a file name";
    return {};
  }
  std::vector<std::string> inputs() const override { return {file_}; }
  int run() override { return spectrum(file_, sel_, window_, every_, out_); }

 private:
  std::string file_, out_ = "-";
  reader::Selection sel_;
  reader::Window window_;
  WindowOptions window_options_;
  std::int64_t every_ = 1;
};

}  // namespace

std::unique_ptr<Command> add_spectrum(CLI::App& sub) { return std::make_unique<Spectrum>(sub); }

}  // namespace keldar::dyn
