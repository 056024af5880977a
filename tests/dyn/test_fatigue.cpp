// dyn fatigue: the count of the standard's load history and of generated
// series, the figures, the totals of a load-case set, the files of cycles
// and of the matrix, failing databases and wrong command lines.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <sstream>

#include "analysis/fatigue.h"
#include "analysis/rainflow.h"
#include "dyn/dyn_fixture.h"
#include "platform/failing_env.h"
#include "support/scratch.h"

namespace keldar::dyntest {
namespace {

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;

// The load history of ASTM E1049-85, 5.4.4: points A to I, one a second.
const std::vector<float> kHistory = {-2, 1, -3, 5, -1, 3, -4, 4, -2};

// A database whose result 1 is `values` (one a second from t = 0) and
// result 2 the same values times -2.
dynbuild::Options history(const std::vector<float>& values) {
  dynbuild::Options o;
  o.results = 2;
  o.steps = static_cast<std::int64_t>(values.size());
  o.dt = 1;
  o.pack = 4;
  o.change = [values](std::int64_t i, float* entry) {
    entry[1] = values[static_cast<std::size_t>(i)];
    entry[2] = -2 * values[static_cast<std::size_t>(i)];
  };
  return o;
}

// The fields of each line of a CSV text without quotes.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream f(line);
    for (std::string field; std::getline(f, field, ',');) fields.push_back(field);
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    rows.push_back(fields);
  }
  return rows;
}

double number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

class Fatigue : public DynTest {};

// The standard's example: its cycles, in the order counted, with means and
// times; 4 cycles, the largest range 9, the DELs and the damage worked out
// by hand in the guide; the second result (times -2) and --scale -2 on the
// first give the same ranges twice as large.
TEST_F(Fatigue, TheStandardsLoadHistory) {
  make("h.dyn", history(kHistory));
  DynRun r = dyn({"fatigue", "h.dyn", "--csv", "--sn", "m=3,loga=6", "--cycles", "c.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto rows = csv_rows(r.out);
  ASSERT_EQ(rows.size(), 3u) << r.out;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "file,number,name,cycles,max_range,del_m3,del_m5,del_m10,damage");
  EXPECT_EQ(rows[1][0], "h.dyn");
  EXPECT_EQ(rows[1][1], "1");
  EXPECT_EQ(rows[1][2], "Node 12 dx");
  EXPECT_EQ(rows[1][3], "4");
  EXPECT_EQ(rows[1][4], "9");
  // N_eq = 8 s: (1094 / 8)^(1/3), (67838 / 8)^(1/5), (2848969501 / 8)^(1/10).
  EXPECT_EQ(number(rows[1][5]), std::pow(1094.0 / 8, 1.0 / 3));
  EXPECT_EQ(number(rows[1][6]), std::pow(67838.0 / 8, 1.0 / 5));
  EXPECT_EQ(number(rows[1][7]), std::pow(2848969501.0 / 8, 1.0 / 10));
  EXPECT_EQ(number(rows[1][8]), 1094.0 / 1e6);
  EXPECT_EQ(rows[2][3], "4");
  EXPECT_EQ(rows[2][4], "18");
  EXPECT_EQ(read_file(scratch.file("c.csv")),
            "file,number,range,mean,count,t_start,t_end\n"
            "h.dyn,1,3,-0.5,0.5,0,1\n"
            "h.dyn,1,4,-1,0.5,1,2\n"
            "h.dyn,1,4,1,1,4,5\n"
            "h.dyn,1,8,1,0.5,2,3\n"
            "h.dyn,1,9,0.5,0.5,3,6\n"
            "h.dyn,1,8,0,0.5,6,7\n"
            "h.dyn,1,6,1,0.5,7,8\n"
            "h.dyn,2,6,1,0.5,0,1\n"
            "h.dyn,2,8,2,0.5,1,2\n"
            "h.dyn,2,8,-2,1,4,5\n"
            "h.dyn,2,16,-2,0.5,2,3\n"
            "h.dyn,2,18,-1,0.5,3,6\n"
            "h.dyn,2,16,0,0.5,6,7\n"
            "h.dyn,2,12,-2,0.5,7,8\n");

  r = dyn({"fatigue", "h.dyn", "-r", "1", "--scale", "-2", "--m", "3", "--neq", "2", "--csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "file,number,name,cycles,max_range,del_m3\nh.dyn,1,Node 12 dx,4,18," +
                       std::string(csv_rows(r.out)[1][5]) + "\n");
  EXPECT_EQ(number(csv_rows(r.out)[1][5]), std::pow(8 * 1094.0 / 2, 1.0 / 3));
}

// The matrix of the example in 3 bins: ranges [0,3) [3,6) [6,9], means
// [-1,-1/3) [-1/3,1/3) [1/3,1]; only the cells that hold cycles.
TEST_F(Fatigue, RainflowMatrixOfTheExample) {
  make("h.dyn", history(kHistory));
  const DynRun r = dyn({"fatigue", "h.dyn", "-r", "1", "--matrix", "m.csv", "--bins", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = csv_rows(read_file(scratch.file("m.csv")));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"file", "number", "range_lo", "range_hi", "mean_lo",
                                               "mean_hi", "count"}));
  const double cells[4][5] = {{3, 6, -1, -1.0 / 3, 1},
                              {3, 6, 1.0 / 3, 1, 1},
                              {6, 9, -1.0 / 3, 1.0 / 3, 0.5},
                              {6, 9, 1.0 / 3, 1, 1.5}};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(rows[c + 1][0], "h.dyn");
    EXPECT_EQ(rows[c + 1][1], "1");
    for (int f = 0; f < 5; ++f)
      EXPECT_NEAR(number(rows[c + 1][f + 2]), cells[c][f], 1e-15) << "cell " << c << " field " << f;
  }
}

