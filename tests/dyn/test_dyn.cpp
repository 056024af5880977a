// dyn against the stored values and against keldar's own outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "dyn/dyn_fixture.h"
#include "export/timehist.h"
#include "platform/fmt.h"
#include "raf/raf_fixture.h"
#include "support/scratch.h"
#include "tools/dyn/delimited.h"
#include "tools/dyn/dyn.h"

namespace keldar::dyntest {
namespace {

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;

dynbuild::Options small(std::int32_t results = 4, std::int64_t steps = 60, std::int32_t pack = 7) {
  dynbuild::Options o;
  o.results = results;
  o.steps = steps;
  o.pack = pack;
  return o;
}

// The stored entry i of the generator: the time and every result.
std::vector<float> stored(const dynbuild::Options& o, std::int64_t i) {
  dynbuild::Signals s(o);
  std::vector<float> e(static_cast<std::size_t>(o.results) + 1);
  s.entry(i, e.data());
  return e;
}

class Dyn : public DynTest {};

// Every form keldar opens: packs and one entry per step, names that ignore
// case or not, "S+PO" packs beside
// restart arrays, a derived name length, a first time after 0; each also
// as a big-endian file. The CSV gives every stored value bit for bit.
TEST_F(Dyn, CsvGivesTheStoredValuesOfEveryDatabaseForm) {
  struct Form {
    const char* what;
    dynbuild::Options o;
  };
  std::vector<Form> forms;
  forms.push_back({"packs", small(4, 60, 7)});
  forms.push_back({"one entry per step", small(3, 25, 0)});
  {
    dynbuild::Options o = small(2, 33, 5);
    o.case_opt = 0;
    o.ext = false;
    o.uneven = true;
    forms.push_back({"names with case, uneven", o});
  }
  {
    dynbuild::Options o = small(3, 21, 4);
    o.keldar_store = "S+PO";
    o.restart = true;
    o.real_array = true;
    forms.push_back({"S+PO with restart arrays", o});
  }
  {
    dynbuild::Options o = small(9, 30, 8);
    o.zero_ncol = true;
    o.t0 = 1.5;
    o.dt = 0.002;
    forms.push_back({"nCol 0, late start", o});
  }
  for (const Form& f : forms) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(std::string(f.what) + (big ? ", big endian" : ""));
      make("f.dyn", f.o);
      if (big) {
        std::string img = read_file(scratch.file("f.dyn"));
        raftest::to_big_endian(img, 8);
        write_file(scratch.file("f.dyn"), img);
      }
      const DynRun r = dyn({"export", "f.dyn", "-f", "csv", "-o", "-"});
      ASSERT_EQ(r.status, 0) << r.err;
      const auto rows = csv_values(r.out);
      ASSERT_EQ(rows.size(), static_cast<std::size_t>(f.o.steps));
      for (std::int64_t i = 0; i < f.o.steps; ++i) {
        const std::vector<float> e = stored(f.o, i);
        ASSERT_EQ(rows[static_cast<std::size_t>(i)].size(), e.size());
        for (std::size_t c = 0; c < e.size(); ++c)
          ASSERT_EQ(bits(rows[static_cast<std::size_t>(i)][c]), bits(e[c]))
              << "row " << i << " column " << c;
      }
      EXPECT_EQ(r.err, "");
    }
  }
}

