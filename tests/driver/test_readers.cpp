// Readers of databases in contexts of their own: two databases opened
// and walked on two threads at once give what each gives on one thread,
// and what one reader opens or fails to open stays with that reader.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dms/dms.h"
#include "driver/driver.h"
#include "platform/context.h"
#include "platform/units.h"
#include "platform/workarray.h"
#include "raf/raf.h"
#include "resultsdb/access.h"
#include "resultsdb/listing.h"
#include "resultsdb/packs.h"
#include "support/scratch.h"
#include "tools/dynbuild/dynbuild.h"

namespace keldar {
namespace {

using testsupport::ScratchTest;

constexpr std::int32_t kUnit = 22;
constexpr std::int32_t kMessages = plat::kConsoleOut;
constexpr std::int64_t kWords = 4 << 20;

// What a reader gets from a database: its result names and every row of
// every pack (the time and each result), or where it failed.
struct Reading {
  std::string failed;
  std::vector<std::string> names;
  std::vector<float> rows;
  bool operator==(const Reading&) const = default;
};

// Opens `path` as a program that streams the packs does (the opening of
// operation 137 in its steps, then the pack walk) in the current context,
// and leaves the database open on kUnit when `keep_open`.
Reading read_database(const std::string& path, bool keep_open = false) {
  Reading r;
  plat::set_message_route(plat::MessageRoute::Discard);
  plat::WorkArray w;
  if (!plat::reserve_work_array(kWords, w)) {
    r.failed = "no work array";
    return r;
  }
  drv::DatabaseCounts counts;
  std::int32_t flag = 0, ierr = 0;
  rdb::PackShape shape;
  plat::IVec ickeld;
  if (!drv::open_database_file(w, path, kUnit, kMessages)) {
    r.failed = "open";
  } else if (!drv::recall_database(w, kUnit, kMessages, counts, flag) || flag != 0) {
    r.failed = "recall";
  } else {
    const std::int32_t p = rdb::ARGTIP(w, "MSTRU ", kMessages, flag);
    const std::int32_t mlen = dms::DMSINF(w, "MSTRU", 1);
    if (flag != 0 || mlen < 0 || !w.iwa().contains(p, mlen) ||
        !rdb::read_pack_shape(w.iwa().sub(p, mlen), kMessages, shape, flag, ierr) || flag != 0 ||
        !drv::result_names(w, counts, kMessages, ickeld, flag)) {
      r.failed = "parameters";
    }
  }
  if (r.failed.empty()) {
    for (std::int32_t k = 1; k <= counts.nkeldar; ++k)
      r.names.push_back(rdb::listed_text(
          ickeld.sub(static_cast<std::int64_t>(k - 1) * counts.ncol + 1, counts.ncol),
          counts.ncol));
    rdb::PackWalk walk(w, shape, kUnit, kMessages);
    for (std::int32_t s = 1; s <= shape.steps && r.failed.empty(); ++s) {
      const unsigned char* first = nullptr;
      std::int64_t take = 0;
      if (!walk.step(s, first, take, ierr)) {
        r.failed = "step " + std::to_string(s);
        break;
      }
      const std::size_t at = r.rows.size();
      r.rows.resize(at + static_cast<std::size_t>(take * shape.width()));
      std::memcpy(r.rows.data() + at, first, static_cast<std::size_t>(take * shape.width()) * 4);
    }
  }
  if (!keep_open) {
    std::int32_t st = 0;
    raf::RAFCLS(kUnit, st);
  }
  plat::release_work_array(w);
  return r;
}

class Readers : public ScratchTest {
 protected:
  std::string write(const std::string& name, const dynbuild::Options& o) {
    std::string error;
    EXPECT_TRUE(dynbuild::write_database(scratch.file(name), o, error)) << error;
    return scratch.file(name);
  }

