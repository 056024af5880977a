// What a run of the program costs in memory on small crafted databases:
// sizes declared inside a file never decide how much memory is touched.
// Each case opens a database of less than 1 MB in a work array of 2000
// million words and measures the peak resident set of the child process.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/session.h"
#include "support/dyn_image.h"
#include "support/scratch.h"

namespace keldar::e2e {
namespace {

using testsupport::data_offset;
using testsupport::entry_offset;
using testsupport::read_file;
using testsupport::set_word_at;
using testsupport::word_at;
using testsupport::write_file;

constexpr long kLimitKb = 64 * 1024;

struct Measured {
  int status = -1;
  long max_rss_kb = 0;
  std::string out;
};

// Runs keldar with one argument in `dir`, `input` on standard input and
// standard output kept, and waits for it with its resource usage.
Measured run_measured(const std::string& dir, const std::string& arg, const std::string& input) {
  const std::string in = dir + "/.stdin", out = dir + "/.stdout";
  write_file(in, input);
  const std::string exe = program("keldar");
  Measured m;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fi = ::open(in.c_str(), O_RDONLY);
    const int fo = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fe = ::open("/dev/null", O_WRONLY);
    if (fi < 0 || fo < 0 || fe < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::dup2(fi, 0);
    ::dup2(fo, 1);
    ::dup2(fe, 2);
    std::vector<char> a0(exe.begin(), exe.end()), a1(arg.begin(), arg.end());
    a0.push_back('\0');
    a1.push_back('\0');
    char* argv[] = {a0.data(), a1.data(), nullptr};
    ::execv(exe.c_str(), argv);
    ::_exit(127);
  }
  int raw = 0;
  struct rusage ru {};
  if (pid < 0 || ::wait4(pid, &raw, 0, &ru) != pid) return m;
  m.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  m.max_rss_kb = ru.ru_maxrss;
  m.out = read_file(out);
  return m;
}

class Memory : public testsupport::ScratchTest {
 protected:
  std::string made(const std::string& name, const std::string& args) {
    make_database(scratch.path(), "-q -o " + name + " " + args);
    return read_file(scratch.file(name));
  }
  void put(const std::string& name, const std::string& img) {
    ASSERT_LT(img.size(), 1000000u) << name;
    write_file(scratch.file(name), img);
  }
};

TEST_F(Memory, SmallFilesStayBelowTheLimitWhateverTheyDeclare) {
  constexpr std::int32_t kClaim = 1000000000;
  // Key records: the header and the MFP claim 10**9 words.
  std::string names = made("names.dyn", "--results 4 --steps 20");
  set_word_at(names, data_offset(names, 101, 8), kClaim / 10);
  set_word_at(names, entry_offset(102, 2), kClaim);
  set_word_at(names, entry_offset(103, 2), kClaim / 5);
  put("names.dyn", names);

  // The packs: the key record and the MFP of every step claim 10**9 words.
  std::string packs = made("packs.dyn", "--results 4 --steps 20");
  const std::int32_t a = word_at(packs, data_offset(packs, 101, 4));
  set_word_at(packs, data_offset(packs, 102, 10 * 16 + 3), kClaim);  // KELDAR, entry 17
  for (std::int64_t i = 100 + a + 1; i <= 100 + a + 20; ++i)
    set_word_at(packs, entry_offset(i, 2), kClaim);
  put("packs.dyn", packs);

  // 30000 results and one row, in a table booked for 50000 rows.
  put("wide.dyn", made("wide.dyn",
                       "--results 30000 --steps 1 --pack 1 --ncol 1"
                       " --param nDRStep=50000"));

  // 200 steps of 50 rows of 2000 results whose MFP entries all point to
  // the one pack stored.
  std::string drops;
  for (int s = 2; s <= 200; ++s) drops += " --drop-step " + std::to_string(s);
  std::string shared = made("shared.dyn",
                            "--results 2000 --steps 10000 --pack 50 --ncol 1"
                            " --param nDRStep=500000" +
                                drops);
  const std::int32_t b = word_at(shared, data_offset(shared, 101, 4));
  for (std::int64_t i = 100 + b + 2; i <= 100 + b + 200; ++i)
    for (int w = 0; w < 4; ++w)
      set_word_at(shared, entry_offset(i, w), word_at(shared, entry_offset(100 + b + 1, w)));
  put("shared.dyn", shared);

  struct Case {
    const char* prefix;
    int status;
    const char* text;  // in the console output
  };
  const Case cases[] = {
      {"names", 1, "*** ERROR IN GTARAF ***\n*** ERROR IN ARINI1 ***\n"},
      {"packs", 1, "*** ERROR IN ARRECL ***\nOccured during recall  of: KELDAR\n"},
      {"wide", 0, " 30000 :  N"},
      {"shared", 1, "      ARRAY KELDAR IS NOT STORED PER STEP\n"},
  };
  for (const Case& c : cases) {
    const Measured m = run_measured(scratch.path(), "2000", std::string(c.prefix) + "\n0\n");
    EXPECT_EQ(m.status, c.status) << c.prefix;
    EXPECT_NE(m.out.find(c.text), std::string::npos) << c.prefix << "\n" << m.out.substr(0, 4000);
    EXPECT_LT(m.max_rss_kb, kLimitKb) << c.prefix;
  }
}

}  // namespace
}  // namespace keldar::e2e
