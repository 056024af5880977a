// dyn against golden transcripts: info and check of generated databases
// of every form (packs, fixed parameters, identifier tables, uneven steps,
// damaged book-keeping), of the seeds of the fuzz targets and of the
// program's exports with damaged copies of each; and every subcommand
// with the files it writes, on a few databases and on files it refuses.
// KELDAR_UPDATE_GOLDEN=1 rewrites the files of tests/dyn/golden/; review
// the diff.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dyn/dyn_fixture.h"
#include "raf/raf_fixture.h"
#include "support/clock.h"
#include "support/golden.h"
#include "support/scratch.h"

namespace keldar::dyntest {
namespace {

using testsupport::read_file;
using testsupport::write_file;

// Base of the golden tests. A test collects the text of several dyn runs in one string and
// compares it once through `expect`. Files are named relative to the scratch directory in the
// arguments, because `transcript` copies the arguments into the golden text, where the path of a
// temporary directory would differ from run to run.
class Golden : public DynTest {
 protected:
  // The command, its exit status, standard output and standard error.
  std::string transcript(const std::vector<std::string>& args) {
    const DynRun r = dyn(args);
    std::string t = "$ dyn";
    for (const std::string& a : args) t += " " + a;
    t += "\nstatus " + std::to_string(r.status) + "\n" + r.out;
    if (!r.err.empty()) t += "-- stderr\n" + r.err;
    return t;
  }
  // The transcript of a command and every file it wrote, in name order:
  // a text as it is, a binary file or a chart by its size and a hash of
  // its bytes. The files are removed afterwards; `check` runs dyn check on
  // each first.
  std::string with_files(const std::vector<std::string>& args, bool check = false) {
    // The names present before the command separate its outputs from its inputs. A file that
    // existed already and is overwritten is therefore neither shown nor removed; such a run is
    // seen by its status and messages alone.
    const std::vector<std::string> before = listing();
    std::string t = transcript(args);
    for (const std::string& name : listing()) {
      if (std::find(before.begin(), before.end(), name) != before.end()) continue;
      t += "-- file " + name + "\n" + shown(name);
      if (check) t += transcript({"check", name});
    }
    // Removal waits until all new files have been shown and checked, because dyn check on one half
    // of a Brimlo pair also reads the other half. The clean directory afterwards lets the next
    // call use the same output name again.
    for (const std::string& name : listing())
      if (std::find(before.begin(), before.end(), name) == before.end())
        std::filesystem::remove(scratch.file(name));
    return t;
  }
  // Gives the bytes of a file as they are if all of them are printable, and otherwise one line
  // with size and hash. A missing line end is marked, so that the next part of the transcript
  // starts on its own line and the difference can be seen in the golden file. An empty file gets
  // the mark too.
  std::string shown(const std::string& name) {
    const std::string bytes = read_file(scratch.file(name));
    // A chart is text as well, but starts out as not text here, so it is reduced to the hash line
    // whatever bytes it holds.
    bool text = !name.ends_with(".svg");
    // Where `char` is signed, bytes from 0x80 up are negative; `c < 0` keeps them as text, so that
    // files with UTF-8 names or broken bytes are shown in full. A NUL or another control character
    // except tab, line feed and carriage return makes the file binary.
    for (char c : bytes) text = text && (c == '\n' || c == '\t' || c == '\r' || c >= ' ' || c < 0);
    if (text) return bytes + (bytes.empty() || bytes.back() != '\n' ? "\n(no line end)\n" : "");
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    // The cast keeps a byte above 0x7f from being sign-extended to 64 bits, which would flip the
    // upper bits of `h` and make the hash depend on whether `char` is signed.
    for (char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char line[64];
    std::snprintf(line, sizeof line, "%zu bytes, FNV-1a %016llx\n", bytes.size(),
                  static_cast<unsigned long long>(h));
    return line;
  }
  // Every way dyn inspects `file`.
  std::string inspected(const std::string& file) {
    // C++ leaves open which of the three commands runs first, but the texts are joined in the
    // order written. That is enough here, as the commands inspect the file and none depends on
    // another's result.
    return transcript({"info", file}) + transcript({"info", "--arrays", file}) +
           transcript({"check", file});
  }
  // The golden file is found in the source tree, not in the build directory, so an update changes
  // the files under version control.
  void expect(const std::string& name, const std::string& text) {
    testsupport::expect_golden(std::string(KELDAR_SOURCE_DIR) + "/tests/dyn/golden/" + name +
                                   ".txt",
                               text);
  }
  // A database written at the fixed moment, so that its key's stamps stay.
  void make_at_fixed_time(const std::string& name, const dynbuild::Options& o) {
    // The clock object lives until the end of the function and so covers the `make` call. A
    // database made by calling `make` directly would get stamps outside the fixed moment, and
    // transcripts that show them would change with every run.
    testsupport::FixedClock clock(kFixedNow);
    make(name, o);
  }
  // The files of a fuzz target's seeds, copied into the scratch directory
  // under their own names (sorted).
  std::vector<std::string> seeds(const std::string& target) {
    // Works on copies, so the commands run in the scratch directory and the corpus stays as it is.
    // The directory is expected to hold plain files, since each entry is read and copied as one. A
    // seed added, renamed or removed changes the golden text of its target.
    std::vector<std::string> names;
    const std::filesystem::path dir = std::string(KELDAR_SOURCE_DIR) + "/fuzz/corpus/" + target;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      names.push_back(e.path().filename().string());
      write_file(scratch.file(names.back()), read_file(e.path().string()));
    }
    // A directory iterator returns entries in no specified order; without the sort the same seeds
    // could give a different transcript on another file system.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Sets the three sizes and leaves every other option at its default, so that a form below spells
// out just what is special about it.
dynbuild::Options shape(std::int32_t results, std::int64_t steps, std::int32_t pack) {
  dynbuild::Options o;
  o.results = results;
  o.steps = steps;
  o.pack = pack;
  return o;
}

// The name serves twice: as the database's file name, which appears in the transcript, and after
// `db_` as the name of the golden file. It has to be unique and fit for a file name.
struct Form {
  const char* name;
  dynbuild::Options o;
};

// The forms the program opens and the faults dyn check names.
std::vector<Form> forms() {
  // 30 steps in packs of 7 make four full packs and a fifth with 2 entries, so this first form
  // already covers a last pack that is partly filled.
  std::vector<Form> f;
  f.push_back({"packs", shape(4, 30, 7)});
  {
    dynbuild::Options o = shape(3, 12, 0);
    o.mstru = dynbuild::MstruForm::Fixed;
    f.push_back({"fixed", o});
  }
  {
    // 20 steps in packs of 3 leave 2 entries for the seventh pack. The first name has two blanks
    // in a row, which shows in the transcript whether blanks inside a name are kept.
    dynbuild::Options o = shape(2, 20, 3);
    o.case_opt = 0;
    o.ext = false;
    o.names = {"Top  deck", "Mast head"};
    o.t0 = 1.5;
    o.dt = 0.002;
    f.push_back({"identifiers", o});
  }
  {
    dynbuild::Options o = shape(3, 40, 5);
    o.uneven = true;
    o.restart = true;
    o.real_array = true;
    o.keldar_store = "S+PO";
    f.push_back({"uneven", o});
  }
  {
    dynbuild::Options o = shape(9, 10, 0);
    o.zero_ncol = true;
    f.push_back({"zero_ncol", o});
  }
  f.push_back({"no_results", shape(0, 5, 0)});
  f.push_back({"one_step", shape(2, 1, 0)});
  {
    // Three faults in one database: the third stored step is missing, a step has 20 values where a
    // pack of 4 entries with 5 results and a time needs 4 x 6 = 24, and nCol 300 is above the
    // limit of 256.
    dynbuild::Options o = shape(5, 16, 4);
    o.drop_steps = {3};
    o.keldar_len = 20;
    o.params = {{"nCol", 300}};
    f.push_back({"bad_steps", o});
  }
  {
    dynbuild::Options o = shape(5, 16, 4);
    o.omit = {"MPKELD"};
    o.params = {{"nKeldar", -1}, {"nDRpack", -2}};
    f.push_back({"bad_parameters", o});
  }
  {
    // The names are written with 3 words for each of the 5 results, 15 in all, while the parameter
    // claims 4 words each, which would take 20.
    dynbuild::Options o = shape(5, 16, 4);
    o.ncol = 3;
    o.params = {{"nCol", 4}};
    f.push_back({"short_names", o});
  }
  {
    dynbuild::Options o = shape(3, 12, 0);
    o.mstru = dynbuild::MstruForm::Fixed;
    o.params = {{"LSTSTO", -3}};
    f.push_back({"fixed_negative", o});
  }
  {
    dynbuild::Options o = shape(4, 20, 5);
    // Key records get 12 words here, not the usual 10, so that the faults below must be found with
    // the record length the file states and not with a fixed one.
    o.damage.key_words = 12;
    // Mind the two ways of counting: `key` takes the number of a word in the record from 1, while
    // `header` is indexed from 0. So `key("MPKELD", 4)` is the fourth word, but `header[8]` is
    // word 9. The 10000 elements compare with 5 x (4 + 1) = 25 values in a pack.
    o.damage.tables = [](dynbuild::Bookkeeping& b) {
      b.key("MPKELD", 4) = 77;     // store code outside the table
      b.key("KELDAR", 3) = 10000;  // more elements than the array holds
      b.key("MKELD", 5) = 99;      // structure serial outside 1..A
      b.header[8] = 9;             // word 9 above 8
    };
    f.push_back({"bad_records", o});
  }
  {
    dynbuild::Options o = shape(4, 20, 5);
    // Index 9 is word 10 of the header, the base to which array numbers are added. It is 100 in a
    // sound database, so 99 is off by one.
    o.damage.tables = [](dynbuild::Bookkeeping& b) { b.header[9] = 99; };
    f.push_back({"bad_base", o});
  }
  {
    dynbuild::Options o = shape(4, 20, 5);
    // The arrays of KELDAR start at 110 for stored step 1 and go up by one with each step, so 112
    // belongs to step 3 of the four packs.
    o.damage.skip = {112};
    f.push_back({"unwritten_array", o});
  }
  {
    // No arrays per step in the header: every step names the array of
    // step 1, for 2 * 10**9 steps.
    dynbuild::Options o = shape(3, 12, 4);
    // 2,000,000,000 still fits a signed 32-bit word, whose limit is 2,147,483,647, so the step
    // count stays positive when it is read.
    o.params = {{"LOADST", 2'000'000'000}};
    o.damage.tables = [](dynbuild::Bookkeeping& b) { b.header[4] = 0; };
    f.push_back({"one_array_every_step", o});
  }
  return f;
}

// Each form has a golden file of its own, so a failure names the form at once. A new entry in
// `forms` needs a new golden file.
TEST_F(Golden, GeneratedDatabases) {
  for (const Form& f : forms()) {
    const std::string file = std::string(f.name) + ".dyn";
    make_at_fixed_time(file, f.o);
    expect(std::string("db_") + f.name, inspected(file));
  }
}

// A database of another byte order, and copies damaged byte by byte.
TEST_F(Golden, DatabasesChangedByteByByte) {
  // Offsets in the changes below rest on 512-byte records and a key of two records, 1024 bytes.
  // "cut" takes away one whole record and "cut_odd" leaves a broken one; "key_only" keeps exactly
  // the key, and "short_key" stops 24 bytes before its end. The replacements have the length of
  // what they replace, so nothing after them moves.
  make_at_fixed_time("p.dyn", shape(4, 30, 7));
  const std::string bytes = read_file(scratch.file("p.dyn"));
  struct Change {
    const char* name;
    // Takes the bytes by value, so every change starts from the undamaged database and not from
    // the result of the change before.
    std::string (*change)(std::string);
  } changes[] = {
      {"big_endian",
       [](std::string b) {
         raftest::to_big_endian(b, 8);
         return b;
       }},
      {"cut", [](std::string b) { return b.substr(0, b.size() - 512); }},
      {"cut_odd", [](std::string b) { return b.substr(0, b.size() - 100); }},
      {"signature", [](std::string b) { return b.replace(0, 1, "X"); }},
      {"mfp_claim", [](std::string b) { return b.replace(124, 16, "9999999999999999"); }},
      {"version", [](std::string b) { return b.replace(8, 4, "   3"); }},
      {"key_only", [](std::string b) { return b.substr(0, 1024); }},
      {"short_key", [](std::string b) { return b.substr(0, 1000); }},
  };
  std::string text;
  for (const Change& c : changes) {
    const std::string file = std::string(c.name) + ".dyn";
    write_file(scratch.file(file), c.change(bytes));
    text += inspected(file);
  }
  expect("db_changed", text);
}

TEST_F(Golden, SeedsOfTheFuzzTargets) {
  for (const std::string& target : {std::string("open"), std::string("tsfile")}) {
    std::string text;
    for (const std::string& file : seeds(target)) text += inspected(file);
    expect("seeds_" + target, text);
  }
}

// Each export of two databases (even and uneven steps), and damaged
// copies of each kind.
TEST_F(Golden, Exports) {
  // The letters `e` and `u` are used for the database and also as the prefix of its exports. The
  // file names in the lists further down are built from them, for example `e_Glimtra.ts`, and must
  // follow if a prefix, a result name or the number of results changes.
  make_at_fixed_time("e.dyn", shape(4, 30, 7));
  dynbuild::Options uneven = shape(3, 40, 5);
  uneven.uneven = true;
  make_at_fixed_time("u.dyn", uneven);
  std::string text;
  for (const char* db : {"e", "u"})
    for (const char* f : {"glimtra", "brimlo", "plo"})
      text += transcript({"export", std::string(db) + ".dyn", "-f", f, "-o", db});
  for (const char* file : {"e_Glimtra.ts", "e_brimlo.ts", "e_brimlo.key", "e_Node_12_dx.plo",
                           "e_Node_12_rx.plo", "u_Glimtra.ts", "u_brimlo.key", "u_Node_12_dz.plo"})
    text += inspected(file);
  expect("exports", text);

  // The damaged copy gets a new name, so the sound export stays and can be the source of several
  // rows.
  struct Damage {
    const char* from;
    const char* to;
    std::string (*change)(std::string);
  } damages[] = {
      {"e_Glimtra.ts", "d_version_Glimtra.ts",
       [](std::string b) { return b.replace(8, 4, " 9.9"); }},
      {"e_Glimtra.ts", "d_directory_Glimtra.ts",
       [](std::string b) {
         // Record 2 of the file starts at byte 512 with one 4-byte record number for each series,
         // lowest byte first. This is the second byte of the entry of series 2, so the entry now
         // names record 0x7f x 256 = 32512 or a later one, far beyond the end of this small file.
         b[512 + 4 + 1] = 0x7f;
         return b;
       }},
      {"e_Glimtra.ts", "d_cut_Glimtra.ts", [](std::string b) { return b.substr(0, b.size() - 3); }},
      {"e_Glimtra.ts", "d_block_Glimtra.ts",
       [](std::string b) {
         // The version block of series 1: the second part size of its
         // first entry.
         const std::size_t block = (static_cast<unsigned char>(b[512]) - 1) * 512u;
         b[block + 8] = 5;
         return b;
       }},
      {"e_Glimtra.ts", "d_next_Glimtra.ts",
       [](std::string b) {
         // All four bytes of the word at 96 are set, lowest first, so that it reads 3 whatever it
         // held before.
         b[96] = 3;
         b[97] = b[98] = b[99] = 0;
         return b;
       }},
      // Brimlo pairs with one damaged file.
      {"e_brimlo.ts", "d1_brimlo.ts", [](std::string b) { return b.substr(0, b.size() - 120); }},
      {"e_brimlo.key", "d1_brimlo.key", [](std::string b) { return b; }},
      {"e_brimlo.ts", "d2_brimlo.ts",
       [](std::string b) {
         // Record 2 (the times): the third time made -0.5.
         b[120 + 8] = b[120 + 9] = 0;
         b[120 + 10] = 0;
         b[120 + 11] = static_cast<char>(0xbf);
         return b;
       }},
      {"e_brimlo.key", "d2_brimlo.key", [](std::string b) { return b; }},
      {"e_brimlo.ts", "d3_brimlo.ts", [](std::string b) { return b; }},
      {"e_brimlo.key", "d3_brimlo.key", [](std::string b) { return b.insert(5, " extra\n"); }},
      {"e_brimlo.ts", "d4_brimlo.ts", [](std::string b) { return b; }},
      {"e_brimlo.key", "d4_brimlo.key",
       [](std::string b) { return b.substr(0, b.size() - 4) + "ENDS"; }},
      {"e_Node_12_dx.plo", "d_layout.plo", [](std::string b) { return b.erase(2 * 38 + 4, 1); }},
      {"e_Node_12_dx.plo", "d_time.plo",
       [](std::string b) { return b.replace(38, 18, "       -1.00000000"); }},
      {"e_Node_12_dx.plo", "d_stars.plo",
       [](std::string b) { return b.replace(19, 18, std::string(18, '*')); }},
      {"e_Node_12_dx.plo", "d_end.plo", [](std::string b) { return b.substr(0, b.size() - 1); }},
      {"e_Node_12_dx.plo", "d_many.plo",
       [](std::string b) {
         for (std::size_t at = 18; at < b.size(); at += 38) b[at] = ' ';
         return b;
       }},
  };
  // All copies are written before the first is inspected, because a Brimlo file is read together
  // with its partner of the same prefix. This is also why some rows copy a file unchanged:
  // `d1_brimlo.ts` needs a `d1_brimlo.key` beside it.
  for (const Damage& d : damages)
    write_file(scratch.file(d.to), d.change(read_file(scratch.file(d.from))));
  std::string damaged;
  for (const Damage& d : damages) damaged += inspected(d.to);
  expect("exports_damaged", damaged);
}

// Paths that are no file, and files that are neither a database nor an
// export.
TEST_F(Golden, Refusals) {
  std::filesystem::create_directory(scratch.file("folder"));
  write_file(scratch.file("notes.txt"), "two words\n");
  write_file(scratch.file("empty.dyn"), "");
  // Four records long, more than the 1024 bytes of a key, so the file is not refused for its
  // length but for what it holds. The empty file covers the other case.
  write_file(scratch.file("text.dyn"), std::string(2048, 'x'));
  std::string text;
  for (const char* file :
       {"missing.dyn", "folder", "notes.txt", "empty.dyn", "text.dyn", "gone_brimlo.key"})
    text += inspected(file);
  expect("refusals", text);
}

// The databases of the subcommand transcripts: packs with names that CSV
// quotes; uneven steps with values that are not finite and names that are
// not UTF-8 or hold control characters; a single step.
class Subcommands : public Golden {
 protected:
  void SetUp() override {
    // 240 steps fill 15 packs of 16 exactly. In the second database 120 steps in packs of 7 give
    // 17 full packs and one more with a single entry.
    dynbuild::Options a = shape(5, 240, 16);
    a.names = {"Node 12 dx", "Beam, axial", "Say \"hi\"", "Top  deck", "Node 13 rz"};
    make_at_fixed_time("g.dyn", a);
    dynbuild::Options u = shape(3, 120, 7);
    u.uneven = true;
    u.t0 = 0.25;
    // A hex escape runs on through every hex digit that follows. Here a blank ends `\xff` and the
    // letter r ends `\xb6`; a letter from a to f in that place would be taken into the escape. The
    // third name is valid UTF-8, the first is not.
    u.names = {"bad \xff byte", "tab\there", "K\xc3\xb6rper"};
    // With three results an entry has four values, `e[0]` to `e[3]`. The three values changed
    // belong to different steps and different columns, so no column has more than one of them, and
    // `e[0]` is left alone.
    u.change = [](std::int64_t i, float* e) {
      if (i == 10) e[2] = std::nanf("");
      if (i == 20) e[3] = INFINITY;
      if (i == 30) e[1] = -INFINITY;
    };
    make_at_fixed_time("u.dyn", u);
    make_at_fixed_time("one.dyn", shape(2, 1, 0));
  }
};

TEST_F(Subcommands, ListStatsAndInfo) {
  std::string text;
  for (const char* db : {"g.dyn", "u.dyn", "one.dyn"}) {
    text += transcript({"list", db}) + transcript({"list", "--json", db});
    text +=
        transcript({"info", db}) + transcript({"stats", db}) + transcript({"stats", "--csv", db});
  }
  text += transcript({"stats", "g.dyn", "-r", "4-5", "--name", "B*", "--csv"});
  text += transcript({"stats", "u.dyn", "--name", "K*", "-r", "2"});
  // The same kind of run with standard output taken for a terminal, on the database whose names
  // hold a tab and a broken byte. The flag applies to every later run of the test, so it is put
  // back before anything else is added.
  stdout_terminal = true;
  text += transcript({"list", "u.dyn"}) + transcript({"list", "--json", "u.dyn"}) +
          transcript({"stats", "--csv", "u.dyn"});
  stdout_terminal = false;
  expect("subcommands_list_stats_info", text);
}

TEST_F(Subcommands, Exports) {
  std::string text;
  for (const char* db : {"g.dyn", "u.dyn"}) {
    // With `-o -` the table goes to standard output and is part of the transcript itself;
    // `with_files` would still show a file if the command left one.
    text += with_files({"export", db, "-f", "csv", "-o", "-"});
    text += with_files({"export", db, "-f", "csv", "-o", "w.csv", "--from", "0.5", "--to", "1.2",
                        "--every", "3"});
    text += with_files({"export", db, "-f", "tsv", "-o", "t.tsv", "-r", "3,1"});
    // These three formats are the ones dyn check can read back, hence the `true`. The prefixes `x`
    // and `w` can be used again for each format and database, as `with_files` removes what was
    // written.
    for (const char* f : {"plo", "brimlo", "glimtra"}) {
      text += with_files({"export", db, "-f", f, "-o", "x"}, true);
      text += with_files({"export", db, "-f", f, "-o", "w", "-r", "2-3", "--from", "0.4", "--every",
                          "2"},
                         true);
    }
  }
  text += with_files({"export", "one.dyn", "-f", "glimtra", "-o", "x"}, true);
  stdout_terminal = true;
  text += with_files({"export", "u.dyn", "-f", "csv", "-o", "-", "--to", "0.5"});
  stdout_terminal = false;
  expect("subcommands_exports", text);
}

// The datasets and the attributes of today, read back by h5dump.
TEST_F(Subcommands, Hdf5Export) {
  // The skip leaves the test before `expect`, so without HDF5 the golden file is neither compared
  // nor rewritten.
  if (const std::string why = without_hdf5(); !why.empty()) GTEST_SKIP() << why;
  std::string text;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"export", "g.dyn", "-f", "hdf5", "-o", "x.h5"},
        {"export", "u.dyn", "-f", "hdf5", "-o", "x.h5", "--gzip", "-r", "1,3", "--from", "0.5"},
        {"export", "one.dyn", "-f", "hdf5", "-o", "x.h5"}}) {
    // Plain `transcript`, because `with_files` would remove x.h5 before h5dump could read it. The
    // file is deleted at the end of the loop body instead, so the next export starts without it.
    text += transcript(args);
    int status = 0;
    // `-A 0` leaves the attributes out of this dump; the loop below asks for them by name. An
    // attribute missing from that list would not show in the golden text, so a new one has to be
    // added there.
    text += shell("h5dump -A 0 -d /time -d /values -d /names x.h5", status);
    for (const char* a : {"source", "results", "steps", "step", "grid", "version"})
      text += shell(std::string("h5dump -a /") + a + " x.h5", status);
    std::filesystem::remove(scratch.file("x.h5"));
  }
  expect("subcommands_hdf5", text);
}

TEST_F(Subcommands, SpectraAndCharts) {
  std::string text;
  for (const char* db : {"g.dyn", "u.dyn", "one.dyn"}) {
    // No output is named here, so dyn picks the file name itself; comparing directory listings
    // finds the file without the test knowing that name.
    text += with_files({"spectrum", db, "-r", "1"});
    text += with_files({"spectrum", db, "-r", "2", "--from", "0.3", "--to", "1.9", "--every", "5",
                        "-o", "s.fd"});
  }
  // Charts written to a file enter the golden text as size and hash, so a change in the drawing
  // shows as one changed line. The last plot writes to standard output and so puts the whole chart
  // into the transcript, where a difference can be read.
  text += with_files({"plot", "g.dyn", "-r", "1,3", "-o", "c.svg"});
  text += with_files({"plot", "g.dyn", "-r", "2", "--spectrum", "-o", "s.svg"});
  text += with_files({"plot", "u.dyn", "-r", "1-3", "--panels", "--log", "-o", "p.svg"});
  text += with_files({"plot", "g.dyn", "u.dyn", "-r", "1", "--from", "0.5", "--to", "2", "-o",
                      "two.svg", "--title", "two runs"});
  text += with_files({"plot", "g.dyn", "u.dyn", "-r", "2", "--spectrum", "--panels", "-o", "-"});
  expect("subcommands_spectra_charts", text);
}

// Rainflow counts and Welch densities of the same databases, with the
// files they write, and the help of both.
TEST_F(Subcommands, FatigueAndPsd) {
  // The weights are matched to databases by the file names, so these have to be the names used on
  // the command line below: 2 for g.dyn and 0.25 for u.dyn.
  write_file(scratch.file("cases.csv"), "file,weight\ng.dyn,2\nu.dyn,0.25\n");
  std::string text;
  for (const char* db : {"g.dyn", "u.dyn", "one.dyn"}) {
    text += transcript({"fatigue", db}) + transcript({"fatigue", db, "--csv", "-r", "2-3"});
    // Segments of 32 values fit several times into the 240 and 120 steps of the first two
    // databases, but not into the single step of one.dyn.
    text += with_files({"psd", db, "--nperseg", "32", "-o", "p.csv"});
    text += transcript({"psd", db, "-r", "1", "--moments", "--duration", "60"});
  }
  text += with_files({"fatigue", "g.dyn", "u.dyn", "-r", "1", "--m", "4", "--sn",
                      "m=3,loga=10,m2=5,loga2=12,nknee=1e6", "--weights", "cases.csv", "--json",
                      "--cycles", "c.csv", "--matrix", "m.csv", "--bins", "3"});
  // The missing file stands between two good ones, so the transcript shows both the message about
  // it and what becomes of the database after it.
  text += transcript({"fatigue", "g.dyn", "missing.dyn", "u.dyn", "--from", "0.5", "--to", "1.5",
                      "--scale", "2", "--neq", "100"});
  text += transcript({"psd", "g.dyn", "--from", "0.2", "--to", "1.7", "--window", "hamming",
                      "--detrend", "linear", "--overlap", "0.25", "--nperseg", "50"});
  stdout_terminal = true;
  text += transcript({"fatigue", "u.dyn", "--csv"}) + transcript({"psd", "u.dyn", "--moments"});
  stdout_terminal = false;
  for (const char* sub : {"fatigue", "psd"}) text += transcript({"help", sub});
  expect("subcommands_fatigue_psd", text);
}

// The help of dyn and of each subcommand, and the usage a wrong command
// line prints.
TEST_F(Subcommands, HelpAndUsage) {
  std::string text;
  // The outer type is spelled out so that the empty braces count as a run with no arguments. Some
  // lines hold two mistakes, such as a window that ends before it starts together with an empty
  // output name; the golden text fixes what is reported then.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"},
           {"help"},
           {"--version"},
           {},
           {"help", "bogus"},
           {"bogus"},
           {"-v"},
           {"help", "help"},
           {"help", "--bogus"},
           {"export"},
           {"plot", "x.dyn"},
           {"stats", "a", "b"},
           {"list", "--json"},
           {"export", "g.dyn", "-f", "csv", "-o", "-", "--gzip"},
           {"spectrum", "g.dyn", "-o", ""},
           {"plot", "g.dyn", "--to", "1", "--from", "2", "-o", ""}})
    text += transcript(args);
  // Both ways to ask for the help of a subcommand. `fatigue` and `psd` are left out because their
  // help is part of the golden text of the test above.
  for (const char* sub : {"info", "check", "list", "stats", "export", "spectrum", "plot"})
    text += transcript({sub, "--help"}) + transcript({"help", sub});
  expect("subcommands_help", text);
}

// Files that are no database or a damaged one, and selections and windows
// that do not fit: what each subcommand says.
TEST_F(Subcommands, Failures) {
  std::filesystem::create_directory(scratch.file("folder"));
  write_file(scratch.file("notes.txt"), "two words\n");
  write_file(scratch.file("junk.dyn"), std::string(4096, 'x'));
  const std::string g = read_file(scratch.file("g.dyn"));
  // Eight whole records are gone from the end while the key stays complete. The next copy keeps
  // the 1024 bytes of the key and 476 bytes of the record after it.
  write_file(scratch.file("cut.dyn"), g.substr(0, g.size() - 8 * 512));
  write_file(scratch.file("key.dyn"), g.substr(0, 1500));
  // One set of options is reused for the files below. Each fault is taken back or replaced before
  // the next is set, so that every file has one fault and its messages can be told apart.
  dynbuild::Options o = shape(5, 40, 8);
  o.drop_steps = {3};
  make_at_fixed_time("gap.dyn", o);
  o.drop_steps.clear();
  o.omit = {"MPKELD"};
  make_at_fixed_time("nompk.dyn", o);
  o.omit = {"ICKELD"};
  make_at_fixed_time("noname.dyn", o);
  o.omit.clear();
  o.keldar_len = 20;
  make_at_fixed_time("short.dyn", o);
  o.keldar_len = -1;
  o.params = {{"nKeldar", -1}};
  make_at_fixed_time("negative.dyn", o);
  // A pack of this size with 5 results and a time would need 400,000,000 x 6 = 2,400,000,000
  // values, more than a signed 32-bit number can hold.
  o.params = {{"nDRpack", 400'000'000}};
  make_at_fixed_time("large.dyn", o);
  std::string text;
  for (const char* db :
       {"missing.dyn", "folder", "notes.txt", "junk.dyn", "cut.dyn", "key.dyn", "gap.dyn",
        "nompk.dyn", "noname.dyn", "short.dyn", "negative.dyn", "large.dyn"}) {
    text += transcript({"list", db}) + transcript({"stats", "--csv", db});
    // Whether a refused export leaves a file behind shows in the transcript, as `with_files` lists
    // any new file. It also clears it away, so the next database does not find output of the one
    // before.
    text += with_files({"export", db, "-f", "csv", "-o", "x.csv"});
    text += with_files({"export", db, "-f", "glimtra", "-o", "x"});
    text += with_files({"spectrum", db, "-r", "1"});
    text += with_files({"plot", db, "-r", "1", "-o", "x.svg"});
  }
  text += transcript({"--verbose", "stats", "gap.dyn"});
  text += transcript({"--verbose", "list", "nompk.dyn"});
  // A good and a bad database in one plot, first with the bad one last and then with it first, as
  // the order could decide what is reported or written.
  text += with_files({"plot", "g.dyn", "gap.dyn", "-r", "1", "-o", "x.svg"});
  text += with_files({"plot", "missing.dyn", "g.dyn", "-r", "1", "-o", "x.svg"});
  // g.dyn has five results and u.dyn three, so `6` is one past the end, `0` lies before the first,
  // and `1-5` fits the first file of the plot but not the second. The export onto g.dyn itself
  // names its own input as output.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"stats", "g.dyn", "-r", "6"},
        {"stats", "g.dyn", "-r", "0"},
        {"stats", "g.dyn", "-r", "1,x"},
        {"stats", "g.dyn", "--name", "nothing*"},
        {"export", "g.dyn", "-f", "csv", "-o", "-", "--from", "30"},
        {"export", "g.dyn", "-f", "csv", "-o", "-", "--from", "1", "--to", "0.5"},
        {"export", "g.dyn", "-f", "csv", "-o", "-", "--from", "x"},
        {"export", "g.dyn", "-f", "csv", "-o", "-", "--every", "0"},
        {"spectrum", "g.dyn"},
        {"spectrum", "u.dyn", "-r", "1", "--from", "0.3", "--to", "0.31"},
        {"plot", "g.dyn", "u.dyn", "-r", "1-5", "-o", "x.svg"},
        {"plot", "g.dyn", "-o", "x.svg"},
        {"export", "g.dyn", "-f", "csv", "-o", "g.dyn"},
        {"export", "g.dyn", "-f", "plo", "-o", "folder/"},
        {"stats", "u.dyn", "--from", "1"},
        {"bogus", "g.dyn"}})
    text += with_files(args);
  expect("subcommands_failures", text);
}

}  // namespace
}  // namespace keldar::dyntest