  // Two databases unlike each other: packs of entries and one entry per
  // step, uneven steps, other names and counts.
  void write_two() {
    dynbuild::Options a;
    a.results = 7;
    a.steps = 4000;
    a.pack = 250;
    a.seed = 3;
    first_ = write("first.dyn", a);
    dynbuild::Options b;
    b.results = 11;
    b.steps = 1500;
    b.uneven = true;
    b.seed = 9;
    b.names = {"Beam 1 N", "Beam 1 Q", "Beam 1 M"};
    second_ = write("second.dyn", b);
  }

  std::string first_, second_;
};

TEST_F(Readers, TwoDatabasesOnTwoThreadsReadAsOnOne) {
  write_two();
  // Each read on this thread alone, in a context of its own.
  const auto alone = [](const std::string& path) {
    plat::Context c;
    plat::ContextScope in(c);
    return read_database(path);
  };
  const Reading first = alone(first_), second = alone(second_);
  ASSERT_EQ(first.failed, "");
  ASSERT_EQ(second.failed, "");
  ASSERT_EQ(first.rows.size(), 8u * 4000u);
  ASSERT_EQ(second.rows.size(), 12u * 1500u);
  EXPECT_EQ(second.names.front(), "Beam 1 N");

  // Then both at once, each thread in its context, several times over so
  // that the openings and the walks overlap.
  constexpr int kRounds = 3;
  const auto reader = [](const std::string& path, std::vector<Reading>& out) {
    plat::Context c;
    plat::ContextScope in(c);
    for (int k = 0; k < kRounds; ++k) out.push_back(read_database(path));
  };
  std::vector<Reading> got_first, got_second;
  std::thread one(reader, first_, std::ref(got_first));
  std::thread two(reader, second_, std::ref(got_second));
  one.join();
  two.join();
  ASSERT_EQ(got_first.size(), static_cast<std::size_t>(kRounds));
  ASSERT_EQ(got_second.size(), static_cast<std::size_t>(kRounds));
  for (int k = 0; k < kRounds; ++k) {
    EXPECT_TRUE(got_first[k] == first)
        << "first database, round " << k << ": " << got_first[k].failed;
    EXPECT_TRUE(got_second[k] == second)
        << "second database, round " << k << ": " << got_second[k].failed;
  }
  // Nothing of the readers is left in the default context.
  EXPECT_FALSE(plat::unit_is_open(kUnit));
  EXPECT_EQ(plat::kept_messages(), "");
}

TEST_F(Readers, AFailureAndAnOpenFileStayWithTheirReader) {
  write_two();
  testsupport::write_file("broken.dyn", std::string(4096, 'x'));
  plat::Context good, bad;
  {
    plat::ContextScope in(good);
    ASSERT_EQ(read_database(first_, /*keep_open=*/true).failed, "");
  }
  raf::Failure failure;
  {
    plat::ContextScope in(bad);
    EXPECT_EQ(read_database(scratch.file("broken.dyn")).failed, "open");
    failure = raf::first_failure();
    EXPECT_NE(failure.code, 0);
    EXPECT_NE(plat::kept_messages().find("broken.dyn"), std::string::npos) << plat::kept_messages();
    EXPECT_FALSE(plat::unit_is_open(kUnit));
  }
  {
    plat::ContextScope in(good);
    EXPECT_EQ(raf::first_failure().code, 0);
    EXPECT_EQ(plat::kept_messages().find(failure.text), std::string::npos);
    EXPECT_EQ(plat::kept_messages().find("broken.dyn"), std::string::npos);
    EXPECT_TRUE(plat::unit_is_open(kUnit));
    // Its file is still ready for reading: it closes as a PERLOX file.
    std::int32_t st = 0;
    raf::RAFCLS(kUnit, st);
    EXPECT_EQ(st, 0);
    EXPECT_FALSE(plat::unit_is_open(kUnit));
  }
  EXPECT_EQ(raf::first_failure().code, 0);
  EXPECT_FALSE(plat::unit_is_open(kUnit));
}

}  // namespace
}  // namespace keldar