// A parameter table of the fixed form opens without results in keldar
// (it has no "nKeldar"): dyn lists none and has nothing to export.
TEST_F(Dyn, FixedFormParametersOpenWithoutResults) {
  dynbuild::Options o = small(5, 40, 6);
  o.mstru = dynbuild::MstruForm::Fixed;
  make("fx.dyn", o);
  DynRun r = dyn({"list", "fx.dyn"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  r = dyn({"export", "fx.dyn", "-f", "csv", "-o", "x.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dyn: fx.dyn: the database holds no results\n");
  EXPECT_FALSE(file_exists(scratch.file("x.csv")));
}

TEST_F(Dyn, CsvHeaderWindowAndTsv) {
  dynbuild::Options o = small(3, 50, 6);
  o.names = {"Top, deck", "say \"hi\"", "plain"};
  make("w.dyn", o);
  DynRun r = dyn({"export", "w.dyn", "-f", "csv", "-o", "-", "-r", "3,1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "time,\"Top, deck\",plain");
  // Window [t(10), t(30)], every 4th row of it.
  const float from = stored(o, 10)[0], to = stored(o, 30)[0];
  char a[32], b[32];
  std::snprintf(a, sizeof a, "%.9g", from);
  std::snprintf(b, sizeof b, "%.9g", to);
  r = dyn({"export", "w.dyn", "-f", "tsv", "-o", "-", "--from", a, "--to", b, "--every", "4",
           "--name", "say*"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "time\t\"say \"\"hi\"\"\"");
  const auto rows = csv_values(r.out, '\t');
  ASSERT_EQ(rows.size(), 6u);  // rows 10, 14, ..., 30
  for (std::size_t j = 0; j < rows.size(); ++j) {
    const std::vector<float> e = stored(o, 10 + 4 * static_cast<std::int64_t>(j));
    EXPECT_EQ(bits(rows[j][0]), bits(e[0]));
    EXPECT_EQ(bits(rows[j][1]), bits(e[2]));
  }
}

// Bounds typed as the times are shown (0.03 is stored as the float nearest
// 0.03, which lies below the double 0.03): the steps at both ends count.
TEST_F(Dyn, WindowBoundsAreTakenInThePrecisionOfTheTimes) {
  make("w.dyn", small(1, 1000, 0));
  const DynRun r =
      dyn({"export", "w.dyn", "-f", "csv", "-o", "-", "--from", "0.03", "--to", "0.05"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = csv_values(r.out, ',');
  ASSERT_EQ(rows.size(), 3u) << r.out;
  EXPECT_EQ(rows[0][0], 0.03f);
  EXPECT_EQ(rows[2][0], 0.05f);
}

TEST_F(Dyn, ValuesAreWrittenShortestAndNonFiniteByName) {
  const float values[] = {0.1f,        -0.0f,         1e-45f,   3.4028235e38f, 123456.79f,
                          1.0f / 3.0f, std::nanf(""), INFINITY, -INFINITY};
  const char* texts[] = {"0.1",        "-0",  "1e-45", "3.4028235e+38", "123456.79",
                         "0.33333334", "nan", "inf",   "-inf"};
  for (std::size_t i = 0; i < std::size(values); ++i) {
    char buf[32];
    char* end = keldar::dyn::put_value(buf, values[i]);
    *end = '\0';
    EXPECT_EQ(std::string(buf), texts[i]);
    if (std::isfinite(values[i])) {
      EXPECT_EQ(bits(std::strtof(buf, nullptr)), bits(values[i]));
    }
  }
}

// Rounded to 1P,E15.5 every line of dyn's spectrum is the line of keldar's
// mode-2 file: even steps, and uneven steps that are resampled.
TEST_F(Dyn, SpectrumIsKeldarsModeTwoFileWithFullPrecision) {
  for (bool uneven : {false, true}) {
    SCOPED_TRACE(uneven ? "uneven" : "even");
    dynbuild::Options o = small(3, 2000, 50);
    o.uneven = uneven;
    make("s.dyn", o);
    keldar_print("s", 2, 2, "k2.txt");
    const std::string keldar = read_file(scratch.file("k2.txt"));
    const DynRun r = dyn({"spectrum", "s.dyn", "-r", "2", "-o", "d2.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = read_file(scratch.file("d2.txt"));
    const std::size_t header = text.find('\n');
    EXPECT_EQ(text.substr(0, header),
              "# frequency (Hz), amplitude (square root of the smoothed one-sided spectral "
              "density, unit of the result per square root of Hz)");
    std::string rounded;
    std::size_t at = header + 1;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      const std::size_t blank = line.find(' ');
      char buf[64];
      char* p = plat::put_e(buf, std::strtof(line.substr(0, blank).c_str(), nullptr), 15, 5, 1);
      p = plat::put_e(p, std::strtof(line.substr(blank + 1).c_str(), nullptr), 15, 5, 1);
      rounded.append(buf, p);
      rounded += '\n';
      at = end + 1;
    }
    EXPECT_GT(rounded.size(), 100u);
    EXPECT_EQ(rounded, keldar);
    // Every 3rd line, as keldar's step interval thins them.
    const DynRun thin = dyn({"spectrum", "s.dyn", "--name", "Node 12 dy", "--every", "3"});
    ASSERT_EQ(thin.status, 0) << thin.err;
    std::size_t lines = 0;
    for (char c : thin.out) lines += c == '\n';
    const std::size_t full =
        static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) - 1;
    EXPECT_EQ(lines, 1 + (full + 2) / 3);
    // The largest interval: the first line alone.
    const DynRun first =
        dyn({"spectrum", "s.dyn", "--name", "Node 12 dy", "--every", "9223372036854775807"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(std::count(first.out.begin(), first.out.end(), '\n'), 2);
  }
}

// Longer series than keldar's resampling table: dyn resamples them with the
// same arithmetic.
TEST_F(Dyn, SpectrumResamplesBeyondKeldarsTable) {
  const std::int32_t n = 500003;
  std::vector<float> t(n), y(n), grid(n), table(n);
  for (std::int32_t i = 0; i < n; ++i) {
    t[i] = static_cast<float>(i * 0.01 + 0.004 * std::sin(i * 0.7));
    y[i] = static_cast<float>(std::sin(i * 0.013));
  }
  exp::resample_onto_grid(plat::RVec::of(grid), plat::RVec::of(y), plat::RVec::of(t), n, 0.011f,
                          n - 50000);
  // The same as LININT at every grid point (spot checks across the range).
  float tau = 0;
  std::vector<float> pairs(2 * static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    pairs[2 * i] = t[i];
    pairs[2 * i + 1] = y[i];
  }
  for (std::int32_t k = 1; k <= n - 50000; ++k) {
    if (k % 49999 == 1) {
      EXPECT_EQ(bits(grid[k - 1]), bits(exp::LININT(tau, plat::RVec::of(pairs), n))) << k;
    }
    tau = tau + 0.011f;
  }
}

// dyn export -f plo|brimlo|glimtra writes keldar's files byte for byte
// (the Glimtra file with the same clock); a selection exports its results
// numbered from 1 in the order given.
TEST_F(Dyn, KeldarFormatExportsAreKeldarsBytes) {
  dynbuild::Options o = small(4, 300, 16);
  o.uneven = true;
  o.names = {"Node  12   dx", "Mast", "Deck/top", "Mast"};
  make("e.dyn", o);
  struct Case {
    int format;
    const char* name;
    std::vector<std::string> suffixes;
  } cases[] = {
      {1, "glimtra", {"_Glimtra.ts", "_Glimtra_Contents.txt"}},
      {2, "plo", {"_Node_12_dx.plo", "_Mast.plo", "_Deck_top.plo", "_Mast_4.plo"}},
      {3, "brimlo", {"_brimlo.ts", "_brimlo.key"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keldar_export("e", c.format, "k");
    const DynRun r = dyn({"export", "e.dyn", "-f", c.name, "-o", "out/d"});
    EXPECT_EQ(r.status, 1);  // the directory is not there
    std::filesystem::create_directory(scratch.file("out"));
    const DynRun ok = dyn({"export", "e.dyn", "-f", c.name, "-o", "out/d"});
    ASSERT_EQ(ok.status, 0) << ok.err;
    for (const std::string& s : c.suffixes) {
      ASSERT_TRUE(file_exists(scratch.file("k" + s))) << s;
      EXPECT_EQ(read_file(scratch.file("out/d" + s)), read_file(scratch.file("k" + s))) << s;
    }
    // Nothing else is left in the output directory.
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(scratch.file("out"))) {
      (void)e;
      ++n;
    }
    EXPECT_EQ(n, c.suffixes.size());
    std::filesystem::remove_all(scratch.file("out"));
  }
  // Results 3 and 2, in that order: the series file holds their records.
  ASSERT_EQ(dyn({"export", "e.dyn", "-f", "brimlo", "-o", "sel", "-r", "3", "-r", "2"}).status, 0);
  keldar_export("e", 3, "k");
  const std::string all = read_file(scratch.file("k_brimlo.ts"));
  const std::string part = read_file(scratch.file("sel_brimlo.ts"));
  const std::size_t rec = 4 * 300;
  ASSERT_EQ(part.size(), 4 * rec);
  // Records in file order: a selection is the union in file order.
  EXPECT_EQ(part.substr(2 * rec, rec), all.substr(3 * rec, rec));
  EXPECT_EQ(part.substr(3 * rec, rec), all.substr(4 * rec, rec));
  EXPECT_EQ(read_file(scratch.file("sel_brimlo.key")), "TIME\n Mast\n Deck/top\nEND\n");
}

// keldar's formats take the window as the other exports do: the files are
// those of the windowed rows, and the window comes before a format's own
// limit (a Brimlo pair of the first 100000 steps of a longer run).
TEST_F(Dyn, KeldarFormatsExportTheWindow) {
  dynbuild::Options o = small(2, 100004, 1000);
  o.dt = 0.001;
  make("e.dyn", o);
  const std::vector<float> last_in = stored(o, 99999);
  char to[32];
  std::snprintf(to, sizeof to, "%.9g", last_in[0]);
  DynRun r = dyn({"export", "e.dyn", "-f", "brimlo", "-o", "all"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "dyn: e.dyn: the Brimlo export takes at most 100000 steps, the database has 100004\n");
  r = dyn({"export", "e.dyn", "-f", "brimlo", "-o", "all", "--from", "0"});
  EXPECT_EQ(r.err,
            "dyn: e.dyn: the Brimlo export takes at most 100000 steps, the window holds 100004\n");
  r = dyn({"export", "e.dyn", "-f", "brimlo", "-o", "w", "--to", to});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string ts = read_file(scratch.file("w_brimlo.ts"));
  const std::size_t rec = 4 * 100000;
  ASSERT_EQ(ts.size(), 4 * rec);
  for (std::int64_t i : {0, 1, 5000, 99999}) {
    const std::vector<float> e = stored(o, i);
    for (int c = 0; c < 3; ++c) {
      float v;
      std::memcpy(&v, ts.data() + (c + 1) * rec + 4 * i, 4);
      EXPECT_EQ(bits(v), bits(e[static_cast<std::size_t>(c)])) << i << " " << c;
    }
  }
  // Every 3rd step from t(30) to t(60): the plot file's lines are those.
  const std::vector<float> a = stored(o, 30), b = stored(o, 60);
  char from[32], until[32];
  std::snprintf(from, sizeof from, "%.9g", a[0]);
  std::snprintf(until, sizeof until, "%.9g", b[0]);
  r = dyn({"export", "e.dyn", "-f", "plo", "-o", "p", "-r", "2", "--from", from, "--to", until,
           "--every", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = testsupport::read_lines(scratch.file("p_Node_12_dy.plo"));
  ASSERT_EQ(lines.size(), 11u);
  char want[64];
  char* p = plat::put_f(want, stored(o, 33)[0], 18, 8);
  *p++ = '\t';
  p = plat::put_e(p, stored(o, 33)[2], 18, 8, 1);
  EXPECT_EQ(lines[1], std::string(want, p));
  // A window of one step is too short for a Glimtra file: keldar's refusal.
  r = dyn({"export", "e.dyn", "-f", "glimtra", "-o", "g", "--from", from, "--to", from});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Glimtra export needs 2 steps or more"), std::string::npos) << r.err;
}

TEST_F(Dyn, KeldarFormatsAndHdf5DoNotWriteStandardOutput) {
  make("e.dyn", small());
  for (const char* f : {"plo", "brimlo", "glimtra", "hdf5"}) {
    const DynRun r = dyn({"export", "e.dyn", "-f", f, "-o", "-"});
    EXPECT_EQ(r.status, 2) << f;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              std::string("dyn: -f ") + f + " does not write to standard output");
    EXPECT_NE(r.err.find("Usage: dyn export"), std::string::npos) << r.err;
  }
  EXPECT_EQ(listing(), std::vector<std::string>{"e.dyn"});
}

}  // namespace
}  // namespace keldar::dyntest