// Generated series of many packs, with a window: the rows and the cycles
// are those of the counter fed the stored values directly, whatever the
// threads, and the same row once more in the aligned table.
TEST_F(Fatigue, GeneratedSeriesAgainstTheCounter) {
  dynbuild::Options o;
  o.results = 5;
  o.steps = 40000;
  o.pack = 300;
  o.seed = 7;
  make("g.dyn", o);
  const double from = 20, to = 350, scale = 1.5;
  const std::vector<std::string> args = {"fatigue", "g.dyn",
                                         "-r",      "1,3-5",
                                         "--from",  "20",
                                         "--to",    "350",
                                         "--scale", "1.5",
                                         "--m",     "3,4.5",
                                         "--sn",    "m=3,loga=12.164,m2=5,loga2=15.606,nknee=1e7"};
  std::string out[2], cycles[2];
  for (int i = 0; i < 2; ++i) {
    setenv("KELDAR_THREADS", i == 0 ? "1" : "6", 1);
    std::vector<std::string> a = args;
    a.insert(a.end(), {"--csv", "--cycles", "c" + std::to_string(i) + ".csv"});
    const DynRun r = dyn(a);
    unsetenv("KELDAR_THREADS");
    ASSERT_EQ(r.status, 0) << r.err;
    out[i] = r.out;
    cycles[i] = read_file(scratch.file("c" + std::to_string(i) + ".csv"));
  }
  EXPECT_EQ(out[0], out[1]);
  EXPECT_TRUE(cycles[0] == cycles[1]);

  // The same count from the generator's values.
  dynbuild::Signals s(o);
  analysis::SnCurve curve;
  curve.m = 3;
  curve.loga = 12.164;
  curve.two_slope = true;
  curve.m2 = 5;
  curve.loga2 = 15.606;
  curve.nknee = 1e7;
  const auto rows = csv_rows(out[0]);
  const auto cycle_rows = csv_rows(cycles[0]);
  ASSERT_EQ(rows.size(), 5u) << out[0];
  std::size_t next_cycle = 1;
  int k = 0;
  for (std::int32_t result : {1, 3, 4, 5}) {
    analysis::CycleList list;
    analysis::FatigueSums sums({3, 4.5}, curve, &list);
    analysis::RainflowCounter counter;
    double t_first = 0, t_last = 0;
    bool any = false;
    for (std::int64_t i = 0; i < o.steps; ++i) {
      const float t = static_cast<float>(s.time(i));
      if (!(t >= static_cast<float>(from) && t <= static_cast<float>(to))) continue;
      if (!any) t_first = t;
      any = true;
      t_last = t;
      counter.push(t, scale * static_cast<double>(s.value(result, i)), sums);
    }
    counter.finish(sums);
    const std::vector<double> del = sums.del(t_last - t_first);
    const auto& row = rows[static_cast<std::size_t>(++k)];
    ASSERT_EQ(row.size(), 8u);
    EXPECT_EQ(row[1], std::to_string(result));
    EXPECT_EQ(number(row[3]), sums.cycles());
    EXPECT_EQ(number(row[4]), sums.max_range());
    EXPECT_EQ(number(row[5]), del[0]);
    EXPECT_EQ(number(row[6]), del[1]);
    EXPECT_EQ(number(row[7]), sums.damage());
    EXPECT_GT(sums.cycles(), 1000);
    for (const analysis::Cycle& c : list.kept) {
      ASSERT_LT(next_cycle, cycle_rows.size());
      const auto& cr = cycle_rows[next_cycle++];
      EXPECT_EQ(cr[1], std::to_string(result));
      EXPECT_EQ(number(cr[2]), c.range);
      EXPECT_EQ(number(cr[3]), c.mean);
      EXPECT_EQ(number(cr[4]), c.count);
      EXPECT_EQ(static_cast<float>(number(cr[5])), static_cast<float>(c.t_start));
      EXPECT_EQ(static_cast<float>(number(cr[6])), static_cast<float>(c.t_end));
    }
  }
  EXPECT_EQ(next_cycle, cycle_rows.size());

  // The aligned table: a header and a row per result, the numbers right.
  const DynRun table = dyn(args);
  ASSERT_EQ(table.status, 0) << table.err;
  std::istringstream lines(table.out);
  std::string header, first;
  std::getline(lines, header);
  std::getline(lines, first);
  EXPECT_EQ(header.substr(0, 4), "file");
  EXPECT_NE(header.find("del_m4.5"), std::string::npos) << header;
  EXPECT_EQ(first.substr(0, 6), "g.dyn ");
  EXPECT_EQ(header.size(), first.size()) << table.out;
}

