/*
 * Wraps the dispatcher KELDAR2 in a gtest fixture, so that a test can arm failing calls, run an
 * operation and compare its flag, console text, files and arrays. The environment in force is
 * failing_, which wraps console_, and the dispatcher helpers all work on the one work array w_. A
 * print or an export needs the order of open_sample first: clean up, take a fresh work array, open
 * the database, set the mode. The chain functions then match the console text against the expected
 * failure texts.
 */
#include "faults/fault_fixture.h"

#include <filesystem>
#include <vector>

#include "dms/dms.h"
#include "platform/interrupt.h"
#include "platform/units.h"
#include "raf/raf.h"
#include "resultsdb/access.h"
#include "tools/dynbuild/dynbuild.h"
#include "tsfile/tsfile.h"

namespace keldar::faults {

// console_ is declared before failing_ and so is already built when failing_ wraps it. An ASSERT
// that fails in a helper returns from that helper only, so the constructor still goes on to the
// next call.
FaultFixture::FaultFixture() : failing_(console_) {
  console_.set_now(plat::DateTime{2011, 5, 26, 9, 30, 15});
  plat::set_env(&failing_);
  write_sample();
  fresh_work_array();
}

FaultFixture::~FaultFixture() {
  failing_.reset();
  std::int32_t e = 0;
  raf::RAFCLS(drv::kUnitDatabase, e);
  plat::unit_close_all();
  tsf::TSFRST();
  plat::release_work_array(w_);
  // failing_ is destroyed before console_, so the environment must stop pointing at it here.
  plat::set_env(&console_);
}

void FaultFixture::write_sample(const std::string& prefix, std::int64_t steps, std::int32_t pack) {
  clean_up();
  dynbuild::Options o;
  o.results = 3;
  o.steps = steps;
  o.pack = pack;
  o.seed = 11;
  std::string error;
  ASSERT_TRUE(dynbuild::write_database(prefix + ".dyn", o, error)) << error;
}

void FaultFixture::write_sample_as(const dynbuild::Options& o) {
  clean_up();  // the results file may still be connected
  std::string error;
  ASSERT_TRUE(dynbuild::write_database("sample.dyn", o, error)) << error;
}

void FaultFixture::fresh_work_array(std::int64_t words) {
  // The first call, from the constructor, gets here with w_ only value-initialised.
  plat::release_work_array(w_);
  ASSERT_TRUE(plat::reserve_work_array(words, w_));
}

void FaultFixture::clean_up() {
  // Disarm before closing, or an armed failure could strike the calls below.
  failing_.reset();
  plat::clear_interrupt();
  // An operation that stopped the program never ended its group.
  plat::end_output_group();
  std::int32_t e = 0;
  raf::RAFCLS(drv::kUnitDatabase, e);
  plat::unit_close_all();
  tsf::TSFRST();
  std::error_code ec;
  // Names are collected first, since removing entries during the walk leaves it unspecified what
  // the iterator still visits.
  std::vector<std::filesystem::path> doomed;
  for (const auto& entry : std::filesystem::directory_iterator(scratch_.path(), ec)) {
    // Keeps every .dyn entry, not just the current sample, so a test can have several databases
    // side by side.
    if (entry.path().extension() == ".dyn") continue;
    doomed.push_back(entry.path());
  }
  // remove_all does not follow symbolic links, so an output name linked to a device loses only the
  // link.
  for (const auto& p : doomed) std::filesystem::remove_all(p, ec);
}

void FaultFixture::open_sample() {
  clean_up();
  fresh_work_array();
  ASSERT_EQ(open_db(), 0);
  ASSERT_EQ(set_mode(), 0);
  // Cleared last, so that a later comparison sees only the text of the operation under test. If an
  // ASSERT above fails, the messages stay.
  clear_console();
}

std::int32_t FaultFixture::open_db(std::string_view prefix) {
  std::int32_t ierr = 0;
  drv::KELDAR2(w_, prefix, drv::kOpOpen, drv::Ipar{1, 0, 0, 0}, drv::kUnitDatabase,
               plat::kConsoleOut, ierr);
  return ierr;
}

std::int32_t FaultFixture::set_mode() {
  std::int32_t ierr = 0;
  drv::KELDAR2(w_, "IKELDMOD", drv::kOpSetParameter, drv::Ipar{1, 0, 0, 0}, drv::kUnitDatabase,
               plat::kConsoleOut, ierr);
  return ierr;
}

std::int32_t FaultFixture::print(std::int32_t mode, std::int32_t result, std::string_view name,
                                 std::int32_t lu) {
  std::int32_t ierr = 0;
  // The result goes before the mode here, the reverse of the parameters: print(2) passes {1, 2, 0,
  // 1}.
  drv::KELDAR2(w_, name, drv::kOpPrint, drv::Ipar{result, mode, 0, 1}, drv::kUnitDatabase, lu,
               ierr);
  return ierr;
}

std::int32_t FaultFixture::export_as(std::int32_t format, std::string_view prefix,
                                     std::int32_t lu) {
  std::int32_t ierr = 0;
  drv::KELDAR2(w_, prefix, drv::kOpExport, drv::Ipar{format, 0, 0, 0}, drv::kUnitDatabase, lu,
               ierr);
  return ierr;
}

std::vector<std::int32_t> FaultFixture::array(std::string_view name) {
  std::int32_t e = 0;
  const std::int32_t ip = rdb::ARGTIP(w_, name, 0, e);
  if (e != 0) return {};
  const std::int64_t d = dms::DMSINF(w_, name, 1);
  const std::int64_t s = dms::DMSINF(w_, name, 2);
  // The length is the product of both values, so d = 40 and s = 2 give 80 words. The range is
  // checked before sub takes the view.
  if (d < 0 || s < 1 || !w_.iwa().contains(ip, d * s)) return {};
  std::vector<std::int32_t> out(static_cast<std::size_t>(d * s));
  const plat::IVec v = w_.iwa().sub(ip, d * s);
  // The view counts from 1 and the vector from 0. The words are copied, so the result outlives the
  // next fresh_work_array.
  for (std::int64_t k = 1; k <= d * s; ++k) out[static_cast<std::size_t>(k - 1)] = v(k);
  return out;
}

Files FaultFixture::files() const {
  Files out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(scratch_.path(), ec)) {
    if (entry.path().extension() == ".dyn") continue;
    out[entry.path().filename().string()] = testsupport::read_file(entry.path().string());
  }
  return out;
}

