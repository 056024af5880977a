// The message writer: table, header/context/text lines, placeholders,
// squeezing, trailers.
#include <functional>

#include "raf_fixture.h"

namespace keldar::raftest {
namespace {

class Messages : public RafTest {};

// resize also cuts, so a string longer than n would lose its end.
std::string pad(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

// Header and context lines are 80 characters wide. Text lines have 75: the marker with its blanks
// takes 5 and the table text 70.
const std::string kHeader1020 = pad(" *** PERLOX ERROR - 11-05-26 14:30:00 - Routine RFIOLD:", 80);

TEST_F(Messages, NotAPerloxFileGivesTheThreeLinesAndTheTrailer) {
  // 1024 bytes are as long as a key, so the file is refused for its contents and not for its
  // length.
  write_file(path("x.raf"), std::string(1024, 'x'));
  open(22, "x.raf", -1020);
  // RFIOLD raises the error and writes the block with its own trailer; RAFOLD then adds one as the
  // error passes through. An empty line comes before each trailer.
  const std::string expect = kHeader1020 + "\n" + pad(" *** File 0 / Msg_no 1020:", 80) + "\n" +
                             pad(" *** File is not a PERLOX file", 75) + "\n" +
                             "\n *** Error return from RFIOLD\n" +
                             "\n *** Error return from RAFOLD\n";
  EXPECT_EQ(messages(), expect);
}

TEST_F(Messages, CodeWithoutTextIsAnErrorWithoutContext) {
  // 2000 lies outside the table, which runs from 1000 to 1079. RFMSG changes the code in place,
  // and the negative sign marks an error.
  std::int32_t ierr = 2000;
  raf::RFMSG(ierr, "RAFGIN", raf::kUnknownValue, raf::kDummyText);
  EXPECT_EQ(ierr, -2000);
  EXPECT_EQ(messages(),
            pad(" *** PERLOX ERROR - 11-05-26 14:30:00 - Routine RAFGIN:", 80) + "\n" +
                pad(" *** Error no      2000 (No text defined for this error number)", 75) + "\n");
}

TEST_F(Messages, InfoPrintsNothingAndStaysPositive) {
  for (std::int32_t code : {1000, 1003, 1005, 1009}) {
    // The code goes in negative and comes out positive, so the sign is set from the severity and
    // not taken over from the caller.
    std::int32_t ierr = -code;
    raf::RFMSG(ierr, "X", raf::kUnknownValue, raf::kDummyText);
    EXPECT_EQ(ierr, code);
  }
  EXPECT_EQ(messages(), "");
}

TEST_F(Messages, WarningIsPrintedAndStaysPositive) {
  // A warning is printed, with its own marker, but the sign stays positive; that is how a caller
  // tells it from an error.
  std::int32_t ierr = 1010;
  raf::RFMSG(ierr, "RFCVER", raf::kUnknownValue, "0   ");
  EXPECT_EQ(ierr, 1010);
  EXPECT_EQ(messages(), pad(" === PERLOX WARNING - 11-05-26 14:30:00 - Routine RFCVER:", 80) +
                            "\n" + pad(" === File 0 / Msg_no 1010:", 80) + "\n" +
                            pad(" === File converted from PERLOX revision 0", 75) + "\n");
}

TEST_F(Messages, FatalUsesItsMarkerAndWord) {
  std::int32_t ierr = 1050;
  raf::RFMSG(ierr, "RFPKEY", raf::kUnknownValue, raf::kDummyText);
  EXPECT_EQ(ierr, -1050);
  const std::string t = messages();
  // The 57 characters end inside the routine's name, so only the marker, the wording and the time
  // are compared.
  EXPECT_EQ(t.substr(0, 57), " !!! PERLOX FATAL ERROR - 11-05-26 14:30:00 - Routine RFP");
}

TEST_F(Messages, TableHasEightyCodesWithTheirSeveritiesAndKinds) {
  struct Case {
    std::int32_t code, severity, kind;
    const char* text;
  };
  // Severity 1 prints nothing, 2 is a warning, 3 an error and 4 fatal. The kind selects the
  // context line: 0 has none, and 4 names the file, array, address and elements.
  const Case cases[] = {
      {1000, 1, 0, "PERLOX version 1.0 - Random Access File LIBrary"},
      {1004, 1, 4, "Array written to file"},
      {1006, 1, 0, "NOT YET DEFINED"},
      {1012, 2, 1, "No PERLOX file open with this number"},
      {1015, 2, 0, "NOT YET DEFINED"},
      {1025, 3, 4, "Array type mismatch"},
      {1031, 3, 4, "Corrupt MFP: Negative file address"},
      {1038, 3, 0, "Attempt to open more than <I> PERLOX files simultanously"},
      {1044, 3, 0, "NOT YET DEFINED"},
      {1046, 3, 0, "Attempt to define max no of arrays in file as zero or negative"},
      {1050, 4, 1, "Core copy of CHKEY corrupted (overwritten) during execution"},
      {1055, 4, 0, "NOT YET DEFINED"},
      {1064, 3, 0, "Inconsistent CHKEY: Decode error - Computer's error flag=<I>"},
      {1068, 3, 0, "NOT YET DEFINED"},
      {1069, 3, 4, "Attempt to access an array outside allocated MFP range"},
      {1071, 3, 1, "Cannot generate files for <A>"},
      {1079, 3, 0, "NOT YET DEFINED"},
  };
  for (const Case& c : cases) {
    std::string text;
    // Neither start value occurs in the cases, so a result that was not set would be noticed.
    std::int32_t sev = 0, kind = -1;
    raf::RFMTXT(c.code, text, sev, kind);
    EXPECT_EQ(text, pad(c.text, 70)) << c.code;
    EXPECT_EQ(sev, c.severity) << c.code;
    EXPECT_EQ(kind, c.kind) << c.code;
  }
  int undefined = 0;
  for (std::int32_t code = 1000; code <= 1079; ++code) {
    std::string text;
    std::int32_t sev = 0, kind = -1;
    raf::RFMTXT(code, text, sev, kind);
    ASSERT_EQ(text.size(), 70u);
    if (text == pad("NOT YET DEFINED", 70)) ++undefined;
  }
  // 49 of the 80 codes have a text. Giving a text to a free code changes this count.
  EXPECT_EQ(undefined, 31);
}

TEST_F(Messages, PlaceholdersAreFilled) {
  struct Case {
    const char* text;
    std::int32_t ival;
    const char* atext;
    const char* expect;
  };
  // <I> takes the number and <A> the text without its trailing blanks, so "3   " gives "(version
  // 3)". The number -12345 prints as <UNKNOWN>, while -7 is printed as it is. "*DUMMY*" gets no
  // special treatment as a text.
  const Case cases[] = {
      {"Inconsistent CHKEY: MFPCUR = <I> is illegal", 120, "*DUMMY*",
       "Inconsistent CHKEY: MFPCUR = 120 is illegal"},
      {"flag = <I>", -12345, "*DUMMY*", "flag = <UNKNOWN>"},
      {"flag = <I>", -7, "", "flag = -7"},
      {"Too new PERLOX file (version <A>) - update program", 0, "3   ",
       "Too new PERLOX file (version 3) - update program"},
      {"no placeholder", 5, "x", "no placeholder"},
      {"<A>", 0, "*DUMMY*", "*DUMMY*"},
  };
  for (const Case& c : cases) {
    std::string t = pad(c.text, 70);
    raf::RFSUBS(t, c.ival, c.atext);
    EXPECT_EQ(t, pad(c.expect, 70)) << c.text;
  }
  std::string t = pad("x <A> y", 70);
  // 80 characters go into a line of 70: "x " stays, 68 z's fit, and the rest is cut together with
  // " y". The line must not grow.
  raf::RFSUBS(t, 0, std::string(80, 'z'));
  EXPECT_EQ(t, "x " + std::string(68, 'z'));
}

TEST_F(Messages, SqueezeLeavesSingleBlanksAndKeepsTheLength) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Each run of blanks shrinks to one and the places gained are filled with blanks at the end. A
  // leading run is shortened but not removed, so "   x" becomes " x  ".
  const Case cases[] = {
      {"a  b   c    ", "a b c       "},
      {"   x", " x  "},
      {"    ", "    "},
      {"ab", "ab"},
      {"a b  ", "a b  "},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    raf::RFSQZ(s);
    EXPECT_EQ(s, c.out) << '"' << c.in << '"';
  }
}

TEST_F(Messages, UnknownValueAndElevenFilesLimit) {
  // Units 11 to 20 hold ten files, which fills the table.
  for (int u = 11; u <= 20; ++u) {
    std::string name = std::to_string(u);
    name.append(".raf");
    create(u, name, 1);
  }
  std::string f = field(path("f21.raf"));
  std::int32_t ierr = 0;
  raf::RAFNEW(21, f, "NEW", 1, ierr);
  EXPECT_EQ(ierr, -1038);
  EXPECT_EQ(messages(),
            pad(" *** PERLOX ERROR - 11-05-26 14:30:00 - Routine RFFIOP:", 80) + "\n" +
                pad(" *** Attempt to open more than 10 PERLOX files simultanously", 75) +
                "\n\n *** Error return from RFFIOP\n" + "\n *** Error return from RAFNEW\n");
  // The table is checked before the file is created, so the refused call leaves nothing on disk.
  EXPECT_FALSE(testsupport::file_exists(path("f21.raf")));
  raf::RAFOLD(0, f, ierr);  // a full table is found before the unit is tried
  // With a free slot, unit 0 would give -1034 instead.
  EXPECT_EQ(ierr, -1038);
  // One close frees one slot, and the call that failed above now succeeds.
  close(15);
  raf::RAFNEW(21, f, "NEW", 1, ierr);
  EXPECT_EQ(ierr, 0);
}

TEST_F(Messages, ContextOfKindFourShowsFileArrayAddressAndElements) {
  create(31, "c.raf", 10);
  put_ints(31, 3, {1, 2});
  std::vector<float> r(2);
  std::int32_t ierr = 0;
  // Array 3 holds integers and is asked for as single precision. Address 5 in the context is the
  // first data record behind a one-page MFP.
  raf::RAFGRE(plat::RVec::of(r), 2, 3, 31, ierr);
  EXPECT_EQ(ierr, -1025);
  EXPECT_EQ(messages(),
            pad(" *** PERLOX ERROR - 11-05-26 14:30:00 - Routine RFFNFP:", 80) + "\n" +
                pad(" *** File 31 / Array 3 / Address 5 / Elements 2 / Msg_no 1025:", 80) + "\n" +
                pad(" *** Array type mismatch", 75) + "\n" + "\n *** Error return from RFFNFP\n" +
                "\n *** Error return from RAFGRE\n");
}

// The routine named in the first message block's header, then every
// trailer line in order.
std::vector<std::string> chain(const std::string& text) {
  std::vector<std::string> out;
  const std::string routine = " - Routine ", trailer = " *** Error return from ";
  const std::size_t h = text.find(routine);
  // Without a header the result is empty, so a call that raised nothing cannot match an expected
  // chain.
  if (h == std::string::npos) return out;
  // The search starts behind " - Routine ", because the time in the header contains colons too.
  const std::size_t colon = text.find(':', h + routine.size());
  out.push_back(text.substr(h + routine.size(), colon - h - routine.size()));
  for (std::size_t at = text.find(trailer); at != std::string::npos;
       at = text.find(trailer, at + 1)) {
    const std::size_t end = text.find('\n', at);
    out.push_back(text.substr(at + trailer.size(), end - at - trailer.size()));
  }
  return out;
}

TEST_F(Messages, TheRaisingRoutineWritesItsTrailerAndEveryCallerItsOwn) {
  // One array of each kind: integers in 1, single precision in 2, double precision in 3. The
  // damaged copies are made from this file.
  create(31, "c.raf", 100);
  std::vector<std::int32_t> ints{1, 2, 3};
  std::vector<float> reals{1.0f, 2.0f};
  std::vector<double> doubles{1.0, 2.0};
  std::int32_t ierr = 0;
  raf::RAFPIN(plat::IVec::of(ints), 3, 1, 31, ierr);
  raf::RAFPRE(plat::RVec::of(reals), 2, 2, 31, ierr);
  raf::RAFPDP(plat::DVec::of(doubles), 2, 3, 31, ierr);
  ASSERT_EQ(ierr, 0);
  close(31);
  const std::string good = read_file(path("c.raf"));
  auto variant = [&](std::string_view name, int pos, std::string_view text) {
    std::string img = good;
    set_key(img, pos, text);
    write_file(path(name), img);
  };
  // Each variant changes one key field: the version at 9, MFPCUR at 133, where 120 exceeds the 100
  // arrays reserved, the next free record at 141, the computer type at 57 and the read lock at
  // 109.
  variant("new.raf", 9, "   3");
  variant("mfpcur.raf", 133, "     120");
  variant("decode.raf", 141, "   x    ");
  variant("ibm.raf", 57, "  10");
  variant("locked.raf", 109, "   1   0");
  // Units 24 and 26 get copies of their own, because unit 23 keeps c.raf open after its case.
  for (const char* copy : {"c24.raf", "c26.raf"}) write_file(path(copy), good);
  std::string be = good;
  // A file of this type can be opened, but writing to it is refused with -1071.
  to_big_endian(be, 8);
  write_file(path("be.raf"), be);
  write_file(path("junk.raf"), std::string(1024, 'x'));
  std::string cut = good;
  // The 2048 bytes kept hold the first MFP page, with entries 1 to 64. The file therefore opens,
  // and the loss shows only when array 1 is read.
  cut.resize(static_cast<std::size_t>(rec(5)));  // key and MFP only
  write_file(path("cut.raf"), cut);

  // Unit 22 serves the opens that are expected to fail, so each must leave it free for the next
  // case.
  auto rafold = [&](std::string_view name, int unit = 22) {
    std::string f = field(path(name));
    raf::RAFOLD(unit, f, ierr);
  };
  auto read_ints = [&](int unit, int iarr) {
    std::vector<std::int32_t> v(3);
    raf::RAFGIN(plat::IVec::of(v), 3, iarr, unit, ierr);
  };
  struct Case {
    const char* what;
    std::function<void()> call;
    std::int32_t code;
    std::vector<std::string> chain;
  };
  // The order matters: files stay open from case to case, and several cases use unit 26 or 27 as
  // opened by an earlier one. A chain usually begins with the same name twice, once from the
  // header and once from the routine's own trailer; the callers follow from the inside out.
  const Case cases[] = {
      {"missing file", [&] { rafold("nosuch.raf"); }, -1034, {"RFFIOP", "RFFIOP", "RAFOLD"}},
      {"bad unit", [&] { rafold("c.raf", 0); }, -1034, {"RFFIOP", "RFFIOP", "RAFOLD"}},
      {"unit in use",
       [&] {
         // The first open succeeds without a message; the second finds the unit taken.
         rafold("c.raf", 23);
         rafold("c.raf", 23);
       },
       -1037,
       {"RFFIOP", "RFFIOP", "RAFOLD"}},
      {"not PERLOX", [&] { rafold("junk.raf"); }, -1020, {"RFIOLD", "RFIOLD", "RAFOLD"}},
      {"too new", [&] { rafold("new.raf"); }, -1029, {"RFIOLD", "RFIOLD", "RAFOLD"}},
      {"MFPCUR", [&] { rafold("mfpcur.raf"); }, -1062, {"RFIOLD", "RFIOLD", "RAFOLD"}},
      {"decode", [&] { rafold("decode.raf"); }, -1064, {"RFIOLD", "RFIOLD", "RAFOLD"}},
      {"foreign type", [&] { rafold("ibm.raf"); }, -1070, {"RFCNVD", "RFCNVD", "RFIOLD", "RAFOLD"}},
      {"reinitialise",
       [&] {
         rafold("c24.raf", 24);
         // Called directly on an open file, RFIOLD has no caller to add a trailer, so the chain
         // ends with it.
         raf::RFIOLD(24, ierr);
       },
       -1039,
       {"RFIOLD", "RFIOLD"}},
      {"status",
       [&] {
         std::string f = field(path("s.raf"));
         raf::RAFNEW(25, f, "X", 5, ierr);
       },
       -1040,
       {"RAFNEW", "RAFNEW"}},
      {"not ready", [&] { read_ints(44, 1); }, -1022, {"RFFINO", "RFFINO", "RFFNFP", "RAFGIN"}},
      {"outside MFP",
       [&] {
         rafold("c26.raf", 26);
         // 101 is one past the reserved range and is stopped in RFMFPB. Array 50 in the next case
         // is within the range but has no space, so RFFNFP finds that later.
         read_ints(26, 101);
       },
       -1069,
       {"RFMFPB", "RFMFPB", "RFFNFP", "RAFGIN"}},
      {"not allocated", [&] { read_ints(26, 50); }, -1048, {"RFFNFP", "RFFNFP", "RAFGIN"}},
      {"read locked",
       [&] {
         rafold("locked.raf", 27);
         read_ints(27, 1);
       },
       -1023,
       {"RAFGIN", "RAFGIN"}},
      {"read locked single",
       [&] {
         std::vector<float> v(2);
         raf::RAFGRE(plat::RVec::of(v), 2, 2, 27, ierr);
       },
       -1023,
       {"RAFGRE", "RAFGRE"}},
      {"read locked widened",
       [&] {
         std::vector<double> v(2);
         // RAFGRD gets its values through RAFGRE, which raises the error; RAFGRD only adds its
         // trailer.
         raf::RAFGRD(plat::DVec::of(v), 2, 2, 27, ierr);
       },
       -1023,
       {"RAFGRE", "RAFGRE", "RAFGRD"}},
      {"read locked double",
       [&] {
         std::vector<double> v(2);
         raf::RAFGDP(plat::DVec::of(v), 2, 3, 27, ierr);
       },
       -1023,
       {"RAFGDP", "RAFGDP"}},
      {"type number",
       [&] {
         std::vector<unsigned char> v(4);
         raf::RAFGET(v, 1, 1, 9, 26, ierr);
       },
       -1032,
       {"RAFGET", "RAFGET"}},
      {"write to a foreign file",
       [&] {
         rafold("be.raf", 29);
         raf::RAFPIN(plat::IVec::of(ints), 3, 5, 29, ierr);
       },
       -1071,
       {"RFCHKW", "RFCHKW", "RAFPIN"}},
      {"write to a file opened to read",
       [&] { raf::RAFPIN(plat::IVec::of(ints), 3, 5, 26, ierr); },
       -1024,
       {"RAFPIN", "RAFPIN"}},
      {"allocated already",
       [&] {
         create(30, "n.raf", 10);
         raf::RAFPIN(plat::IVec::of(ints), 3, 5, 30, ierr);
         // The write just before has already given array 5 its space, so reserving it again is an
         // error.
         raf::RAFALC(30, 5, 1, 3, ierr);
       },
       -1047,
       {"RAFALC", "RAFALC"}},
      // A failed transfer is raised through FFILE's codes by the routine
      // that made it, which writes the first trailer.
      {"data missing",
       [&] {
         rafold("cut.raf", 28);
         read_ints(28, 1);
       },
       -1036,
       {"FFILE", "RAFGIN"}},
  };
  for (const Case& c : cases) {
    // The message text grows from case to case, so only what this call added is compared.
    const std::size_t before = messages().size();
    c.call();
    EXPECT_EQ(ierr, c.code) << c.what;
    EXPECT_EQ(chain(messages().substr(before)), c.chain) << c.what << "\n"
                                                         << messages().substr(before);
  }
}

TEST_F(Messages, SilentBelowUnitOne) {
  // Unit 0 turns off both the message and the trailer, but the code still gets its negative sign,
  // so callers notice the error without any text.
  raf::rafini(0);
  std::int32_t ierr = 1020;
  raf::RFMSG(ierr, "X", 0, "");
  raf::RFTRLR("X");
  EXPECT_EQ(ierr, -1020);
  EXPECT_EQ(messages(), "");
}

}  // namespace
}  // namespace keldar::raftest
