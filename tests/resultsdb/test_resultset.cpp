// Result set loading: databases from the generator, opened and loaded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/workarray.h"
#include "raf/inspect.h"
#include "raf/raf.h"
#include "rdb2_open.h"
#include "resultsdb/access.h"
#include "resultsdb/booking.h"
#include "resultsdb/opening.h"
#include "resultsdb/params.h"
#include "resultsdb/resultset.h"
#include "support/capture.h"
#include "support/dyn_image.h"
#include "support/scratch.h"
#include "support/work.h"
#include "tools/dynbuild/dynbuild.h"

namespace {

using keldar::dynbuild::MstruForm;
using keldar::dynbuild::Options;
using keldar::dynbuild::Signals;
using keldar::testsupport::data_offset;
using keldar::testsupport::entry_offset;
using keldar::testsupport::set_word_at;
using keldar::testsupport::UnitCapture;
using keldar::testsupport::word_at;
using keldar::testsupport::Work;

constexpr int kLu = 64;

std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// A database opened and loaded as the program does it, in a work array of
// its own, with the message unit captured from before the opening on.
struct Loaded {
  explicit Loaded(const std::string& path, std::int64_t words = 2'000'000) : work(words) {
    rdb2test::open_and_load(work.w, path, kLu, ierr);
  }
  Work work;
  UnitCapture out{kLu};
  std::int32_t ierr = 0;
};

// Options of the generator: results, entries in all and entries per pack,
// then any further changes.
Options db(std::int32_t results, std::int64_t steps, std::int32_t pack,
           const std::function<void(Options&)>& more = {}) {
  Options o;
  o.results = results;
  o.steps = steps;
  o.pack = pack;
  if (more) more(o);
  return o;
}

class ResultSet : public keldar::testsupport::ScratchTest {
 protected:
  std::string write(const Options& o, const std::string& name = "db.dyn") {
    std::string path = scratch.file(name);
    std::string error;
    EXPECT_TRUE(keldar::dynbuild::write_database(path, o, error)) << error;
    return path;
  }
  std::int32_t param(keldar::plat::WorkArray& w, const char* name) {
    std::int32_t ierr = 0;
    auto m = rdb2test::mstru_view(w, kLu, ierr);
    std::int32_t v = keldar::rdb::GTSTRU(m, name, kLu, ierr);
    EXPECT_EQ(ierr, 0);
    return v;
  }
  // Compares "ALL_TS" (columns `rows` words apart) with the generator's
  // entries `entries` (0-based), in order.
  void expect_table(keldar::plat::WorkArray& w, const Options& o,
                    const std::vector<std::int64_t>& entries) {
    std::int32_t ierr = 0;
    const std::int32_t q = keldar::rdb::ARGTIP(w, "ALL_TS", kLu, ierr);
    ASSERT_EQ(ierr, 0);
    const std::int64_t rows = param(w, "nDRStep ");
    ASSERT_EQ(rows, static_cast<std::int64_t>(entries.size()));
    Signals sig(o);
    std::vector<float> e(o.results + 1);
    auto rwa = w.rwa();
    for (std::int64_t r = 0; r < rows; ++r) {
      sig.entry(entries[r], e.data());
      for (std::int32_t k = 0; k <= o.results; ++k)
        ASSERT_EQ(bits(rwa(q + k * rows + r)), bits(e[k])) << "row " << r + 1 << " column " << k;
    }
  }
  // The entries the loading takes: per pack the first, then up to the
  // first time below 1.0E-10, at most ns in all.
  std::vector<std::int64_t> expected_entries(const Options& o, std::int64_t ns) {
    Signals sig(o);
    std::vector<std::int64_t> out;
    const std::int64_t np = o.pack > 0 ? o.pack : 1;
    const std::int64_t packs = o.pack > 0 ? (o.steps + np - 1) / np : o.steps;
    for (std::int64_t s = 0; s < packs; ++s)
      for (std::int64_t e = 0; e < np; ++e) {
        const std::int64_t i = s * np + e;
        const float t = i < o.steps ? static_cast<float>(sig.time(i)) : 0.0f;
        if (e > 0 && !(t >= 1.0e-10f)) break;
        if (static_cast<std::int64_t>(out.size()) == ns) break;
        out.push_back(i);
      }
    return out;
  }
};

// Databases that load: the table holds, row by row, the entries the
// loading takes (per pack the first, then up to the first time below
// 1.0E-10, at most nDRStep rows).
TEST_F(ResultSet, LoadsTheEntriesOfEachLayout) {
  const std::vector<std::int64_t> first_ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<std::int64_t> all_5003(5003);
  for (std::int64_t i = 0; i < 5003; ++i) all_5003[i] = i;
  struct Case {
    const char* what;
    Options o;
    std::vector<std::int64_t> entries;
    std::int64_t table_words = -1;  // ARSIZE of "ALL_TS" (-1: not checked)
    std::int32_t stored = -1;       // "LSTSTO" (-1: not checked)
    std::int64_t work_words = 2'000'000;
  };
  const Case cases[] = {
      // The first entry, at time 0, is loaded.
      {"one entry per step", db(2, 3, 0), {0, 1, 2}, 9},
      // Packs of 4, 4 and 2 entries followed by entries of time 0.
      {"packs of four with ten steps", db(3, 10, 4), first_ten, -1, 3},
      {"table full stops copying",
       db(2, 10, 4,
          [](Options& o) {
            o.params = {{"nDRStep", 6}};
          }),
       {0, 1, 2, 3, 4, 5}},
      // More rows than come, fewer than the file could hold: the columns
      // are compacted.
      {"25 rows",
       db(3, 10, 4,
          [](Options& o) {
            o.params = {{"nDRStep", 25}};
          }),
       first_ten, 25 * 4},
      // Far more rows than the file can give: while loading, the columns
      // are laid out for the rows the file can give.
      {"400000 rows",
       db(3, 10, 4,
          [](Options& o) {
            o.params = {{"nDRStep", 400000}};
          }),
       first_ten, 400000 * 4},
      // Times -0.05 .. 0.06: the first two packs end early.
      {"times below the limit end a pack",
       db(2, 12, 4, [](Options& o) { o.t0 = -0.05; }),
       {0, 4, 8, 9, 10, 11}},
      {"a larger database, stored S+PO with a restart array",
       db(50, 5003, 1000,
          [](Options& o) {
            o.uneven = true;
            o.keldar_store = "S+PO";
            o.restart = true;
          }),
       all_5003, -1, -1, 4'000'000},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded r(write(c.o, "load" + std::to_string(n++) + ".dyn"), c.work_words);
    ASSERT_EQ(r.ierr, 0) << r.out.text();
    // "nDRStep" ends as the number of rows loaded.
    EXPECT_EQ(param(r.work.w, "nDRStep "), static_cast<std::int64_t>(c.entries.size()));
    EXPECT_EQ(expected_entries(c.o, static_cast<std::int64_t>(c.entries.size())), c.entries);
    if (c.stored >= 0) {
      EXPECT_EQ(param(r.work.w, "LSTSTO  "), c.stored);
    }
    std::int32_t ierr = 0;
    if (c.table_words >= 0) {
      EXPECT_EQ(keldar::rdb::ARSIZE(r.work.w, "ALL_TS", kLu, ierr), c.table_words);
    }
    expect_table(r.work.w, c.o, c.entries);
    std::int32_t st = 0;
    keldar::raf::RAFCLS(rdb2test::kDbUnit, st);
  }
}

// The time test of an entry after the first is "at least 1.0E-10": a time
// of exactly 1.0E-10 is loaded, the next single-precision number below it
// ends the pack.
TEST_F(ResultSet, TimeOfExactlyTheLimitIsLoaded) {
  const float limit = 1.0e-10f;
  struct Case {
    double dt;  // the time of the second entry of the first pack
    std::vector<std::int64_t> entries;
  } cases[] = {
      {1.0e-10, {0, 1, 2, 3, 4, 5, 6, 7}},
      {static_cast<double>(std::nextafter(limit, 0.0f)), {0, 4, 5, 6, 7}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const Options o = db(2, 8, 4, [&](Options& o) { o.dt = c.dt; });
    ASSERT_EQ(static_cast<float>(Signals(o).time(1)), static_cast<float>(c.dt));
    Loaded r(write(o, "limit" + std::to_string(n++) + ".dyn"));
    ASSERT_EQ(r.ierr, 0) << r.out.text();
    EXPECT_EQ(expected_entries(o, 8), c.entries) << c.dt;
    expect_table(r.work.w, o, c.entries);
  }
  EXPECT_EQ(static_cast<float>(cases[0].dt), limit);
}

TEST_F(ResultSet, NoStoredSteps) {
  for (int pack : {2, 0}) {
    const Options o = db(2, 4, pack, [](Options& o) { o.params = {{"LOADST", 0}}; });
    Loaded r(write(o, "none" + std::to_string(pack) + ".dyn"));
    ASSERT_EQ(r.ierr, 0) << r.out.text();
    EXPECT_EQ(param(r.work.w, "nDRStep "), 0);
    std::int32_t ierr = 0;
    EXPECT_EQ(keldar::rdb::ARSIZE(r.work.w, "ALL_TS", kLu, ierr), pack == 0 ? 0 : 12);
    EXPECT_EQ(r.out.text(), "");
  }
}

// Every stored step is recalled, also after the table is full: a step
// missing on the file fails the loading wherever it lies.
TEST_F(ResultSet, MissingStep) {
  struct Case {
    const char* what;
    std::int32_t ndrstep;  // 0: as written (16)
  } cases[] = {
      {"table filled by the last pack", 0},
      // The recall of step 2 finds the table full; steps 3 and 4 are still
      // recalled.
      {"table full after the first pack", 4},
  };
  int n = 0;
  for (const Case& c : cases) {
    const Options o = db(2, 16, 4, [&](Options& o) {
      o.drop_steps = {3};  // an inner one of four stored steps
      if (c.ndrstep != 0) o.params = {{"nDRStep", c.ndrstep}};
    });
    Loaded r(write(o, "missing" + std::to_string(n++) + ".dyn"));
    EXPECT_EQ(r.ierr, -1) << c.what;
    const std::string t = r.out.text();
    const auto recall = t.find("*** ERROR IN ARREC1 ***\nError During Recallin Array: KELDAR\n");
    const auto banner = t.find("\n  *** ERROR IN Keldar20   ***\n");
    EXPECT_NE(recall, std::string::npos) << c.what << "\n" << t;
    EXPECT_NE(banner, std::string::npos) << c.what << "\n" << t;
    EXPECT_LT(recall, banner) << c.what;
    ASSERT_GE(t.size(), 31u) << c.what;
    EXPECT_EQ(t.substr(t.size() - 31), "\n  *** ERROR IN Keldar20   ***\n") << c.what;
    // "nDRStep" keeps its old value.
    EXPECT_EQ(param(r.work.w, "nDRStep "), c.ndrstep != 0 ? c.ndrstep : 16) << c.what;
  }
}

// Databases the loading refuses, each with its reason between the banner
// and the trailer.
TEST_F(ResultSet, RefusalsNameTheirReason) {
  auto param_set = [](const char* name, std::int32_t value) {
    return db(2, 8, 4, [=](Options& o) { o.params = {{name, value}}; });
  };
  struct Case {
    const char* what;
    Options o;
    std::string detail;
  };
  const Case cases[] = {
      {"nKeldar", param_set("nKeldar", -1), "      ILLEGAL PARAMETER VALUE:nKeldar           -1\n"},
      {"nDRpack", param_set("nDRpack", -4), "      ILLEGAL PARAMETER VALUE:nDRpack           -4\n"},
      {"LOADST", param_set("LOADST", -2), "      ILLEGAL PARAMETER VALUE:LSTSTO            -2\n"},
      {"nDRStep", param_set("nDRStep", -9), "      ILLEGAL PARAMETER VALUE:nDRStep           -9\n"},
      {"nDRStep", param_set("nDRStep", 2147483647),
       "      RESULT SET TOO LARGE, WORDS:" + std::string(10, ' ') +
           "6442450941\n"
           "      WORK ARRAY WORDS           :" +
           std::string(13, ' ') + "2000000\n"},
      // A pack beyond the work array: the recalled KELDAR is too short.
      {"nDRpack", param_set("nDRpack", 1000000),
       "      ARRAY KELDAR TOO SHORT FOR STEP          1\n"
       "      VALUES IN ARRAY        :         12\n"
       "      VALUES REQUIRED        :    3000000\n"},
      // A pack needs 4 * (3 + 1) = 16 values.
      {"short pack", db(3, 8, 4, [](Options& o) { o.keldar_len = 10; }),
       "      ARRAY KELDAR TOO SHORT FOR STEP          1\n"
       "      VALUES IN ARRAY        :         10\n"
       "      VALUES REQUIRED        :         16\n"},
      // The key record of KELDAR made "RE": type code 3, two words per
      // element, real flag 1. The reals on the file are read and widened,
      // so the recall succeeds.
      {"packs of two-word elements",
       db(2, 8, 4,
          [](Options& o) {
            o.damage.tables = [](keldar::dynbuild::Bookkeeping& b) {
              b.key("KELDAR", 1) = 3;
              b.key("KELDAR", 2) = 2;
              b.key("KELDAR", 8) = 1;
            };
          }),
       "      ARRAY KELDAR WITH WORDS PER ELEMENT:          2\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    Loaded r(write(c.o, "bad" + std::to_string(n++) + ".dyn"));
    EXPECT_EQ(r.ierr, -1) << c.what;
    EXPECT_EQ(r.out.text(),
              "\n  *** ERROR IN Keldar20   ***\n" + c.detail + "      LEAVING Keldar20\n\n\n\n")
        << c.what;
  }
}

// A length that the file's array cannot hold, however large the work
// array, is refused as the failed read it is, before the array is booked
// and before any of its memory is touched.
TEST_F(ResultSet, LengthsBeyondTheFileAreRefusedAsFailedReadsBeforeTheBooking) {
  const Options o = db(4, 20, 0);
  const std::string base = keldar::testsupport::read_file(write(o));
  const std::int32_t a = word_at(base, data_offset(base, 101, 4));
  const std::int64_t last_step = 100 + a + o.steps;
  // Key record j (1-based, in array 102) word k.
  auto key_word = [&](std::int64_t j, std::int64_t k) {
    return data_offset(base, 102, 10 * (j - 1) + k);
  };
  constexpr std::int32_t kClaim = 1000000000;
  struct Case {
    const char* what;
    std::function<void(std::string&)> edit;
    const char* name;  // array not booked afterwards
    std::string tail;
  };
  const Case cases[] = {
      {"key records: header and MFP claim 10**9 words",
       [&](std::string& img) {
         set_word_at(img, data_offset(base, 101, 8), kClaim / 10);
         set_word_at(img, entry_offset(102, 2), kClaim);
         set_word_at(img, entry_offset(103, 2), kClaim / 5);
       },
       "MSCRA", "*** ERROR IN GTARAF ***\n*** ERROR IN ARINI1 ***\n*** ERROR IN INIDMS ***\n"},
      {"result names: key record and MFP claim 10**9 words",
       [&](std::string& img) {
         set_word_at(img, key_word(14, 3), kClaim);  // ICKELD
         set_word_at(img, entry_offset(107, 2), kClaim);
       },
       // The result recall that follows finds the flag negative: an empty line.
       "ICKELD", "*** ERROR IN ARRECL ***\nOccured during recall  of: ICKELD\n\n"},
      {"packs: key record and every step's MFP claim 10**9 words",
       [&](std::string& img) {
         set_word_at(img, key_word(17, 3), kClaim);  // KELDAR
         for (std::int64_t i = 100 + a + 1; i <= last_step; ++i)
           set_word_at(img, entry_offset(i, 2), kClaim);
       },
       "KELDAR", "*** ERROR IN ARRECL ***\nOccured during recall  of: KELDAR\n"},
  };
  for (const Case& c : cases) {
    std::string img = base;
    c.edit(img);
    const std::string path = scratch.file("claim.dyn");
    keldar::testsupport::write_file(path, img);
    for (std::int64_t words : {std::int64_t{2000000}, std::int64_t{1200000000}}) {
      Work work(words);
      ASSERT_NE(work.w.base, nullptr);
      UnitCapture out(kLu);
      std::int32_t ierr = 0;
      rdb2test::open_and_load(work.w, path, kLu, ierr);
      EXPECT_EQ(ierr, -1) << c.what;
      const std::string t = out.text();
      EXPECT_NE(t.find(" *** Cannot read from file - Computer's error flag = 9004"),
                std::string::npos)
          << c.what << "\n"
          << t;
      ASSERT_GE(t.size(), c.tail.size());
      EXPECT_EQ(t.substr(t.size() - c.tail.size()), c.tail) << c.what << " " << words;
      EXPECT_EQ(keldar::dms::DMSINF(work.w, c.name, 3), 0) << c.what;
      std::int32_t st = 0;
      keldar::raf::RAFCLS(rdb2test::kDbUnit, st);
    }
  }
}

// Steps whose packs share one stored pack are refused as packs not stored
// per step: with more rows than the file holds, and with one row (which
// would otherwise read the one stored pack again for every step).
TEST_F(ResultSet, StepsSharingOnePackBeyondTheFileAreRefused) {
  for (const std::int32_t rows : {1000000, 1}) {
    std::string img = keldar::testsupport::read_file(write(db(3, 4000, 4, [rows](Options& o) {
      o.params = {{"nDRStep", rows}};
    })));
    const std::int32_t a = word_at(img, data_offset(img, 101, 4));
    const std::int64_t first = 100 + a + 1, last = 100 + a + 1000;
    const std::int32_t address = word_at(img, entry_offset(first, 0));
    for (std::int64_t i = first + 1; i <= last; ++i) set_word_at(img, entry_offset(i, 0), address);
    img.resize(static_cast<std::size_t>(address) * 512);  // nothing behind the first pack
    const std::string path = scratch.file("shared.dyn");
    keldar::testsupport::write_file(path, img);
    Loaded r(path, 8000000);
    EXPECT_EQ(r.ierr, -1) << rows;
    EXPECT_EQ(r.out.text(),
              "\n  *** ERROR IN Keldar20   ***\n      ARRAY KELDAR IS NOT STORED PER STEP\n"
              "      LEAVING Keldar20\n\n\n\n")
        << rows;
  }
}

// Each step's pack lies on records of its own, so a file holds no more
// packs than its records have room for: of s steps whose packs are all
// the one stored pack (and only the first row is taken, so the bound on
// the rows does not tell), a file with room for exactly s packs loads,
// one with room for s - 1 is refused at step s.
TEST_F(ResultSet, AFileHoldsAPackForEveryStepAndNoMore) {
  // 7 results and 512 entries: a pack of 16384 bytes, 32 whole records.
  constexpr std::int64_t kPackBytes = 8 * 4 * 512, kStepsWritten = 12;
  const auto image = [&](std::int64_t steps) {
    return keldar::testsupport::read_file(write(db(7, kStepsWritten * 512, 512, [&](Options& o) {
      o.params = {{"nDRStep", 1}, {"LOADST", static_cast<std::int32_t>(steps)}};
    })));
  };
  std::string img = image(kStepsWritten);
  const std::int32_t a = word_at(img, data_offset(img, 101, 4));
  const std::int64_t first = 100 + a + 1;
  const std::int32_t address = word_at(img, entry_offset(first, 0));
  // The fewest packs' room that holds everything up to the first pack, and
  // one more, so that a pack less still holds the first pack whole.
  const std::int64_t s = ((address - 1) * 512 + kPackBytes + kPackBytes - 1) / kPackBytes + 1;
  ASSERT_LE(s, kStepsWritten);
  img = image(s);
  for (std::int64_t i = first + 1; i < first + kStepsWritten; ++i)
    set_word_at(img, entry_offset(i, 0), address);
  for (const std::int64_t packs : {s, s - 1}) {
    img.resize(static_cast<std::size_t>(packs * kPackBytes));
    const std::string path = scratch.file("room.dyn");
    keldar::testsupport::write_file(path, img);
    Loaded r(path, 4'000'000);
    if (packs == s) {
      EXPECT_EQ(r.ierr, 0) << r.out.text();
    } else {
      EXPECT_EQ(r.ierr, -1);
      EXPECT_EQ(r.out.text(),
                "\n  *** ERROR IN Keldar20   ***\n      ARRAY KELDAR IS NOT STORED PER STEP\n"
                "      LEAVING Keldar20\n\n\n\n");
    }
    std::int32_t st = 0;
    keldar::raf::RAFCLS(rdb2test::kDbUnit, st);
  }
}

TEST_F(ResultSet, TableBeyondTheFreeSpaceIsRefusedByTheBooking) {
  // 3,000,000 words in a work array of 2,000,000.
  Loaded r(write(db(2, 8, 4, [](Options& o) { o.params = {{"nDRStep", 1000000}}; })));
  EXPECT_EQ(r.ierr, -1);
  EXPECT_EQ(r.out.text(),
            "*** ERROR IN ARBOOK ***\nInsufficient space for array ALL_TS\n"
            "\n  *** ERROR IN Keldar20   ***\n");
  EXPECT_EQ(param(r.work.w, "nDRStep "), 1000000);
}

// A result table beyond the free space: standard error tells the smallest
// work array, in whole millions, that opens the database. It is found here
// by trying sizes. The table alone fits 2 million words; with the words
// already in use it does not.
TEST_F(ResultSet, TheWorkArrayNeededIsToldOnStandardError) {
  Options o = db(2, 8, 4, [](Options& o) { o.params = {{"nDRStep", 666500}}; });  // 1,999,500 words
  auto path = write(o);
  auto loads = [&](std::int64_t words) { return Loaded(path, words).ierr == 0; };
  keldar::testsupport::ConsoleScript console;
  ASSERT_FALSE(loads(1'000'000));
  const std::string err = console.err();
  std::int64_t low = 1'000'000, high = 4'000'000;  // fails at low, loads at high
  ASSERT_TRUE(loads(high));
  while (high - low > 1) {
    const std::int64_t mid = (low + high) / 2;
    (loads(mid) ? high : low) = mid;
  }
  ASSERT_GT(high, 2'000'000);
  const std::string m = std::to_string((high + 999'999) / 1'000'000);
  EXPECT_EQ(err, "keldar: this database needs a work array of at least " + m +
                     " million words: run keldar " + m + "\n");

  // A table no work array can hold.
  o.params = {{"nDRStep", 1000000000}};
  path = write(o, "huge.dyn");
  console.clear();
  ASSERT_FALSE(loads(1'000'000));
  EXPECT_EQ(console.err(),
            "keldar: this database needs a work array of at least 3001 million words; "
            "the largest work array is 2147 million words\n");
}

TEST_F(ResultSet, FailedParameterLookupEndsTheLoadingAfterTheBooking) {
  auto path = write(db(2, 8, 4, [](Options& o) { o.ext = false; }));
  Work work(2000000);
  UnitCapture out(kLu);
  std::int32_t ierr = 0;
  rdb2test::open_database(work.w, path, kLu, ierr);
  ASSERT_EQ(ierr, 0) << out.text();
  // "nDRpack" disappears from the identifier table (extension option off).
  auto m = rdb2test::mstru_view(work.w, kLu, ierr);
  auto table = m.sub(m(2) + 1, m.size() - m(2));
  const std::int32_t k = keldar::rdb::IDXIST(table, "nDRpack");
  ASSERT_GT(k, 0);
  table.set(2 * k + 4, 99999999);
  keldar::rdb::PTSTRU(m, "LSTSTO", keldar::rdb::GTSTRU(m, "LOADST", kLu, ierr), kLu, ierr);
  ASSERT_EQ(ierr, 0);
  keldar::rdb::Keldar20(work.w, rdb2test::kDbUnit, kLu, ierr);
  EXPECT_EQ(ierr, -1);
  // The lookup's message, the booking's empty line (the shared flag was
  // already negative), then the banner; nothing was read.
  EXPECT_EQ(out.text(),
            "\n  *** ERROR IN GTSTRU ***\n      PARAMETER NOT FOUND:nDRpack \n"
            "      LEAVING GTSTRU\n\n\n\n\n\n  *** ERROR IN Keldar20   ***\n");
  // The failed lookup read as 0: one entry per stored step, 2 rows of 3.
  EXPECT_EQ(keldar::rdb::ARSIZE(work.w, "ALL_TS", kLu, ierr), 2 * 3);
}

TEST_F(ResultSet, FileWithoutMpkeld) {
  auto path = write(db(2, 8, 4, [](Options& o) { o.omit = {"MPKELD"}; }));
  Work work(2000000);
  UnitCapture out(kLu);
  std::int32_t ierr = 0;
  rdb2test::open_database(work.w, path, kLu, ierr);
  ASSERT_EQ(ierr, 0) << out.text();
  keldar::rdb::ARGTIP(work.w, "MSTRU ", kLu, ierr);
  keldar::rdb::ARGTIP(work.w, "MKELD ", kLu, ierr);
  keldar::rdb::ARGTIP(work.w, "ICKELD", kLu, ierr);
  EXPECT_EQ(ierr, 0);
  keldar::rdb::ARGTIP(work.w, "MPKELD", kLu, ierr);
  EXPECT_EQ(ierr, -1);
  EXPECT_EQ(out.text(), "\n  *** ERROR IN ARGTIP ***\n\n  *** Array not allocated : MPKELD\n\n\n");
}

TEST_F(ResultSet, RealArrayIsRecalledAsDoublePrecision) {
  const Options o = db(12, 6, 0, [](Options& o) { o.real_array = true; });  // two nodes: four reals
  Loaded r(write(o));
  ASSERT_EQ(r.ierr, 0) << r.out.text();
  std::int32_t ierr = 0;
  const std::int32_t p = keldar::rdb::ARGTIP(r.work.w, "TCRGEO", kLu, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(keldar::rdb::ARSIZE(r.work.w, "TCRGEO", kLu, ierr), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.work.w.dwa()(p + i), 0.5 + 0.25 * i) << i;
  expect_table(r.work.w, o, {0, 1, 2, 3, 4, 5});
}

TEST_F(ResultSet, EveryOptionCombinationOpensAndLoads) {
  int n = 0;
  for (MstruForm form : {MstruForm::Ids, MstruForm::Fixed})
    for (int case_opt : {0, 1})
      for (bool ext : {false, true})
        for (int pack : {0, 5})
          for (bool uneven : {false, true}) {
            if (form == MstruForm::Fixed && (case_opt == 0 || !ext)) continue;
            const Options o = db(7, 23, pack, [&](Options& o) {
              o.mstru = form;
              o.case_opt = case_opt;
              o.ext = ext;
              o.uneven = uneven;
              o.seed = 100 + n;
            });
            Loaded r(write(o, "combo" + std::to_string(n++) + ".dyn"));
            const std::string t = r.out.text();
            ASSERT_EQ(r.ierr, 0) << t;
            if (form == MstruForm::Fixed) {
              // Mixed-case names are not in the fixed table: nothing to load,
              // and "nDRStep" cannot be set.
              EXPECT_EQ(t,
                        "\n  *** ERROR IN PTSTRU ***\n      PARAMETER NOT FOUND:nDRStep \n"
                        "      LEAVING PTSTRU\n\n\n\n");
              continue;
            }
            EXPECT_EQ(t, "");
            std::vector<std::int64_t> all(23);
            for (int i = 0; i < 23; ++i) all[i] = i;
            expect_table(r.work.w, o, all);
          }
}

// A database of format version 0 (pages 1 .. MFPMAX/64 - 1 of its MFP
// keep their last entry in the next page) loads exactly as the copy that
// the version-0 conversion would have written, and its file is not
// changed, not even when it is read twice in a run.
TEST_F(ResultSet, VersionZeroDatabaseLoadsAsItsConvertedCopyAndStaysAsItIs) {
  const Options o = db(3, 160, 0);  // MFPMAX > 256: pages 1..3 take the last entry of the next
  const std::string d = keldar::testsupport::read_file(write(o));
  const std::int64_t mfpmax = std::stoll(d.substr(124, 8));
  const std::int64_t last = mfpmax / 64 - 1;
  ASSERT_EQ(last, 3);
  auto e64 = [](std::int64_t page) { return (2 + 2 * (page - 1)) * 512 + 63 * 16; };
  // The version-0 file: the last entry of page p stored in page p + 1.
  std::string v0 = d;
  for (std::int64_t p = last + 1; p >= 2; --p) v0.replace(e64(p), 16, d.substr(e64(p - 1), 16));
  v0.replace(8, 8, "   0   0");
  // The copy the conversion writes: page p takes the entry from page p + 1.
  std::string converted = v0;
  for (std::int64_t p = 1; p <= last; ++p) converted.replace(e64(p), 16, v0.substr(e64(p + 1), 16));
  converted.replace(8, 8, "   2   1");
  converted.replace(168, 8, "     512");
  const std::string v0_path = scratch.file("v0.dyn"), conv_path = scratch.file("conv.dyn");
  keldar::testsupport::write_file(v0_path, v0);
  keldar::testsupport::write_file(conv_path, converted);
  ASSERT_EQ(::chmod(v0_path.c_str(), 0444), 0);

  auto load = [&](const std::string& path, std::string& table, std::string& text) {
    Work work(2000000);
    std::int32_t ierr = 0;
    {
      UnitCapture out(kLu);
      rdb2test::open_and_load(work.w, path, kLu, ierr);
      text = out.text();
    }
    ASSERT_EQ(ierr, 0) << text;
    const std::int32_t q = keldar::rdb::ARGTIP(work.w, "ALL_TS", kLu, ierr);
    const std::int64_t words = std::int64_t{param(work.w, "nDRStep ")} * (o.results + 1);
    table.assign(reinterpret_cast<const char*>(work.w.rwa().bytes(q, words)),
                 static_cast<std::size_t>(words * 4));
    keldar::raf::RAFCLS(rdb2test::kDbUnit, ierr);
  };
  std::string want, want_text, got, got_text;
  load(conv_path, want, want_text);
  ASSERT_EQ(want.size(), 160u * 4 * 4);
  for (int run = 1; run <= 2; ++run) {
    load(v0_path, got, got_text);
    EXPECT_TRUE(got == want) << "the table differs, run " << run;
    EXPECT_EQ(got_text, want_text) << run;
    EXPECT_TRUE(keldar::testsupport::read_file(v0_path) == v0) << "the file changed, run " << run;
  }
}

}  // namespace
