// The Source under the Python module, tested in C++ so that the sanitizer
// builds (which leave the module out) check it: rows of a window into
// caller buffers against the generated signals, the kinds of failures,
// and two threads reading two databases at once.
#include "python/source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch.h"
#include "tools/dynbuild/dynbuild.h"

namespace keldar::python {
namespace {

using std::int32_t;
using std::int64_t;

// Compares the bytes, not the values: a NaN matches the same NaN, and 0.0f does not match -0.0f.
// With == both would come out the other way.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, 4) == 0; }

// Values lie row by row: with k results selected, value j of row i is v[i * k + j]. After a read
// the vectors have the size of the capacity, so only the first n rows count.
struct Rows {
  std::vector<float> t, v;
  int64_t n = 0;
};

// Each test checks what the Source reads against rows computed again from the same Options, so the
// Options given to make and to expected must agree.
class SourceTest : public testsupport::ScratchTest {
 protected:
  std::string make(const std::string& name, const dynbuild::Options& o) {
    std::string error;
    const std::string path = scratch.file(name);
    // EXPECT, since ASSERT returns without a value and cannot stand in a function that returns a
    // string. The path comes back even when writing failed.
    EXPECT_TRUE(dynbuild::write_database(path, o, error)) << error;
    return path;
  }

  // Reads as the binding does: buffers of the capacity the Source gives.
  static bool read(Source& s, const std::vector<int32_t>& numbers, const Window& w, Rows& r,
                   Failure& f) {
    const int64_t capacity = s.row_capacity(w);
    r.t.assign(static_cast<std::size_t>(capacity), 0.0f);
    r.v.assign(static_cast<std::size_t>(capacity) * numbers.size(), 0.0f);
    return s.read(numbers, w, capacity, r.t.data(), r.v.data(), r.n, f);
  }

  // The rows the window takes of the generated signals.
  static Rows expected(const dynbuild::Options& o, const std::vector<int32_t>& numbers,
                       const Window& w) {
    const dynbuild::Signals signals(o);
    // Slot 0 takes the time and slot k the value of result k, hence one more than the results.
    std::vector<float> entry(static_cast<std::size_t>(o.results) + 1);
    Rows r;
    int64_t in = 0;
    for (int64_t i = 0; i < o.steps; ++i) {
      signals.entry(i, entry.data());
      const float t = entry[0];
      // Both bounds are inclusive and compared as floats. The order matters: in++ runs only for
      // steps that passed the bounds, so the stride starts at the first step inside the window.
      // With every = 7 the steps 0, 7, 14 counted from there are kept.
      if ((w.has_start && !(t >= static_cast<float>(w.start))) ||
          (w.has_stop && !(t <= static_cast<float>(w.stop))) || in++ % w.every != 0)
        continue;
      r.t.push_back(t);
      for (const int32_t k : numbers) r.v.push_back(entry[static_cast<std::size_t>(k)]);
      ++r.n;
    }
    return r;
  }

