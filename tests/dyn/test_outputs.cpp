// What dyn writes: HDF5 values bit for bit, statistics, the listing, the
// selection rules, and the same bytes from one thread as from many.
#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/wait.h>

#include "dyn/dyn_fixture.h"
#include "export/inspect.h"
#include "tools/dyn/delimited.h"
#include "tools/dyn/dyn.h"
#include "tools/dyn/hdf5.h"
#include "tools/dyn/output.h"

namespace keldar::dyntest {
namespace {

using testsupport::file_exists;
using testsupport::read_file;

// Each test builds a database whose contents it can compute again, then compares what dyn writes
// with its own figures.
class Outputs : public DynTest {};

TEST_F(Outputs, Hdf5HoldsTheStoredValuesBitForBit) {
  if (const std::string why = without_hdf5(); !why.empty()) GTEST_SKIP() << why;
  int status = 0;
  dynbuild::Options o;
  o.results = 5;
  o.steps = 700;
  o.pack = 64;
  o.uneven = true;
  o.names = {"Node 12 dx", "Mast, top", "K\xc3\xb6rper", "bad \xff byte", "e"};
  make("h.dyn", o);
  for (bool gzip : {false, true}) {
    std::vector<std::string> args = {"export", "h.dyn", "-f", "hdf5", "-o", "h.h5", "-r", "2,4-5"};
    if (gzip) args.push_back("--gzip");
    const DynRun r = dyn(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string h5 = scratch.file("h.h5");
    shell("h5dump -d /values -b LE -o " + scratch.file("v.bin") + " " + h5, status);
    ASSERT_EQ(status, 0);
    shell("h5dump -d /time -b LE -o " + scratch.file("t.bin") + " " + h5, status);
    ASSERT_EQ(status, 0);
    const std::string v = read_file(scratch.file("v.bin")), t = read_file(scratch.file("t.bin"));
    ASSERT_EQ(v.size(), 700u * 3 * 4);
    ASSERT_EQ(t.size(), 700u * 4);
    dynbuild::Signals s(o);
    std::vector<float> e(6);
    const int cols[3] = {2, 4, 5};
    for (std::int64_t i = 0; i < 700; ++i) {
      s.entry(i, e.data());
      ASSERT_EQ(std::memcmp(t.data() + 4 * i, &e[0], 4), 0) << i;
      for (int j = 0; j < 3; ++j)
        ASSERT_EQ(std::memcmp(v.data() + 4 * (3 * i + j), &e[cols[j]], 4), 0) << i << " " << j;
    }
    const std::string names = shell("h5dump -d /names " + h5, status);
    // U+FFFD for the byte that is not UTF-8 (h5dump shows its three bytes
    // in octal).
    EXPECT_NE(names.find("\"Mast, top\", \"bad \\37777777757\\37777777677\\37777777675 "
                         "byte\", \"e\""),
              std::string::npos)
        << names;
    const std::string attrs = shell("h5dump -A -g / " + h5, status);
    ASSERT_EQ(status, 0) << attrs;
    for (const char* a : {"\"h.dyn\"", "ATTRIBUTE \"results\"", "(0): 3", "(0): 700",
                          "ATTRIBUTE \"step\"", "uneven: resampled to", "ATTRIBUTE \"version\""})
      EXPECT_NE(attrs.find(a), std::string::npos) << a << "\n" << attrs;
  }
}

// Why the file cannot be read back with h5py and xarray here ("" when it
// can): Debian's python3 with h5py, h5netcdf and xarray.
std::string without_python_readers() {
  if (const std::string why = without_hdf5(); !why.empty()) return why;
  int status = 0;
  shell("/usr/bin/python3 -c 'import h5py, h5netcdf, xarray'", status);
  return status == 0 ? std::string()
                     : "/usr/bin/python3 cannot import h5py, h5netcdf and xarray "
                       "(python3-h5py python3-h5netcdf python3-xarray)";
}

std::string hdf5_read(const std::string& args, int& status) {
  return shell("/usr/bin/python3 " + std::string(KELDAR_SOURCE_DIR) + "/tests/dyn/hdf5_read.py " +
                   args,
               status);
}

// The file is netCDF-4 as it is: xarray opens it without options, on the
// dimensions time (in seconds, "s" as xarray keeps it) and result (the
// numbers of the selection), with the names on result and the attributes
// of the grid rule stated from the times as they streamed by.
TEST_F(Outputs, Hdf5OpensInXarrayOnTimeAndResult) {
  if (const std::string why = without_python_readers(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* what;
    std::int64_t steps;
    bool uneven, gzip;
    std::function<void(std::int64_t, float*)> change;
    std::string grid;  // "": the grid rule's on the whole series
  } cases[] = {
      {"even", 3000, false, false, nullptr, "\"even\""},
      {"uneven, gzip", 3000, true, true, nullptr, ""},
      {"one step", 1, false, false, nullptr, "\"fewer than 2 steps\""},
      {"a time repeated", 3000, false, true,
       [](std::int64_t i, float* e) {
         if (i == 2500) e[0] = 24.99f;
       },
       "\"times not finite and rising\""},
  };
  int status = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dynbuild::Options o;
    o.results = 5;
    o.steps = c.steps;
    o.pack = 64;
    o.uneven = c.uneven;
    o.change = c.change;
    o.names = {"Node 12 dx", "Mast, top", "K\xc3\xb6rper", "bad \xff byte", "e"};
    make("x.dyn", o);
    std::string grid = c.grid;
    if (grid.empty()) {
      dynbuild::Signals s(o);
      std::vector<float> times, e(6);
      for (std::int64_t i = 0; i < c.steps; ++i) {
        s.entry(i, e.data());
        times.push_back(e[0]);
      }
      const exp::GridVerdict g =
          exp::grid_verdict(plat::RVec::of(times), static_cast<std::int32_t>(c.steps));
      ASSERT_EQ(g.kind, exp::GridVerdict::Kind::Uneven);
      grid = "\"uneven: resampled to " + std::to_string(g.resampled_steps) + " steps\"";
    }
    std::vector<std::string> args = {"export", "x.dyn", "-f", "hdf5", "-o", "x.h5", "-r", "2,4-5"};
    if (c.gzip) args.push_back("--gzip");
    const DynRun r = dyn(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string read = hdf5_read("netcdf " + scratch.file("x.h5"), status);
    ASSERT_EQ(status, 0) << read;
    EXPECT_EQ(read, "dims time result\nsizes " + std::to_string(c.steps) +
                        " 3\nunits \"s\"\nresult 2 4 5\n"
                        "names [\"Mast, top\", \"bad \\ufffd byte\", \"e\"]\n"
                        "attributes grid results source step steps version\ngrid " +
                        grid + " steps " + std::to_string(c.steps) + "\narrays stored\n");
  }
  // The netCDF library's own reader sees the same dimensions.
  shell("ncdump -h /dev/null", status);
  if (status == 127) GTEST_SKIP() << "ncdump is not installed (netcdf-bin)";
  const std::string header = shell("ncdump -h " + scratch.file("x.h5"), status);
  ASSERT_EQ(status, 0) << header;
  for (const char* line :
       {"\tresult = 3 ;", "\ttime = UNLIMITED ; // (3000 currently)", "\tstring names(result) ;",
        "\tint result(result) ;", "\tfloat time(time) ;", "\t\ttime:units = \"s\" ;",
        "\tfloat values(time, result) ;"})
    EXPECT_NE(header.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << header;
}

// --gzip: every chunk of /time and /values holds the bytes the library's
// own shuffle and deflate (level 6) filters store for it, the last one
// filled with zeros as the library fills it, for smooth values and for
// values that do not compress; h5dump shows the filters.
TEST_F(Outputs, GzipChunksAreThoseTheLibraryCompresses) {
  if (const std::string why = without_python_readers(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* what;
    std::int32_t results;
    std::int64_t steps;
    std::function<void(std::int64_t, float*)> change;
  } cases[] = {
      {"smooth, many chunks", 30, 20000, nullptr},
      {"one result", 1, 70000, nullptr},
      {"random bits", 7, 50000,
       [](std::int64_t i, float* e) {
         for (int j = 1; j <= 7; ++j) {
           std::uint32_t x = static_cast<std::uint32_t>(i * 7 + j) * 2654435761u;
           x ^= x >> 15;
           x *= 2246822519u;
           x ^= x >> 13;
           std::memcpy(&e[j], &x, 4);
         }
       }},
  };
  int status = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dynbuild::Options o;
    o.results = c.results;
    o.steps = c.steps;
    o.pack = 1000;
    o.change = c.change;
    make("z.dyn", o);
    const DynRun r = dyn({"export", "z.dyn", "-f", "hdf5", "-o", "z.h5", "--gzip"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::int64_t rows = dyn::Hdf5Writer::chunk_rows(c.results, c.steps);
    const std::string chunks = std::to_string((c.steps + rows - 1) / rows);
    ASSERT_GT(c.steps % rows, 0) << "the last chunk is to be a short one";
    const std::string read =
        hdf5_read("chunks " + scratch.file("z.h5") + " " + scratch.file("copy.h5"), status);
    ASSERT_EQ(status, 0) << read;
    EXPECT_EQ(read, "time filters True gzip 6\ntime chunks " + chunks +
                        " differ 0\nvalues filters True gzip 6\nvalues chunks " + chunks +
                        " differ 0\n");
  }
  const std::string props = shell("h5dump -p -H -d /values " + scratch.file("z.h5"), status);
  ASSERT_EQ(status, 0) << props;
  for (const char* f : {"SHUFFLE", "COMPRESSION DEFLATE { LEVEL 6 }"})
    EXPECT_NE(props.find(f), std::string::npos) << f << "\n" << props;
}

TEST_F(Outputs, StatisticsAreThoseOfTheStoredValues) {
  dynbuild::Options o;
  o.results = 3;
  o.steps = 5000;
  o.pack = 128;
  make("s.dyn", o);
  // The selection is given as 3,1 but the rows are expected in file order, 1 before 3, as the loop
  // below reads them.
  const DynRun r = dyn({"stats", "s.dyn", "--csv", "-r", "3,1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "number,name,steps,t_first,t_last,min,t_min,max,t_max,mean,std,rms,nonfinite");
  dynbuild::Signals s(o);
  std::size_t at = r.out.find('\n') + 1;
  for (int k : {1, 3}) {
    double sum = 0, sq = 0;
    // Starting from the infinities lets the first value set both extremes. The strict comparisons
    // keep the earliest time when an extreme occurs more than once.
    float lo = INFINITY, hi = -INFINITY, tlo = 0, thi = 0;
    std::vector<float> e(4);
    for (std::int64_t i = 0; i < o.steps; ++i) {
      s.entry(i, e.data());
      const float x = e[k];
      sum += x;
      sq += static_cast<double>(x) * x;
      if (x < lo) lo = x, tlo = e[0];
      if (x > hi) hi = x, thi = e[0];
    }
    const double n = static_cast<double>(o.steps), mean = sum / n;
    double dev = 0;
    // A second pass, since the deviations need the finished mean. The sum is later divided by n,
    // not n - 1.
    for (std::int64_t i = 0; i < o.steps; ++i) {
      s.entry(i, e.data());
      dev += (e[k] - mean) * (e[k] - mean);
    }
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    at = r.out.find('\n', at) + 1;
    std::vector<std::string> f;
    // Plain splitting at commas is enough because the default names contain none. On the last
    // field q is npos, and substr then takes the rest of the line.
    for (std::size_t p = 0, q;; p = q + 1) {
      q = line.find(',', p);
      f.push_back(line.substr(p, q - p));
      if (q == std::string::npos) break;
    }
    ASSERT_EQ(f.size(), 13u) << line;
    EXPECT_EQ(f[0], std::to_string(k));
    EXPECT_EQ(f[2], "5000");
    // Extremes and their times are stored floats, so they must be printed with enough digits to
    // read back bit for bit. Mean, deviation and rms are computed, and rounding may differ with
    // the order of summing, so they get a tolerance.
    EXPECT_EQ(bits(std::strtof(f[5].c_str(), nullptr)), bits(lo));
    EXPECT_EQ(bits(std::strtof(f[6].c_str(), nullptr)), bits(tlo));
    EXPECT_EQ(bits(std::strtof(f[7].c_str(), nullptr)), bits(hi));
    EXPECT_EQ(bits(std::strtof(f[8].c_str(), nullptr)), bits(thi));
    // The absolute part of the tolerance is for a mean near zero, where the relative part
    // vanishes.
    EXPECT_NEAR(std::strtod(f[9].c_str(), nullptr), mean, 1e-12 * std::fabs(mean) + 1e-13);
    EXPECT_NEAR(std::strtod(f[10].c_str(), nullptr), std::sqrt(dev / n), 1e-10);
    EXPECT_NEAR(std::strtod(f[11].c_str(), nullptr), std::sqrt(sq / n), 1e-10);
    EXPECT_EQ(f[12], "0");
  }
  // The aligned table names the same figures.
  const DynRun t = dyn({"stats", "s.dyn"});
  ASSERT_EQ(t.status, 0);
  EXPECT_EQ(t.out.substr(0, 24), "number  name        step");
}

// The table on a terminal: control bytes of a name shown as '?', as the
// listing shows them, and columns counted in characters, not bytes.
TEST_F(Outputs, TheStatisticsTableShowsNamesAsTheListingDoes) {
  dynbuild::Options o;
  o.results = 2;
  o.steps = 20;
  // The first name carries a terminal escape sequence; the second is one character in two bytes.
  o.names = {"A\x1b[31mred", "\xc3\xbc"};
  make("n.dyn", o);
  const DynRun t = dyn({"stats", "n.dyn"});
  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_EQ(t.out.find('\x1b'), std::string::npos) << t.out;
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = t.out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(t.out.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 3u) << t.out;
  // The escape byte turns into '?' and the printable rest of the sequence stays. The number takes
  // 6 columns, the name 9, with two spaces after each.
  EXPECT_EQ(lines[1].substr(0, 19), "     1  A?[31mred  ") << t.out;
  // Every line ends in the same column (the last column is aligned right).
  auto columns = [](const std::string& line) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the two-byte name
    // counts as one column.
    return std::count_if(line.begin(), line.end(),
                         [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  };
  EXPECT_EQ(columns(lines[2]), columns(lines[0])) << t.out;
  EXPECT_EQ(columns(lines[1]), columns(lines[0])) << t.out;
}

// On a terminal dyn's machine-readable text shows every control character
// of a name as '?' (C0, DEL and the C1 controls in UTF-8); into a file or a
// pipe the bytes go as they are.
TEST_F(Outputs, ControlCharactersOfNamesAreHiddenOnATerminal) {
  dynbuild::Options o;
  o.results = 2;
  o.steps = 20;
  o.names = {
      "A\x1b[31m\x7f"
      "red",
      "tab\there \xc2\x9b"
      "2J"};
  make("c.dyn", o);
  const std::vector<std::vector<std::string>> runs = {
      {"list", "c.dyn", "--json"},
      {"stats", "c.dyn", "--csv"},
      {"export", "c.dyn", "-f", "csv", "-o", "-"},
      {"export", "c.dyn", "-f", "tsv", "-o", "-"},
  };
  const std::string seen[] = {"\"A?[31m?red\"", "A?[31m?red", "A?[31m?red", "A?[31m?red"};
  const std::string seen2[] = {"\"tab?here ?2J\"", "tab?here ?2J", "tab?here ?2J", "tab?here ?2J"};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i][0] + " " + runs[i].back());
    stdout_terminal = true;
    DynRun r = dyn(runs[i]);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(seen[i]), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(seen2[i]), std::string::npos) << r.out;
    for (char c : r.out)
      EXPECT_TRUE(c == '\n' || c == '\t' || static_cast<unsigned char>(c) >= 32) << r.out;
    EXPECT_EQ(r.out.find("\x7f"), std::string::npos);
    EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos);
    stdout_terminal = false;
    r = dyn(runs[i]);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\x7f"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\xc2\x9b"), std::string::npos) << r.out;
  }
}

TEST_F(Outputs, ListingAndJson) {
  dynbuild::Options o;
  o.results = 3;
  o.steps = 90;
  o.pack = 40;
  o.names = {"Node  12   dx", "tab\there \"q\"", "bad \xfe\xff"};
  make("l.dyn", o);
  DynRun r = dyn({"list", "l.dyn"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Runs of spaces shrink to one, while the tab and the invalid bytes come out as stored.
  EXPECT_EQ(r.out, "1 Node 12 dx\n2 tab\there \"q\"\n3 bad \xfe\xff\n");
  r = dyn({"list", "l.dyn", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // JSON has to be valid UTF-8, so each of the two bad bytes becomes its own U+FFFD, and the tab
  // and quotes are escaped.
  EXPECT_EQ(
      r.out,
      "{\"file\": \"l.dyn\", \"steps\": 90, \"results\": [{\"number\": 1, \"name\": \"Node 12 "
      "dx\"}, {\"number\": 2, \"name\": \"tab\\u0009here \\\"q\\\"\"}, {\"number\": 3, "
      "\"name\": \"bad \xef\xbf\xbd\xef\xbf\xbd\"}]}\n");
}

// The blocks formatted on many threads are written in order: the same
// bytes as from one thread.
TEST_F(Outputs, ManyThreadsWriteTheBytesOfOne) {
  const std::int64_t k = 7, n = 20000;
  std::vector<float> rows(static_cast<std::size_t>(n * (k + 1)));
  // A sine scaled to 1000 gives values of both signs and many sizes, so the texts of the rows
  // differ in length and a misplaced block would show.
  for (std::size_t i = 0; i < rows.size(); ++i)
    rows[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i)) * 1e3);
  std::string text[2];
  for (int threads : {1, 8}) {
    dyn::Output out;
    std::string error;
    const std::string name = scratch.file("t" + std::to_string(threads) + ".csv");
    ASSERT_TRUE(out.open(name, plat::FileId{}, true, error)) << error;
    {
      // The writer works on out, so it lives in an inner block and is gone before out is finished.
      dyn::DelimitedWriter w(out, ',', k, threads);
      ASSERT_TRUE(w.header({"a", "b", "c", "d", "e", "f", "g"}, error));
      // 20000 rows in blocks of 333 are 60 full blocks and a last one of 20, which exercises a
      // short block at the end.
      for (std::int64_t at = 0; at < n; at += 333) {
        const dyn::RowBlock b{reinterpret_cast<const unsigned char*>(rows.data() + at * (k + 1)),
                              std::min<std::int64_t>(333, n - at), k + 1};
        ASSERT_TRUE(w.rows(b, error));
      }
      // Finishing the writer comes first, so that all formatted rows have reached out before the
      // file is completed.
      ASSERT_TRUE(w.finish(error));
    }
    ASSERT_TRUE(out.finish(error)) << error;
    text[threads == 1 ? 0 : 1] = read_file(name);
  }
  // One line per row and the header. Without this count, two equally incomplete files would pass
  // the comparison below.
  EXPECT_EQ(std::count(text[0].begin(), text[0].end(), '\n'), n + 1);
  EXPECT_EQ(text[0], text[1]);
}

// The whole commands with one thread and with sixteen (KELDAR_THREADS):
// the same CSV and the same HDF5 file, byte for byte, on a database of
// many packs and many blocks of rows.
TEST_F(Outputs, OneAndSixteenThreadsExportTheSameFiles) {
  dynbuild::Options o;
  o.results = 9;
  o.steps = 30000;
  o.pack = 500;
  o.seed = 3;
  make("t.dyn", o);
  std::vector<std::string> formats = {"csv", "tsv"};
  if (dyn::hdf5_available()) formats.insert(formats.end(), {"hdf5", "hdf5 --gzip"});
  for (const std::string& f : formats) {
    std::string bytes[2];
    for (int i = 0; i < 2; ++i) {
      setenv("KELDAR_THREADS", i == 0 ? "1" : "16", 1);
      const std::string name = "t" + std::to_string(i) + "." + f.substr(0, 4);
      std::vector<std::string> args = {"export", "t.dyn", "-f", f.substr(0, 4), "-o", name};
      if (f.size() > 4) args.push_back("--gzip");
      const DynRun r = dyn(args);
      unsetenv("KELDAR_THREADS");
      ASSERT_EQ(r.status, 0) << r.err;
      bytes[i] = read_file(scratch.file(name));
    }
    EXPECT_GT(bytes[0].size(), 900000u) << f;
    EXPECT_TRUE(bytes[0] == bytes[1]) << f << " differs";
  }
}

// Every text attribute is UTF-8, as its type says: a database path that is
// not has U+FFFD for its bytes that are not (h5py decodes it then).
TEST_F(Outputs, Hdf5TextsAreValidUtf8) {
  if (const std::string why = without_hdf5(); !why.empty()) GTEST_SKIP() << why;
  int status = 0;
  dynbuild::Options o;
  o.results = 2;
  o.steps = 30;
  make("b\xff\xc3(.dyn", o);
  const DynRun r = dyn({"export", "b\xff\xc3(.dyn", "-f", "hdf5", "-o", "u.h5"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string attrs = shell("h5dump -a /source " + scratch.file("u.h5"), status);
  ASSERT_EQ(status, 0) << attrs;
  // Each invalid byte is U+FFFD (h5dump shows its bytes in octal).
  const std::string fffd = "\\37777777757\\37777777677\\37777777675";
  EXPECT_NE(attrs.find("\"b" + fffd + fffd + "(.dyn\""), std::string::npos) << attrs;
}

// A KELDAR_THREADS that cannot be used is said once, as keldar says it,
// by every subcommand, and the default is used.
TEST_F(Outputs, AnUnusableThreadSettingIsSaidOnce) {
  dynbuild::Options o;
  o.results = 2;
  o.steps = 300;
  make("k.dyn", o);
  std::vector<std::vector<std::string>> runs = {
      {"list", "k.dyn"},
      {"stats", "k.dyn"},
      {"info", "k.dyn"},
      {"spectrum", "k.dyn", "-r", "1", "-o", "k.fd"},
      {"plot", "k.dyn", "-o", "k.svg"},
      {"export", "k.dyn", "-f", "brimlo", "-o", "k"},
  };
  if (dyn::hdf5_available()) runs.push_back({"export", "k.dyn", "-f", "hdf5", "-o", "k.h5"});
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args[0] + " " + args.back());
    const DynRun r = dyn_process(args, [] { ::setenv("KELDAR_THREADS", "lots", 1); });
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string line =
        "dyn: KELDAR_THREADS=lots is not a number of threads from 1 to 64; using ";
    EXPECT_EQ(r.err.substr(0, line.size()), line) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// No fort.* file: the messages of the program's routines go to standard
// error with --verbose and nowhere otherwise; standard output holds only
// the data.
TEST_F(Outputs, MessagesNeverBecomeFiles) {
  dynbuild::Options o;
  o.results = 2;
  o.steps = 400;
  o.uneven = true;  // the grid diagnostics of keldar's unit 40
  make("m.dyn", o);
  DynRun quiet = dyn({"export", "m.dyn", "-f", "glimtra", "-o", "g"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  // Without -o the spectrum goes to standard output, so this run shows messages and data kept
  // apart on the two streams.
  DynRun loud = dyn({"-v", "spectrum", "m.dyn", "-r", "1"});
  ASSERT_EQ(loud.status, 0);
  EXPECT_NE(loud.err.find(" UnEven dT \n nDRStep  :"), std::string::npos) << loud.err;
  EXPECT_NE(loud.err.find(" -- Fourier transform of channel Channel - 1  computed"),
            std::string::npos)
      << loud.err;
  EXPECT_EQ(loud.out.substr(0, 12), "# frequency ");
  // The listing is taken after both runs, so it covers the quiet one as well as the verbose one.
  for (const std::string& f : listing()) EXPECT_NE(f.substr(0, 5), "fort.") << f;
}

}  // namespace
}  // namespace keldar::dyntest
