// The reader: selections and windows as values, the kinds of its
// failures, reads into caller buffers sized exactly, and databases open
// at once and read on threads of their own.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/context.h"
#include "platform/interrupt.h"
#include "platform/units.h"
#include "reader/reader.h"
#include "reader/stats.h"
#include "support/capture.h"
#include "support/scratch.h"
#include "tools/dynbuild/dynbuild.h"

namespace keldar {
namespace {

using reader::Database;
using reader::Failure;
using reader::FailureKind;
using reader::Window;
using testsupport::ScratchTest;

// Selections of lists, numbers, names and patterns.
reader::Selection sel(std::vector<std::string> lists, std::vector<std::int64_t> numbers = {},
                      std::vector<std::string> names = {}, std::vector<std::string> patterns = {}) {
  reader::Selection s;
  s.lists = std::move(lists);
  s.numbers = std::move(numbers);
  s.names = std::move(names);
  s.patterns = std::move(patterns);
  return s;
}

TEST(Selection, IsTheUnionInFileOrder) {
  const std::vector<std::string> names = {"Node 12 dx", "Node 12 dy", "Node 13 dx",
                                          "Mast",       "Node 12 rz", "Deck [1]"};
  struct Case {
    reader::Selection selection;
    std::vector<std::int32_t> want;
  } cases[] = {
      {sel({}), {1, 2, 3, 4, 5, 6}},
      {sel({"1,3-5"}), {1, 3, 4, 5}},
      {sel({"5", "2-3", "3"}), {2, 3, 5}},
      {sel({}, {}, {}, {"Node 12 *"}), {1, 2, 5}},
      {sel({"6"}, {}, {}, {"*dx", "M?st"}), {1, 3, 4, 6}},
      {sel({}, {}, {}, {"[DM]*"}), {4, 6}},
      {sel({}, {6, 2, 2}), {2, 6}},
      // A name is taken as it is: its brackets are no pattern.
      {sel({}, {}, {"Deck [1]", "Node 12"}), {6}},
      {sel({}, {}, {}, {"Deck [1]"}), {}},
  };
  for (const Case& c : cases) {
    std::vector<std::int32_t> got;
    Failure f;
    const bool ok = reader::resolve_selection(c.selection, names, got, f);
    EXPECT_EQ(ok, !c.want.empty()) << f.text;
    EXPECT_EQ(got, c.want);
  }
  struct Bad {
    reader::Selection selection;
    std::string text;
  } bad[] = {
      {sel({"0"}), "-r 0: the database has results 1 to 6"},
      {sel({"2-9"}), "-r 2-9: the database has results 1 to 6"},
      {sel({"1,"}), "-r 1,: not a list of result numbers and ranges (1,3-5)"},
      {sel({"3-2"}), "-r 3-2: not a list of result numbers and ranges (1,3-5)"},
      {sel({"a"}), "-r a: not a list of result numbers and ranges (1,3-5)"},
      {sel({"-1"}), "-r -1: not a list of result numbers and ranges (1,3-5)"},
      {sel({""}), "-r : not a list of result numbers and ranges (1,3-5)"},
      {sel({}, {7}), "no result 7: the database has results 1 to 6"},
      {sel({}, {0}), "no result 0: the database has results 1 to 6"},
      {sel({}, {}, {"Nod"}), "the selection is empty"},
      {sel({}, {}, {}, {"zz*"}), "the selection is empty"},
  };
  for (const Bad& b : bad) {
    std::vector<std::int32_t> got;
    Failure f;
    EXPECT_FALSE(reader::resolve_selection(b.selection, names, got, f));
    EXPECT_EQ(f.kind, FailureKind::Usage);
    EXPECT_EQ(f.text, b.text);
  }
}

TEST(Window, TextsOfWhatCannotBe) {
  std::string why;
  double t = 0;
  EXPECT_TRUE(reader::parse_time("-1.5e-3", t, why));
  EXPECT_EQ(t, -1.5e-3);
  for (const char* text : {"nan", "inf", "-inf", "", "1x", "1e999"}) {
    EXPECT_FALSE(reader::parse_time(text, t, why)) << text;
    EXPECT_EQ(why, std::string("must be a finite time, not ") + text);
  }
  std::int64_t n = 0;
  EXPECT_TRUE(reader::parse_count("12", n, why));
  EXPECT_EQ(n, 12);
  for (const char* text : {"0", "-3", "1.5", "", "9999999999999999999999"}) {
    EXPECT_FALSE(reader::parse_count(text, n, why)) << text;
    EXPECT_EQ(why, std::string("must be a whole number of at least 1, not ") + text);
  }
  Failure f;
  Window w;
  w.has_from = w.has_to = true;
  w.from = 2;
  w.to = 1.5;
  EXPECT_FALSE(reader::check_window(w, "--from 2", "--to 1.5", f));
  EXPECT_EQ(f.kind, FailureKind::Usage);
  EXPECT_EQ(f.text, "--from 2 lies after --to 1.5");
  w.to = 2;
  EXPECT_TRUE(reader::check_window(w, "", "", f));
  w.every = 0;
  EXPECT_FALSE(reader::check_window(w, "", "", f));
  EXPECT_EQ(f.text, "every must be at least 1, not 0");
  EXPECT_EQ(reader::no_rows(Window{}).text, "the database holds no steps");
  EXPECT_EQ(reader::no_rows(w).text, "no step lies in the time window");
}

class Reader : public ScratchTest {
 protected:
  std::string write(const std::string& name, const dynbuild::Options& o) {
    std::string error;
    EXPECT_TRUE(dynbuild::write_database(scratch.file(name), o, error)) << error;
    return scratch.file(name);
  }
  static dynbuild::Options shape(std::int32_t results, std::int64_t steps, std::int32_t pack) {
    dynbuild::Options o;
    o.results = results;
    o.steps = steps;
    o.pack = pack;
    return o;
  }
};

// A database that is the process's standard output or error is refused:
// whatever the process writes there would change it. Tried in a child,
// whose streams are the database.
TEST_F(Reader, AStandardStreamThatIsTheDatabaseIsRefused) {
  const std::string path = write("s.dyn", shape(2, 20, 0));
  for (const int stream : {1, 2}) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
      if (fd < 0 || ::dup2(fd, stream) < 0) ::_exit(3);
      Database db;
      Failure f;
      const bool refused = !db.open(path, f) && f.kind == FailureKind::Refused &&
                           f.text == (stream == 1 ? "standard output is the database"
                                                  : "standard error is the database");
      ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << stream;
  }
}

// A database that fails, and what the reader says: kind, code and text.
TEST_F(Reader, EachFailureHasItsKind) {
  testsupport::write_file(scratch.file("junk.dyn"), std::string(4096, 'x'));
  const std::string folder(200, 'd'), deep = folder + "/" + std::string(60, 'f') + ".dyn";
  std::filesystem::create_directory(scratch.file(folder));
  testsupport::write_file(scratch.file(deep), "a file of its own");
  dynbuild::Options gap = shape(3, 40, 8);
  gap.drop_steps = {3};
  write("gap.dyn", gap);
  dynbuild::Options large = shape(3, 40, 8);
  large.params = {{"nDRpack", 600'000'000}};
  write("large.dyn", large);
  dynbuild::Options nompk = shape(3, 40, 8);
  nompk.omit = {"MPKELD"};
  write("nompk.dyn", nompk);
  dynbuild::Options short_pack = shape(3, 40, 8);
  short_pack.keldar_len = 20;
  write("short.dyn", short_pack);
  struct Case {
    std::string file;
    FailureKind kind;
    std::int32_t code;
    std::string routine, text;
  } cases[] = {
      {"none.dyn", FailureKind::Missing, 0, "", "No such file or directory"},
      {".", FailureKind::Refused, 0, "", "is a directory"},
      {deep, FailureKind::Refused, 0, "", "file name longer than 255 characters"},
      {"junk.dyn", FailureKind::NotADatabase, 1020, "RFIOLD",
       "File is not a PERLOX file (code 1020)"},
      {"nompk.dyn", FailureKind::Damaged, 0, "ARGTIP",
       "cannot be opened as a results database: Array not allocated : MPKELD"},
      {"gap.dyn", FailureKind::Damaged, 1048, "RFFNFP",
       "step 3 cannot be read: Attempt to read a non-allocated array (code 1048)"},
      {"short.dyn", FailureKind::Damaged, 0, "Keldar20",
       "step 1 cannot be read: ARRAY KELDAR TOO SHORT FOR STEP 1"},
      {"large.dyn", FailureKind::TooLarge, 0, "Keldar20",
       "cannot be opened as a results database: RESULT SET TOO LARGE, WORDS: 2400000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.substr(0, 20));
    Database db;
    Failure f;
    std::vector<float> t(64), v(64 * 3);
    std::int64_t rows = 0;
    const bool opened = db.open(c.file, f);
    EXPECT_FALSE(opened && db.read_into({1, 2, 3}, Window{}, 64, t.data(), v.data(), rows, f));
    EXPECT_EQ(f.kind, c.kind) << reader::kind_name(f.kind) << ": " << f.text;
    EXPECT_EQ(f.code, c.code);
    EXPECT_EQ(f.routine, c.routine);
    if (!c.text.empty()) {
      EXPECT_EQ(f.text, c.text);
    }
  }
  // A database never opened, or closed, refuses every call.
  Database db;
  Failure f;
  reader::Summary summary;
  EXPECT_FALSE(db.summary(summary, f));
  EXPECT_EQ(f.kind, FailureKind::Usage);
  EXPECT_EQ(f.text, "the database is closed");
}

// The values a generated database holds: row i's time, then result r's
// value at index r.
std::vector<float> stored(const dynbuild::Options& o, std::int64_t i) {
  std::vector<float> e(static_cast<std::size_t>(o.results) + 1);
  dynbuild::Signals(o).entry(i, e.data());
  return e;
}

// The rows of a window are known before the buffers are made, a whole
// read needs no extra pass for that, and the buffers hold the stored
// values of the selection in its order.
TEST_F(Reader, ReadsIntoBuffersOfTheExactSize) {
  const dynbuild::Options o = shape(6, 1000, 64);
  const std::string path = write("b.dyn", o);
  Database db;
  Failure f;
  ASSERT_TRUE(db.open(path, f)) << f.text;
  EXPECT_EQ(db.row_capacity(Window{}), 1000);  // the file's bound, before any read
  const std::vector<std::int32_t> sel = {5, 2};
  Window w;
  w.has_from = w.has_to = true;
  w.from = stored(o, 100)[0];
  w.to = stored(o, 199)[0];
  w.every = 7;
  std::int64_t rows = 0;
  ASSERT_TRUE(db.count_rows(w, rows, f)) << f.text;
  ASSERT_EQ(rows, 15);  // rows 100, 107, ..., 198
  EXPECT_EQ(db.row_capacity(w), 15);
  std::vector<float> t(15), v(30);
  std::int64_t got = 0;
  ASSERT_TRUE(db.read_into(sel, w, rows, t.data(), v.data(), got, f)) << f.text;
  ASSERT_EQ(got, 15);
  for (std::int64_t i = 0; i < got; ++i) {
    const std::vector<float> e = stored(o, 100 + 7 * i);
    EXPECT_EQ(std::memcmp(&t[i], &e[0], 4), 0) << i;
    EXPECT_EQ(std::memcmp(&v[2 * i], &e[5], 4), 0) << i;
    EXPECT_EQ(std::memcmp(&v[2 * i + 1], &e[2], 4), 0) << i;
  }
  // Buffers too small are a failure, not an overrun.
  EXPECT_FALSE(db.read_into(sel, w, 14, t.data(), v.data(), got, f));
  EXPECT_EQ(f.kind, FailureKind::TooLarge);

  // A whole read into buffers of the file's bound keeps the times: every
  // window's rows are then known without reading.
  Database whole;
  ASSERT_TRUE(whole.open(path, f));
  std::vector<float> all_t(1000), all_v(1000);
  ASSERT_TRUE(whole.read_into({1}, Window{}, whole.row_capacity(Window{}), all_t.data(),
                              all_v.data(), got, f));
  EXPECT_EQ(got, 1000);
  EXPECT_EQ(whole.row_capacity(w), 15);
}

// A sink runs in the context of the caller, where its outputs are; the
// reading runs in the database's.
TEST_F(Reader, ASinkRunsInTheCallersContext) {
  const std::string path = write("c.dyn", shape(2, 300, 10));
  struct Where final : reader::RowSink {
    plat::Context* seen = nullptr;
    std::int64_t n = 0;
    bool rows(const reader::RowBlock& b, Failure&) override {
      seen = &plat::current_context();
      n += b.n;
      return true;
    }
  } sink;
  Database db;
  Failure f;
  ASSERT_TRUE(db.open(path, f));
  plat::Context mine;
  plat::ContextScope in(mine);
  ASSERT_TRUE(db.read({2}, Window{}, 64, sink, f)) << f.text;
  EXPECT_EQ(sink.n, 300);
  EXPECT_EQ(sink.seen, &mine);
  EXPECT_FALSE(plat::unit_is_open(22));
}

// An interruption ends the call of the reader that meets it, with the
// platform's line on standard error, and leaves the process alone; the
// database is closed.
TEST_F(Reader, AnInterruptionEndsTheCall) {
  const std::string path = write("i.dyn", shape(2, 300, 10));
  Database db;
  Failure f;
  reader::Options options;
  options.program_name = "reading";
  ASSERT_TRUE(db.open(path, f, options));
  testsupport::ConsoleScript console;
  plat::note_interrupt(SIGTERM);
  std::int64_t rows = 0;
  EXPECT_FALSE(db.count_rows(Window{}, rows, f));
  plat::clear_interrupt();
  EXPECT_EQ(f.kind, FailureKind::Interrupted);
  EXPECT_EQ(f.code, SIGTERM);
  EXPECT_EQ(console.err(), "reading: interrupted by SIGTERM\n");
  EXPECT_FALSE(db.is_open());
  ASSERT_TRUE(db.open(path, f, options)) << f.text;
  ASSERT_TRUE(db.count_rows(Window{}, rows, f)) << f.text;
  EXPECT_EQ(rows, 300);
}

// Two databases unlike each other (packs and single entries, even and
// uneven steps, other counts) read on two threads at once, several times
// over, give what each gives alone; the statistics too.
TEST_F(Reader, TwoDatabasesOnTwoThreadsReadAsOnOne) {
  dynbuild::Options a = shape(7, 4000, 250);
  a.seed = 3;
  dynbuild::Options b = shape(11, 1500, 0);
  b.uneven = true;
  b.seed = 9;
  const std::string paths[2] = {write("a.dyn", a), write("b.dyn", b)};
  struct Reading {
    std::string failed;
    std::vector<float> t, v;
    std::vector<reader::ResultStats> stats;
    bool operator==(const Reading& o) const {
      if (failed != o.failed || t.size() != o.t.size() || v.size() != o.v.size() ||
          stats.size() != o.stats.size())
        return false;
      for (std::size_t j = 0; j < stats.size(); ++j)
        if (stats[j].mean != o.stats[j].mean || stats[j].t_max != o.stats[j].t_max) return false;
      return std::memcmp(t.data(), o.t.data(), t.size() * 4) == 0 &&
             std::memcmp(v.data(), o.v.data(), v.size() * 4) == 0;
    }
  };
  const auto read = [](const std::string& path) {
    Reading r;
    Database db;
    Failure f;
    std::vector<std::int32_t> all;
    std::int64_t rows = 0, got = 0;
    if (!db.open(path, f) || !db.select({}, all, f) || !db.count_rows(Window{}, rows, f)) {
      r.failed = f.text;
      return r;
    }
    r.t.resize(static_cast<std::size_t>(rows));
    r.v.resize(static_cast<std::size_t>(rows) * all.size());
    if (!db.read_into(all, Window{}, rows, r.t.data(), r.v.data(), got, f) ||
        !reader::stats(db, all, Window{}, r.stats, f))
      r.failed = f.text;
    return r;
  };
  const Reading alone[2] = {read(paths[0]), read(paths[1])};
  ASSERT_EQ(alone[0].failed, "");
  ASSERT_EQ(alone[1].failed, "");
  ASSERT_EQ(alone[0].v.size(), 7u * 4000u);
  ASSERT_EQ(alone[1].v.size(), 11u * 1500u);

  constexpr int kRounds = 3;
  std::vector<Reading> got[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i)
    threads[i] = std::thread([&, i] {
      for (int k = 0; k < kRounds; ++k) got[i].push_back(read(paths[i]));
    });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(got[i].size(), static_cast<std::size_t>(kRounds));
    for (int k = 0; k < kRounds; ++k)
      EXPECT_TRUE(got[i][k] == alone[i])
          << "database " << i << ", round " << k << ": " << got[i][k].failed;
  }
  // Nothing of the readers is left in the default context.
  EXPECT_FALSE(plat::unit_is_open(22));
  EXPECT_EQ(plat::kept_messages(), "");
}

}  // namespace
}  // namespace keldar