// A load-case set: the guide's example (the history 3 times, the run
// 0, 2, 0 half a time), rows in the order of the arguments, then TOTAL
// per result; as JSON too.
TEST_F(Fatigue, WeightsGiveTotalRows) {
  make("h.dyn", history(kHistory));
  make("b.dyn", history({0, 2, 0}));
  write_file(scratch.file("cases.csv"),
             "\xEF\xBB\xBF"
             "file,weight\r\n\"b.dyn\",0.5\r\nh.dyn,3\r\n");
  DynRun r = dyn({"fatigue", "h.dyn", "b.dyn", "--m", "3", "--sn", "m=3,loga=6", "--weights",
                  "cases.csv", "--csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = csv_rows(r.out);
  ASSERT_EQ(rows.size(), 7u) << r.out;
  EXPECT_EQ(rows[1][0] + rows[2][0] + rows[3][0] + rows[4][0], "h.dynh.dynb.dynb.dyn");
  EXPECT_EQ(rows[5][0], "TOTAL");
  EXPECT_EQ(rows[5][1], "1");
  EXPECT_EQ(rows[5][2], "Node 12 dx");
  EXPECT_EQ(rows[5][3], "12.5");
  EXPECT_EQ(rows[5][4], "9");
  EXPECT_EQ(number(rows[5][5]), std::pow((3 * 1094.0 + 0.5 * 8) / (3 * 8 + 0.5 * 2), 1.0 / 3));
  EXPECT_EQ(number(rows[5][6]), 3 * (1094.0 / 1e6) + 0.5 * (8 / 1e6));
  EXPECT_EQ(rows[6][0], "TOTAL");
  EXPECT_EQ(rows[6][1], "2");
  EXPECT_EQ(rows[6][4], "18");

  r = dyn({"fatigue", "h.dyn", "b.dyn", "-r", "1", "--m", "3", "--weights", "cases.csv", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 120),
            "[\n {\"file\": \"h.dyn\", \"number\": 1, \"name\": \"Node 12 dx\", \"cycles\": 4, "
            "\"max_range\": 9, \"del_m3\": 5.151999098221361},\n {\"fi");
  EXPECT_NE(r.out.find("\n {\"file\": \"TOTAL\", \"number\": 1, \"name\": \"Node 12 dx\", "
                       "\"cycles\": 12.5, \"max_range\": 9, \"del_m3\": 5.08"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 4), "}\n]\n");
}

// A database that cannot be read among good ones: its line on standard
// error, the rows of the others in their order, exit status 1; the files
// of cycles hold the databases read, and no TOTAL is given for a set with
// a run missing.
TEST_F(Fatigue, AFailingDatabaseAmongGoodOnes) {
  make("a.dyn", history(kHistory));
  make("b.dyn", history({0, 2, 0}));
  write_file(scratch.file("junk.dyn"), std::string(5000, 'x'));
  write_file(scratch.file("cases.csv"),
             "file,weight\na.dyn,1\nmissing.dyn,1\njunk.dyn,1\nb.dyn,1\n");
  const DynRun r = dyn({"fatigue", "a.dyn", "missing.dyn", "junk.dyn", "b.dyn", "-r", "1", "--csv",
                        "--weights", "cases.csv", "--cycles", "c.csv"});
  EXPECT_EQ(r.status, 1);
  const auto rows = csv_rows(r.out);
  ASSERT_EQ(rows.size(), 3u) << r.out;
  EXPECT_EQ(rows[1][0], "a.dyn");
  EXPECT_EQ(rows[2][0], "b.dyn");
  std::istringstream err(r.err);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(err, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << r.err;
  EXPECT_EQ(lines[0], "dyn: missing.dyn: No such file or directory");
  EXPECT_EQ(lines[1].substr(0, 15), "dyn: junk.dyn: ");
  EXPECT_EQ(lines[2], "dyn: cases.csv: no TOTAL rows: 2 of the 4 databases could not be read");
  const auto cycle_rows = csv_rows(read_file(scratch.file("c.csv")));
  ASSERT_EQ(cycle_rows.size(), 1u + 7 + 2);
  EXPECT_EQ(cycle_rows[8][0], "b.dyn");

  // A window without steps is the failure of that database; when no
  // database is read, no file is written.
  const DynRun w = dyn({"fatigue", "a.dyn", "--from", "100", "--matrix", "m.csv", "--bins", "2"});
  EXPECT_EQ(w.status, 1);
  EXPECT_EQ(w.out, "");
  EXPECT_EQ(w.err, "dyn: a.dyn: no step lies in the time window\n");
  EXPECT_FALSE(file_exists(scratch.file("m.csv")));
  for (const std::string& name : listing())
    EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

// Databases of different lengths and selections are counted at once: for
// every thread count the same bytes, the rows and the lines of standard
// error in the order of the arguments, each database's rows those of a
// run on it alone, the totals of the set the same to the bit.
TEST_F(Fatigue, DatabasesCountedAtOnceKeepTheirOrder) {
  std::vector<std::string> files, good, weights_csv = {"file,weight"};
  for (int i = 0; i < 7; ++i) {
    dynbuild::Options o;
    o.results = 3;
    o.steps = 2000 + 1500 * i;
    o.pack = 50 + 10 * i;
    o.seed = 100 + static_cast<std::uint64_t>(i);
    const std::string name = "r" + std::to_string(i) + ".dyn";
    make(name, o);
    good.push_back(name);
    weights_csv.push_back(name + "," + std::to_string(i + 1));
  }
  std::string cases;
  for (const std::string& line : weights_csv) cases += line + "\n";
  write_file(scratch.file("cases.csv"), cases);
  write_file(scratch.file("junk.dyn"), std::string(5000, 'x'));
  files = {good[0],    good[1], "missing.dyn", good[2], good[3],
           "junk.dyn", good[4], good[5],       good[6]};

  const auto run = [&](const char* threads, std::vector<std::string> args) {
    setenv("KELDAR_THREADS", threads, 1);
    args.insert(args.begin(), "fatigue");
    args.insert(args.end(), {"-r", "3,1", "--sn", "m=4,loga=14", "--csv"});
    const DynRun r = dyn(args);
    unsetenv("KELDAR_THREADS");
    return r;
  };
  std::vector<std::string> with_weights = good;
  with_weights.insert(with_weights.end(), {"--weights", "cases.csv"});
  const DynRun one = run("1", with_weights), failing_one = run("1", files);
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(failing_one.status, 1);
  EXPECT_EQ(failing_one.err,
            "dyn: missing.dyn: No such file or directory\n"
            "dyn: junk.dyn: File is not a PERLOX file (code 1020)\n");
  const auto rows = csv_rows(one.out);
  ASSERT_EQ(rows.size(), 1u + 2 * 7 + 2) << one.out;
  for (std::size_t i = 0; i < good.size(); ++i) {
    const DynRun alone = run("1", {good[i]});
    ASSERT_EQ(alone.status, 0) << alone.err;
    const auto own = csv_rows(alone.out);
    ASSERT_EQ(own.size(), 3u);
    EXPECT_EQ(rows[1 + 2 * i], own[1]) << good[i];
    EXPECT_EQ(rows[2 + 2 * i], own[2]) << good[i];
    EXPECT_EQ(own[1][1] + own[2][1], "13");
  }
  EXPECT_EQ(rows[15][0] + rows[15][1] + rows[16][0] + rows[16][1], "TOTAL1TOTAL3");
  for (const char* threads : {"2", "5", "16"}) {
    SCOPED_TRACE(threads);
    const DynRun many = run(threads, with_weights);
    EXPECT_EQ(many.status, 0);
    EXPECT_TRUE(many.out == one.out);
    const DynRun failing_many = run(threads, files);
    EXPECT_EQ(failing_many.status, 1);
    EXPECT_TRUE(failing_many.out == failing_one.out);
    EXPECT_EQ(failing_many.err, failing_one.err);
  }
}

// An interruption while databases are read at once ends the run with the
// signal's status: one line on standard error, nothing on standard
// output, no file left behind.
TEST_F(Fatigue, AnInterruptionEndsEveryCount) {
  std::vector<std::string> args = {"fatigue"};
  for (int i = 0; i < 6; ++i) {
    dynbuild::Options o;
    o.results = 2;
    o.steps = 6000;
    o.pack = 40;
    args.push_back("r" + std::to_string(i) + ".dyn");
    make(args.back(), o);
  }
  const std::vector<std::string> before = listing();
  setenv("KELDAR_THREADS", "6", 1);
  for (int sig : {SIGINT, SIGTERM}) {
    plat::FailingEnv stop(plat::real_env());
    stop.interrupt_at(plat::CallKind::Read, 200, sig);
    plat::Env* previous = plat::set_env(&stop);
    const DynRun r = dyn(args);
    plat::set_env(previous);
    EXPECT_EQ(r.status, 128 + sig) << r.err;
    EXPECT_EQ(r.out, "");
    // Said once, however many readers the signal ended.
    EXPECT_EQ(r.err,
              std::string("dyn: interrupted by ") + (sig == SIGINT ? "SIGINT" : "SIGTERM") + "\n");
    EXPECT_EQ(listing(), before);
  }
  unsetenv("KELDAR_THREADS");
}

// Wrong command lines and weights files that do not fit them: exit status
// 2 with the line and the usage, before any database is read or any file
// written.
TEST_F(Fatigue, UsageErrors) {
  make("a.dyn", history(kHistory));
  make("b.dyn", history({0, 2, 0}));
  write_file(scratch.file("w_header.csv"), "name,weight\na.dyn,1\n");
  write_file(scratch.file("w_missing.csv"), "file,weight\na.dyn,1\n");
  write_file(scratch.file("w_extra.csv"), "file,weight\na.dyn,1\nb.dyn,1\nc.dyn,2\n");
  write_file(scratch.file("w_twice.csv"), "file,weight\na.dyn,1\nb.dyn,1\na.dyn,2\n");
  write_file(scratch.file("w_negative.csv"), "file,weight\na.dyn,-1\nb.dyn,1\n");
  write_file(scratch.file("w_text.csv"), "file,weight\na.dyn,often\nb.dyn,1\n");
  write_file(scratch.file("w_quote.csv"), "file,weight\n\"a.dyn,1\n");
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"--m", "3,,5"}, "dyn: --m 3,,5: not a list of exponents (3,5,10)"},
      {{"--m", "0"}, "dyn: --m 0: an exponent must be a finite number above 0"},
      {{"--m", "3,3"}, "dyn: --m 3: the exponent is given twice"},
      {{"--neq", "0"}, "dyn: --neq must be a finite number above 0, not 0"},
      {{"--neq", "inf"}, "dyn: --neq must be a finite number above 0, not inf"},
      {{"--scale", "0"}, "dyn: --scale must be a finite number other than 0, not 0"},
      {{"--sn", "m=3"},
       "dyn: --sn m=3: m and loga are needed (m=3,loga=12.164 or "
       "m=3,loga=12.164,m2=5,loga2=15.606,nknee=1e7)"},
      {{"--sn", "m=3,loga=12,m2=5"},
       "dyn: --sn m=3,loga=12,m2=5: a second slope needs m2 and loga2 (m=3,loga=12.164 or "
       "m=3,loga=12.164,m2=5,loga2=15.606,nknee=1e7)"},
      {{"--sn", "m=3,loga=x"}, "dyn: --sn m=3,loga=x: loga must be a finite number"},
      {{"--sn", "m=3,loga=1,m=4"}, "dyn: --sn m=3,loga=1,m=4: m is given twice"},
      {{"--sn", "m=-3,loga=12"},
       "dyn: --sn m=-3,loga=12: the S-N exponent m must be a finite number above 0"},
      {{"--sn", "k=3"},
       "dyn: --sn k=3: not a curve (m=3,loga=12.164 or "
       "m=3,loga=12.164,m2=5,loga2=15.606,nknee=1e7)"},
      {{"--matrix", "m.csv"}, "dyn: --matrix needs --bins N"},
      {{"--bins", "4"}, "dyn: --bins goes only with --matrix"},
      {{"--matrix", "m.csv", "--bins", "0"},
       "dyn: --bins: must be a whole number of at least 1, not 0"},
      {{"--matrix", "m.csv", "--bins", "2147483648"}, "dyn: --bins must be at most 2147483647"},
      {{"--cycles", "-"}, "dyn: --cycles writes a file, not standard output"},
      {{"--cycles", ""}, "dyn: --cycles needs a file name"},
      {{"--cycles", "x.csv", "--matrix", "x.csv", "--bins", "2"},
       "dyn: --cycles and --matrix name the same file"},
      {{"--csv", "--json"}, "dyn: --csv excludes --json"},
      {{"--from", "5", "--to", "1"}, "dyn: --from 5 lies after --to 1"},
      {{"-r", "3"}, "dyn: a.dyn: -r 3: the database has results 1 to 2"},
      {{"--weights", "w_header.csv"},
       "dyn: w_header.csv: the first line must be the header file,weight"},
      {{"--weights", "w_missing.csv"},
       "dyn: w_missing.csv: b.dyn of the command line is not listed"},
      {{"--weights", "w_extra.csv"},
       "dyn: w_extra.csv: line 4: c.dyn is not a FILE of the command line"},
      {{"--weights", "w_twice.csv"}, "dyn: w_twice.csv: line 4: a.dyn is listed twice"},
      {{"--weights", "w_negative.csv"},
       "dyn: w_negative.csv: line 2: a weight must be a finite number not below 0"},
      {{"--weights", "w_text.csv"}, "dyn: w_text.csv: line 2: the weight often is not a number"},
      {{"--weights", "w_quote.csv"}, "dyn: w_quote.csv: line 2: a quoted field is not closed"},
  };
  const std::string before = read_file(scratch.file("a.dyn"));
  for (const auto& c : cases) {
    std::vector<std::string> args = {"fatigue", "a.dyn", "b.dyn"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const DynRun r = dyn(args);
    EXPECT_EQ(r.status, 2) << c.line;
    EXPECT_EQ(r.out, "") << c.line;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.line);
    EXPECT_NE(r.err.find("Usage: dyn fatigue"), std::string::npos) << c.line;
  }
  // A selection that does not fit a later database is about that one,
  // whichever thread counts it.
  dynbuild::Options single = history(kHistory);
  single.results = 1;
  single.change = nullptr;
  make("c.dyn", single);
  for (const char* threads : {"1", "4"}) {
    setenv("KELDAR_THREADS", threads, 1);
    const DynRun later = dyn({"fatigue", "a.dyn", "b.dyn", "c.dyn", "-r", "2"});
    unsetenv("KELDAR_THREADS");
    EXPECT_EQ(later.status, 2);
    EXPECT_EQ(later.out, "");
    EXPECT_EQ(later.err.substr(0, later.err.find('\n')),
              "dyn: c.dyn: -r 2: the database has results 1 to 1");
  }
  // The same file twice goes with weights only when given once.
  write_file(scratch.file("w.csv"), "file,weight\na.dyn,1\n");
  const DynRun twice = dyn({"fatigue", "a.dyn", "a.dyn", "--weights", "w.csv"});
  EXPECT_EQ(twice.status, 2);
  EXPECT_EQ(twice.err.substr(0, twice.err.find('\n')),
            "dyn: w.csv: a.dyn is given twice on the command line");
  // An output that is one of the databases is refused before any reading.
  const DynRun same = dyn({"fatigue", "a.dyn", "b.dyn", "--cycles", "b.dyn"});
  EXPECT_EQ(same.status, 1);
  EXPECT_EQ(same.err, "dyn: b.dyn: is the input database\n");
  const DynRun unreadable = dyn({"fatigue", "a.dyn", "--weights", "none.csv"});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_EQ(unreadable.err, "dyn: none.csv: No such file or directory\n");
  EXPECT_EQ(read_file(scratch.file("a.dyn")), before);
  for (const std::string& name : listing())
    EXPECT_TRUE(name.find(".dyn") != std::string::npos || name.find(".csv") != std::string::npos)
        << name;
  EXPECT_FALSE(file_exists(scratch.file("m.csv")));
  EXPECT_FALSE(file_exists(scratch.file("x.csv")));
}

}  // namespace
}  // namespace keldar::dyntest