  // Compares want.n rows of k values. A failed ASSERT leaves only this function; the calling test
  // goes on.
  static void expect_same(const Rows& got, const Rows& want, int64_t k) {
    ASSERT_EQ(got.n, want.n);
    for (int64_t i = 0; i < want.n; ++i) {
      ASSERT_TRUE(same_bits(got.t[static_cast<std::size_t>(i)],
                            want.t[static_cast<std::size_t>(i)]))
          << "time of row " << i;
      for (int64_t j = 0; j < k; ++j) {
        const auto at = static_cast<std::size_t>(i * k + j);
        ASSERT_TRUE(same_bits(got.v[at], want.v[at])) << "row " << i << " value " << j;
      }
    }
  }
};

TEST_F(SourceTest, ReadsTheRowsOfAWindowIntoCallerBuffers) {
  dynbuild::Options packed;
  // 2345 steps are no multiple of the pack of 100, so 45 are left over at the end.
  packed.results = 7;
  packed.steps = 2345;
  packed.pack = 100;
  dynbuild::Options uneven;
  uneven.results = 3;
  uneven.steps = 777;
  uneven.uneven = true;
  // Large enough for the pages of the buffers to be written on threads.
  dynbuild::Options large;
  large.results = 5;
  large.steps = 1000000;
  large.pack = 1000;
  Window all, window, every;
  window.has_start = window.has_stop = true;
  window.start = 1.0;
  window.stop = 20.0;
  // Keeps the start of 1.0 and drops the stop, so the stride runs to the last step.
  every = window;
  every.has_stop = false;
  every.every = 7;
  // The selection lists numbers, exact names and patterns, in that order. The numbers 7, 2 are
  // expected back as 2, 7: a selection comes out in file order, not in the order asked for.
  struct Case {
    const dynbuild::Options* o;
    Selection sel;
    std::vector<int32_t> numbers;
    Window w;
  } cases[] = {
      {&packed, {}, {1, 2, 3, 4, 5, 6, 7}, all},
      {&packed, {{7, 2}, {}, {}}, {2, 7}, window},
      {&packed, {{}, {}, {"Node 12 r*"}}, {4, 5, 6}, every},
      {&uneven, {{}, {"Node 12 dz"}, {}}, {3}, window},
      {&large, {}, {1, 2, 3, 4, 5}, all},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(n));
    Source s;
    Failure f;
    // n goes up only here, after the trace has used it, so case 0 reads db0.dyn.
    ASSERT_TRUE(s.open(make("db" + std::to_string(n++) + ".dyn", *c.o), f)) << f.text;
    std::vector<int32_t> numbers;
    ASSERT_TRUE(s.select(c.sel, numbers, f)) << f.text;
    EXPECT_EQ(numbers, c.numbers);
    Rows got;
    ASSERT_TRUE(read(s, numbers, c.w, got, f)) << f.text;
    expect_same(got, expected(*c.o, numbers, c.w), static_cast<int64_t>(numbers.size()));
    // Once the times are known the capacity is exact.
    int64_t rows = 0;
    ASSERT_TRUE(s.count_rows(c.w, rows, f)) << f.text;
    EXPECT_EQ(rows, got.n);
    EXPECT_EQ(s.row_capacity(c.w), got.n);
  }
}

TEST_F(SourceTest, TwoThreadsReadTwoDatabasesAtOnce) {
  dynbuild::Options a, b;
  a.results = 12;
  a.steps = 60000;
  a.pack = 500;
  b.results = 9;
  b.steps = 40000;
  b.uneven = true;
  b.seed = 2;
  Source sa, sb;
  Failure f;
  ASSERT_TRUE(sa.open(make("a.dyn", a), f)) << f.text;
  ASSERT_TRUE(sb.open(make("b.dyn", b), f)) << f.text;
  std::vector<int32_t> all_a, all_b;
  ASSERT_TRUE(sa.select({}, all_a, f) && sb.select({}, all_b, f));
  Rows ra[2], rb[2];
  std::vector<ResultStats> stats_a, stats_b;
  // Each thread writes its own element and has its own Failure; the main thread looks at them only
  // after both joins.
  bool ok[4] = {};
  // The second round reads again from Sources that are already open. The checks below take round 0
  // of one database and round 1 of the other.
  for (int round = 0; round < 2; ++round) {
    std::thread ta([&] {
      Failure fa;
      ok[0] = read(sa, all_a, Window{}, ra[round], fa) && sa.stats(all_a, Window{}, stats_a, fa);
    });
    std::thread tb([&] {
      Failure fb;
      ok[1] = read(sb, all_b, Window{}, rb[round], fb) && sb.stats(all_b, Window{}, stats_b, fb);
    });
    ta.join();
    tb.join();
    // Stands after both joins: ASSERT returns from the test, and destroying a thread not yet
    // joined would end the process.
    ASSERT_TRUE(ok[0] && ok[1]);
  }
  expect_same(ra[0], expected(a, all_a, Window{}), a.results);
  expect_same(rb[1], expected(b, all_b, Window{}), b.results);
  // Must be an ASSERT, as index 11 is used next; it holds result 12.
  ASSERT_EQ(stats_a.size(), 12u);
  EXPECT_EQ(stats_a[11].steps, 60000);
  EXPECT_EQ(stats_b[0].name, "Node 12 dx");
}

TEST_F(SourceTest, FailuresHaveTheirKind) {
  dynbuild::Options o;
  o.results = 3;
  o.steps = 20;
  const std::string good = make("good.dyn", o);
  dynbuild::Options dropped = o;
  dropped.drop_steps = {5};
  dynbuild::Options huge = o;
  // An entry is the time and 3 results, 4 words; times 1000000000 that gives the 4000000000 words
  // of the expected text, more than an int32_t holds.
  huge.params = {{"nDRpack", 1000000000}};
  testsupport::write_file(scratch.file("text.dyn"), std::string(3000, 'x'));
  struct Case {
    std::string path;
    FailureKind kind;
    std::string text;
    int32_t code;
  } cases[] = {
      {scratch.file("missing.dyn"), FailureKind::Missing, "No such file or directory", 0},
      {scratch.path(), FailureKind::Refused, "is a directory", 0},
      {scratch.file("text.dyn"), FailureKind::NotADatabase, "File is not a PERLOX file (code 1020)",
       1020},
      {make("dropped.dyn", dropped), FailureKind::Damaged,
       "step 5 cannot be read: Attempt to read a non-allocated array (code 1048)", 1048},
      {make("huge.dyn", huge), FailureKind::TooLarge,
       "cannot be opened as a results database: RESULT SET TOO LARGE, WORDS: 4000000000", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Source s;
    Failure f;
    std::vector<int32_t> numbers;
    Rows r;
    // The chain stops at the first call that fails, so f holds that call's failure, whichever of
    // the three it is.
    const bool ok = s.open(c.path, f) && s.select({}, numbers, f) && read(s, numbers, {}, r, f);
    ASSERT_FALSE(ok);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.text, c.text);
    EXPECT_EQ(f.code, c.code);
  }

  Source s;
  Failure f;
  ASSERT_TRUE(s.open(good, f)) << f.text;
  std::vector<int32_t> numbers;
  EXPECT_FALSE(s.select({{4}, {}, {}}, numbers, f));
  EXPECT_EQ(f.kind, FailureKind::Usage);
  EXPECT_EQ(f.text, "no result 4: the database has results 1 to 3");
  EXPECT_FALSE(s.select({{}, {"Node 12 d?"}, {}}, numbers, f)) << "a name is no pattern";
  EXPECT_EQ(f.text, "the selection is empty");
  // Buffers too small for the rows.
  std::vector<float> t(19), v(19);
  int64_t rows = 0;
  // The database has 20 steps, one more than the capacity of 19. One result is selected, so v
  // needs no more room than t.
  EXPECT_FALSE(s.read({1}, Window{}, 19, t.data(), v.data(), rows, f));
  EXPECT_EQ(f.kind, FailureKind::TooLarge);
  s.close();
  EXPECT_FALSE(s.select({}, numbers, f));
  EXPECT_EQ(f.text, "the database is closed");
  // The capacity of 20 exceeds the 19 elements of t and v, so the refusal has to come before any
  // row is written.
  EXPECT_FALSE(s.read({1}, Window{}, 20, t.data(), v.data(), rows, f));
  EXPECT_EQ(f.kind, FailureKind::Usage);
}

}  // namespace
}  // namespace keldar::python