const std::vector<Chain>& opening_chains() {
  static const std::vector<Chain> chains = {
      {"*** Error return from RAFOLD", "*** ERROR IN INIRAF ***", kDispatcherFailed},
      {"*** ERROR IN GTARAF ***", "*** ERROR IN ARINI1 ***", "*** ERROR IN INIDMS ***",
       kDispatcherFailed},
      {"*** ERROR IN ARRECL ***", kDispatcherFailed},
      {"*** ERROR IN ARREC1 ***", "*** ERROR IN Keldar20   ***", kDispatcherFailed},
  };
  return chains;
}

namespace {

std::string shown(const Chain& chain) {
  std::string out;
  for (std::string_view part : chain) out += "\n  " + std::string(part);
  return out;
}

// Empty when the console holds the chain as ends_with_failure_chain says,
// otherwise what is wrong.
std::string chain_mismatch(const std::string& console, const Chain& chain) {
  // Also protects chain.back() below, which needs at least one part.
  if (chain.empty()) return "no chain named";
  const std::size_t last = console.find_last_not_of(" \n");
  const std::string_view text(console.data(), last == std::string::npos ? 0 : last + 1);
  std::size_t from = 0;
  for (std::size_t k = 0; k < chain.size(); ++k) {
    const std::size_t at = text.find(chain[k], from);
    if (at == std::string_view::npos) {
      return "\"" + std::string(chain[k]) + "\" is missing" +
             (k > 0 ? " after \"" + std::string(chain[k - 1]) + "\"" : std::string());
    }
    // Searching on from the end of the match keeps the parts in order and without overlap.
    from = at + chain[k].size();
  }
  const std::string_view end = chain.back();
  if (from != text.size()) return "the text does not end with \"" + std::string(end) + "\"";
  // Catches a copy of the last part ahead of the chain. With the text "X A X" and the chain A, X,
  // the loop ends at 5, the text size, but the first X is at 0 and not at 5 - 1 = 4.
  if (text.find(end) != text.size() - end.size())
    return "\"" + std::string(end) + "\" is there more than once";
  return {};
}

}  // namespace

// With the key "removed: ", the text "removed: a, b; c" gives "a" and "b". A missing key gives no
// names, while a key with nothing after it gives one empty name.
std::vector<std::string> names_after(const std::string& text, const std::string& key) {
  std::vector<std::string> names;
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return names;
  std::string rest = text.substr(at + key.size());
  rest = rest.substr(0, rest.find_first_of(";\n"));
  for (std::size_t start = 0; start <= rest.size();) {
    const std::size_t comma = rest.find(", ", start);
    // Without a further comma the count is huge, and substr cuts it to the rest of the string.
    names.push_back(rest.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 2;
  }
  return names;
}

::testing::AssertionResult ends_with_failure_chain(const std::string& console, const Chain& chain) {
  const std::string wrong = chain_mismatch(console, chain);
  if (wrong.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the console does not end with the chain" << shown(chain) << "\n"
         << wrong << ":\n"
         << console;
}

::testing::AssertionResult ends_with_failure_chain(const std::string& console,
                                                   const std::vector<Chain>& chains) {
  for (const Chain& chain : chains)
    if (chain_mismatch(console, chain).empty()) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << "the console ends with none of the chains";
  // Each chain is listed with its own mismatch, since any of them could have been the expected
  // one.
  for (const Chain& chain : chains)
    failure << shown(chain) << "\n  (" << chain_mismatch(console, chain) << ")";
  return failure << "\n" << console;
}

}  // namespace keldar::faults
