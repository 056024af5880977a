// dyn info and dyn check on results databases (the inspection the
// program relies on when it opens and loads one) and on its exports.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <sys/wait.h>

#include "raf/inspect.h"
#include "raf/raf.h"
#include "support/programs.h"
#include "support/scratch.h"

namespace {

using keldar::testsupport::read_file;
using keldar::testsupport::write_file;

using keldar::testsupport::ToolRun;
// The arguments go as one string that a shell splits, so a name with blanks needs quotes inside
// the string and a redirection can be added at its end.
constexpr auto run = keldar::testsupport::run_built;

class InfoCheck : public keldar::testsupport::ScratchTest {};

TEST_F(InfoCheck, CheckPassesOnEveryGeneratedDatabase) {
  // Each entry is a piece of an mkdyn command line; the empty one stands for its defaults. An
  // option of mkdyn that changes the layout of a sound database belongs here, while options that
  // cause faults are in CheckFindsDatabaseFaults.
  const char* variants[] = {
      "",
      "--pack 0 --steps 40",
      "--pack 7 --steps 40 --uneven",
      "--mstru fixed",
      "--case 0 --ext off",
      "--case 1 --ext off --pack 3",
      "--case 0 --ext on --t0 1.5 --dt 0.002",
      "--names 'Top  deck,Mast head' --results 2",
      "--zero-ncol --results 9",
      "--keldar-store S+PO --restart --pack 4 --steps 21",
      "--results 200 --steps 3000 --pack 1000 --seed 9",
      "--real-array --keldar-store S+PO",
      "--results 0 --steps 5",
  };
  int n = 0;
  for (const char* v : variants) {
    const std::string file = scratch.file("v" + std::to_string(n++) + ".dyn");
    ToolRun w = run("mkdyn", std::string(v) + " -q -o " + file);
    // Stops the test if the database could not be made, since the results of dyn on a missing file
    // would say nothing about the variant.
    ASSERT_EQ(w.status, 0) << v << "\n" << w.out;
    ToolRun c = run("dyn", "check " + file);
    EXPECT_EQ(c.status, 0) << v << "\n" << c.out;
    // Compares the whole output, so an extra warning on a sound database fails the test even when
    // the status is 0.
    EXPECT_EQ(c.out, file + ": layout ok\n") << v;
    ToolRun i = run("dyn", "info " + file);
    EXPECT_EQ(i.status, 0) << v;
    EXPECT_NE(i.out.find("signature   'PERLOX  '"), std::string::npos) << v;
    EXPECT_NE(i.out.find(" KELDAR "), std::string::npos) << v;
  }
}

TEST_F(InfoCheck, ListingShowsRecordsAndParameters) {
  const std::string file = scratch.file("l.dyn");
  // 20 steps in packs of 6 make three full packs and one with 2 entries. A pack has room for 6 x
  // (4 + 1) = 30 values, which is the length expected for KELDAR below.
  ASSERT_EQ(run("mkdyn", "-q --results 4 --steps 20 --pack 6 -o " + file).status, 0);
  ToolRun i = run("dyn", "info " + file);
  EXPECT_EQ(i.status, 0);
  // The figures fit together: with BASE 100 and A 9 the structure arrays are 101 to 109, so the
  // first array of a step is 110, the number at the end of the KELDAR line.
  EXPECT_NE(i.out.find("header (101): A 9  B 1  C 0  NW' 10  M 20  word 9 8  BASE 100"),
            std::string::npos)
      << i.out;
  EXPECT_NE(i.out.find(" 17 KELDAR   POST  SP             30      9     1     0         110\n"),
            std::string::npos)
      << i.out;
  EXPECT_NE(i.out.find(" 11 MSTRU    STRU  IN"), std::string::npos) << i.out;
  // Numbers 1..10 are reserved: no records listed for them; the three
  // book-keeping arrays come last, at structure serials 1, 2 and 3.
  EXPECT_EQ(i.out.find("\n 10 "), std::string::npos) << i.out;
  // The lengths follow from the header: M 20 records give 20 words in NUMRAF, 20 x NW' 10 = 200 in
  // KEYRAF and 2 words a record, 40, in IARRNM.
  EXPECT_NE(i.out.find(" 18 NUMRAF   -AR-  IN             20      1     0     0         101\n"
                       " 19 KEYRAF   -AR-  IN            200      2     0     0         102\n"
                       " 20 IARRNM   -AR-  IN             40      3     0     0         103\n"),
            std::string::npos)
      << i.out;
  EXPECT_NE(i.out.find("NKELDAR  4\n"), std::string::npos) << i.out;
  EXPECT_NE(i.out.find("NDRPACK  6\n"), std::string::npos) << i.out;
  // The summary comes first; the PERLOX arrays only with --arrays, where
  // the key leaves off.
  EXPECT_EQ(i.out.rfind("in plain words:\n  results      4\n", 0), 0u) << i.out;
  EXPECT_EQ(i.out.find("allocated arrays"), std::string::npos) << i.out;
  ToolRun a = run("dyn", "info --arrays " + file);
  EXPECT_EQ(a.status, 0);
  // The position is kept so that the search for array 113 starts inside this table and cannot
  // match a line before it. Array 113 is the fourth pack, 110 + 3; it counts 30 values although
  // just 2 of its 6 entries are steps of the database.
  const std::size_t arrays = a.out.find(
      "record length 512\n\nallocated arrays (number, data type, capacity, count, address):\n");
  EXPECT_NE(arrays, std::string::npos) << a.out;
  EXPECT_NE(a.out.find("       113   2           30           30", arrays), std::string::npos)
      << a.out;
}

// The file address of PERLOX array `num`.
std::int32_t address_of(const std::string& file, std::int32_t num) {
  // Reads the address through the raf library within the test process: set up, open on unit 23,
  // read the entry, close. Closing frees the unit for the next call. Addresses count records from
  // 1, so callers turn one into a byte offset with (address - 1) * 512.
  keldar::raf::rafini(0);
  std::vector<char> name(file.begin(), file.end());
  std::int32_t ierr = 0;
  keldar::raf::RAFOLD(23, name, ierr);
  keldar::raf::Entry e;
  keldar::raf::RAFENT(23, num, e, ierr);
  std::int32_t e2 = 0;
  keldar::raf::RAFCLS(23, e2);
  return e.address;
}

void put_word(std::string& bytes, std::int64_t offset, std::int32_t v) {
  // Overwrites four bytes in the byte order of the machine. The offset counts bytes from 0 and
  // must leave four bytes before the end, as nothing here checks it. The length stays the same, so
  // no address in the file moves.
  std::memcpy(bytes.data() + offset, &v, 4);
}

TEST_F(InfoCheck, CheckNamesTheFaultOfACorruptedCopy) {
  const std::string good = scratch.file("good.dyn");
  // Five results in packs of 8 give 8 x (5 + 1) = 48 values in a pack, the 48 in the message
  // expected for "length". Other sizes here need another number there.
  ASSERT_EQ(run("mkdyn", "-q --results 5 --steps 40 --pack 8 -o " + good).status, 0);
  const std::string bytes = read_file(good);
  // `damage` gets the sound bytes and also the path of the sound file, because `address_of` needs
  // a file to open and the damaged copy is not written yet.
  struct Case {
    std::string name;
    std::string expect;
    std::string (*damage)(const std::string&, const std::string&);
  };
  const Case cases[] = {
      {"cut", "passes the end of the file",
       [](const std::string& b, const std::string&) { return b.substr(0, b.size() - 512); }},
      {"base", "array 101 word 10 is 99, not 100",
       [](const std::string& b, const std::string& f) {
         std::string c = b;
         // Word 10 of the array lies 9 x 4 = 36 bytes after its start.
         put_word(c, (address_of(f, 101) - 1) * 512LL + 9 * 4, 99);
         return c;
       }},
      {"store", "record 12 (MPKELD): store code 77 outside the table",
       [](const std::string& b, const std::string& f) {
         std::string c = b;
         // Array 102 holds the key records of 10 words each. Record 12 starts after 11 x 10 words
         // and its fourth word is the store code, so the offset is 113 x 4 = 452 bytes.
         put_word(c, (address_of(f, 102) - 1) * 512LL + (11 * 10 + 3) * 4, 77);
         return c;
       }},
      {"length", "KELDAR step 1: 10000 elements, PERLOX array 110 holds only 48",
       [](const std::string& b, const std::string& f) {
         std::string c = b;
         // Record 17, word 3: (160 + 2) x 4 = 648 bytes, which is past the first 512-byte record
         // of the array. The sum relies on the array lying in consecutive records.
         put_word(c, (address_of(f, 102) - 1) * 512LL + (16 * 10 + 2) * 4, 10000);
         return c;
       }},
      {"signature", "not a readable PERLOX file",
       [](const std::string& b, const std::string&) {
         std::string c = b;
         c[0] = 'X';
         return c;
       }},
      // A key claiming 10**8 MFP entries: only those in the file are read.
      {"mfp", "key: MFPMAX 99999999 entries need more records than the file's",
       [](const std::string& b, const std::string&) {
         std::string c = b;
         // Two fields of eight digits lie side by side, so the sixteen nines make both of them
         // 99999999.
         c.replace(124, 16, "9999999999999999");  // MFPMAX and MFPCUR
         return c;
       }},
  };
  for (const Case& c : cases) {
    const std::string bad = scratch.file(c.name + ".dyn");
    write_file(bad, c.damage(bytes, good));
    ToolRun r = run("dyn", "check " + bad);
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
    // Searches for the message and does not compare the whole output, since one damaged word may
    // lead to further faults being listed.
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.name << "\n" << r.out;
  }
  // Uses the copy that the loop above left in the scratch directory; its name comes from the case
  // "mfp".
  ToolRun info = run("dyn", "info --arrays " + scratch.file("mfp.dyn"));
  EXPECT_NE(info.out.find("to MFPCUR 99999999 lie beyond the file"), std::string::npos) << info.out;
}

// Standard output on a full device: every text dyn writes there fails.
TEST_F(InfoCheck, AFailedWriteOfStandardOutputIsAFailure) {
  const std::string f = scratch.file("f.dyn");
  ASSERT_EQ(run("mkdyn", "-q --results 2 --steps 20 -o " + f).status, 0);
  // Every write to /dev/full fails with "no space left". Buffered output may meet that error as
  // late as the flush at the end, so the status can be 1 just when dyn looks at the result of the
  // flush too.
  for (const std::string& args :
       {std::string("--help"), std::string("--version"), std::string("help export"), "info " + f,
        "check " + f, "list " + f, "stats " + f}) {
    EXPECT_EQ(run("dyn", args + " >/dev/full").status, 1) << args;
  }
}

TEST_F(InfoCheck, CheckFindsDatabaseFaults) {
  // The expected numbers come from the sizes passed to mkdyn below, 5 results and packs of 4: a
  // pack needs 4 x (5 + 1) = 24 values, step 3 is array 110 + 2 = 112, and names of 3 words give
  // 15 where 4 words would give 20. The line feed at the end of each text makes sure that the
  // message stops there.
  struct Case {
    const char* args;
    const char* expect;
  } cases[] = {
      {"--omit MPKELD", "MPKELD: required array has no key record\n"},
      {"--drop-step 3", "KELDAR step 3: PERLOX array 112 is not on the file\n"},
      {"--keldar-len 20", "KELDAR: 20 values per step, a pack needs nDRpack x (nKeldar+1) = 24\n"},
      {"--param nCol=300", "MSTRU: nCol 300 outside 0..256\n"},
      {"--param nKeldar=-1", "MSTRU: nKeldar -1 is negative\n"},
      {"--param nDRpack=-2", "MSTRU: nDRpack -2 is negative\n"},
      {"--ncol 3 --param nCol=4", "ICKELD: 15 words, nKeldar x nCol = 20\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string file = scratch.file("f" + std::to_string(n++) + ".dyn");
    ASSERT_EQ(run("mkdyn",
                  std::string("-q --results 5 --steps 16 --pack 4 ") + c.args + " -o " + file)
                  .status,
              0)
        << c.args;
    ToolRun r = run("dyn", "check " + file);
    EXPECT_EQ(r.status, 1) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.args << "\n" << r.out;
  }
}

}  // namespace

namespace {

// The plain words of dyn info, and the work array it names: keldar opens
// the database with it.
TEST_F(InfoCheck, InfoSaysInPlainWordsWhatKeldarNeeds) {
  const std::string file = scratch.file("p.dyn");
  // 30000 steps in packs of 500 give the 60 stored steps expected below.
  ASSERT_EQ(run("mkdyn", "-q --results 40 --steps 30000 --pack 500 --uneven -o " + file).status, 0);
  const ToolRun i = run("dyn", "info " + file);
  ASSERT_EQ(i.status, 0) << i.out;
  ASSERT_EQ(i.out.rfind("in plain words:\n", 0), 0u) << i.out;
  // The summary ends at the first empty line. Cutting there keeps the searches below from matching
  // the listing that follows it.
  const std::string plain = i.out.substr(0, i.out.find("\n\n"));
  EXPECT_NE(plain.find("  results      40\n"), std::string::npos) << plain;
  EXPECT_NE(
      plain.find("  steps        30000 rows from 60 stored steps in packs of up to 500 entries\n"),
      std::string::npos)
      << plain;
  EXPECT_NE(plain.find("  times        0 to "), std::string::npos) << plain;
  EXPECT_NE(plain.find("  grid         uneven: first step "), std::string::npos) << plain;
  const std::size_t k = plain.find("opens it (keldar ");
  ASSERT_NE(k, std::string::npos) << plain;
  // 17 is the length of the text searched for above, so the number is read from right behind it;
  // `atoi` stops at the first character that is no digit. A change to that text needs a new length
  // here.
  const int millions = std::atoi(plain.c_str() + k + 17);
  // 30000 x 41 is 1,230,000 words, which is above one million and so takes 2. The runs at the end
  // confirm both sides of the limit.
  EXPECT_EQ(millions, 2);  // 30000 x 41 words and the book-keeping
  // keldar with that work array opens the file; with less it does not.
  const std::string dir = scratch.path();
  // Feeds keldar its answers through a pipe: the database p, then 0. The `cd` lets it find the
  // file by its short name, and the status of the pipe is the status of keldar, its last command.
  auto opens = [&](const std::string& arg) {
    const std::string cmd = "cd " + dir + " && printf 'p\\n0\\n' | " + KELDAR_BINARY_DIR +
                            "/keldar " + arg + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  };
  EXPECT_TRUE(opens(std::to_string(millions)));
  EXPECT_FALSE(opens("1"));
}

// A packed database that declares far more rows than it holds: the table is
// booked for the declared rows, the frequency distribution needs room for
// the rows loaded only, and keldar prints it with the figure dyn gives.
TEST_F(InfoCheck, InfoSizesTheFrequencyDistributionByTheRowsLoaded) {
  const std::string file = scratch.file("p.dyn");
  ASSERT_EQ(run("mkdyn",
                "-q --results 3 --steps 1000 --pack 10 --param nDRStep=30000000 -o " + file)
                .status,
            0);
  const ToolRun i = run("dyn", "info " + file);
  ASSERT_EQ(i.status, 0) << i.out;
  // Returns the number that follows a text in the output, or -1 if the text is missing. The
  // comparison of the two figures cannot pass on two missing texts, because the first is also
  // compared with 121.
  auto figure = [&](const std::string& before) {
    const std::size_t k = i.out.find(before);
    return k == std::string::npos ? -1 : std::atoi(i.out.c_str() + k + before.size());
  };
  const int open = figure("opens it (keldar ");
  const int spectrum = figure("distribution needs ");
  // 30,000,000 x 4 is 120 million words, for three results and the time; the book-keeping takes it
  // past that, so the next whole million is 121.
  EXPECT_EQ(open, 121) << i.out;  // 30,000,000 rows x 4 words
  EXPECT_EQ(spectrum, open) << i.out;
  // The answers are given in the order keldar asks for them, one per line, with an empty one among
  // them. A question added to or removed from keldar would shift all that follow. Because of the
  // `cd`, f.txt is written to the scratch directory.
  const std::string cmd =
      "cd " + scratch.path() + " && printf 'p\\n2\\n\\n2\\n1\\nf.txt\\n0\\n0\\n' | " +
      KELDAR_BINARY_DIR + "/keldar " + std::to_string(spectrum) + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// The program's exports: what they hold, and every fault of a damaged copy.
TEST_F(InfoCheck, ExportsAreDescribedAndChecked) {
  const std::string db = scratch.file("x.dyn");
  ASSERT_EQ(run("mkdyn", "-q --results 3 --steps 200 --pack 20 -o " + db).status, 0);
  for (const char* f : {"glimtra", "brimlo", "plo"})
    ASSERT_EQ(run("dyn", "export " + db + " -f " + f + " -o " + scratch.file("x")).status, 0) << f;
  // The texts follow from 200 steps: the last time is 199 x 0.01 = 1.99. The step of the Glimtra
  // file is cut short after 0.0099999, so the test does not depend on the digits behind it.
  struct Case {
    std::string file, info;
  } cases[] = {
      {"x_Glimtra.ts",
       "series      3 (versions written)\n    1 v1          200 values, step 0.0099999"},
      {"x_brimlo.key", "steps       200\nresults     3\ntimes       0 to 1.99\n    1 Node_12_dx\n"},
      {"x_brimlo.ts", "Brimlo pair "},
      {"x_Node_12_dy.plo", "lines       200\ntimes       0 to 1.99\n"},
  };
  for (const Case& c : cases) {
    const ToolRun i = run("dyn", "info " + scratch.file(c.file));
    EXPECT_EQ(i.status, 0) << c.file << i.out;
    EXPECT_NE(i.out.find(c.info), std::string::npos) << c.file << "\n" << i.out;
    const ToolRun k = run("dyn", "check " + scratch.file(c.file));
    EXPECT_EQ(k.status, 0) << c.file << k.out;
    EXPECT_EQ(k.out, scratch.file(c.file) + ": layout ok\n");
  }
  struct Damage {
    std::string file, expect;
    std::string (*change)(std::string);
  } damages[] = {
      {"x_Glimtra.ts", "header: version words 'TSF  9.9', not 'TSF  2.1'",
       [](std::string b) { return b.replace(8, 4, " 9.9"); }},
      {"x_Glimtra.ts", "series 2: version block at record",
       [](std::string b) {
         // Second byte of the directory entry of series 2, which now names record 0x7f x 256 =
         // 32512 or later, past the end of the file.
         b[512 + 4 + 1] = 0x7f;
         return b;
       }},
      {"x_Glimtra.ts", "is not a whole number of 512-byte records",
       [](std::string b) { return b.substr(0, b.size() - 3); }},
      {"x_brimlo.ts", "record 1 asks for 5 records of 800 bytes",
       [](std::string b) { return b.substr(0, b.size() - 800); }},
      {"x_brimlo.key", "lines, the series file has 5 records",
       [](std::string b) { return b.insert(5, " extra\n"); }},
      {"x_Node_12_dz.plo", "line 3: not laid out as F18.8, a tab, E18.8",
       [](std::string b) { return b.erase(2 * 38 + 4, 1); }},
      {"x_Node_12_dz.plo", "line 2: time below the time of the line before",
       [](std::string b) { return b.replace(38, 18, "       -1.00000000"); }},
  };
  // Damages each file in place, so that a Brimlo half keeps the name by which its partner is
  // found.
  for (const Damage& d : damages) {
    const std::string path = scratch.file(d.file);
    const std::string good = read_file(path);
    write_file(path, d.change(good));
    const ToolRun k = run("dyn", "check " + path);
    EXPECT_EQ(k.status, 1) << d.expect << "\n" << k.out;
    EXPECT_NE(k.out.find(d.expect), std::string::npos) << d.expect << "\n" << k.out;
    // Puts the sound bytes back, since later rows damage the same file again and a Brimlo check
    // reads both halves. The checks before it are EXPECT and not ASSERT, so a failed one does not
    // skip this step.
    write_file(path, good);
  }
  write_file(scratch.file("notes.txt"), "hello\n");
  const ToolRun n = run("dyn", "info " + scratch.file("notes.txt"));
  EXPECT_EQ(n.status, 1);
  EXPECT_EQ(n.out, "dyn: " + scratch.file("notes.txt") +
                       ": neither a results database nor an export of the program\n");
}

}  // namespace
