// Structure parameters: the fixed table, the identifier table, packing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/workarray.h"
#include "resultsdb/params.h"
#include "support/capture.h"
#include "support/scratch.h"

namespace {

using keldar::plat::IVec;
using keldar::rdb::find_parameter;
using keldar::rdb::GTSTRU;
using keldar::rdb::IDADD;
using keldar::rdb::IDPACK;
using keldar::rdb::IDXIST;
using keldar::rdb::PTSTRU;
using keldar::testsupport::UnitCapture;

constexpr int kLu = 61;     // caller's message unit
constexpr int kTabLu = 62;  // the identifier table's own unit

// Builds the expected text of a failed lookup. The name goes in exactly as the caller passed it,
// trailing blanks included, so tests must hand over the same padding as in the call: "NOSUCH  "
// for GTSTRU and "NOSUCH" for PTSTRU give different texts.
std::string not_found(const std::string& routine, const std::string& name) {
  return "\n  *** ERROR IN " + routine + " ***\n      PARAMETER NOT FOUND:" + name +
         "\n      LEAVING " + routine + "\n\n\n\n";
}

// Builds the expected complaint about a malformed name. Here the shown name is the trimmed one,
// unlike in not_found: "N STEP  " appears as "N STEP" and an all-blank name as nothing. The two
// blanks before the closing stars belong to the text that is compared.
std::string illegal(const std::string& routine, const std::string& shown) {
  return "\n  *** ERROR IN " + routine + "  ***\n\n    Illegal Identifier : " + shown + "\n";
}

// A fixed-form "MSTRU": word k holds 1000 + k.
std::vector<std::int32_t> fixed_mstru(int words = 200) {
  // The positive first word, 1001, also keeps the array in the fixed form; the identifier form has
  // a negative marker there.
  std::vector<std::int32_t> m(words);
  for (int k = 1; k <= words; ++k) m[k - 1] = 1000 + k;
  return m;
}

// An identifier-table "MSTRU": values 1..nmax, the table right after them.
struct IdMstru {
  std::vector<std::int32_t> words;
  // Words in front of the table, so the table's word 1 is word p + 1 of the array.
  std::int32_t p = 0;
  // Both views are made afresh from the vector at each call, so they stay right after the struct
  // has been returned or copied. IVec refers to the caller's storage: what the routines write
  // shows up in words.
  IVec view() { return IVec::of(words); }
  IVec table() { return view().sub(p + 1, static_cast<std::int64_t>(words.size()) - p); }
};

// Lays out nmax value words, then a header of five words, then two words per identifier for its
// packed name. With nmax = 20 that is 65 words: values in 1 to 20, the table in 21 to 65. The two
// identifiers added below count against nmax, so 20 leaves room for 18 more.
IdMstru id_mstru(std::int32_t nmax, std::int32_t case_opt, std::int32_t ext,
                 const std::vector<std::pair<std::string, std::int32_t>>& ids) {
  IdMstru m;
  m.p = nmax;
  m.words.assign(static_cast<std::size_t>(nmax + 5 + 2 * nmax), 0);
  // The header must be complete before the first IDADD, which works from it: capacity, message
  // unit, number of identifiers, case option, extension option. The number starts at 0 and IDADD
  // raises it.
  m.words[m.p + 0] = nmax;
  m.words[m.p + 1] = kTabLu;
  m.words[m.p + 2] = 0;
  m.words[m.p + 3] = case_opt;
  m.words[m.p + 4] = ext;
  // Identifiers 1 and 2 carry the form marker and the table offset.
  std::vector<std::pair<std::string, std::int32_t>> all = {{"IDFORM", -1}, {"IDTABL", m.p}};
  // The caller's names must come after these two, because the form marker has to land in word 1
  // and the table offset in word 2.
  all.insert(all.end(), ids.begin(), ids.end());
  for (const auto& [name, value] : all) {
    // With -1, IDADD returns the plain position of the new name, which is also the number of the
    // word that holds its value.
    std::int32_t index = -1;
    IDADD(m.table(), name, index);
    EXPECT_GT(index, 0) << name;
    m.words[index - 1] = value;
  }
  return m;
}

class Params : public keldar::testsupport::ScratchTest {};

// Names come back padded to six characters. A position without a name gives six blanks, while 201,
// past the table's end, gives an empty string, so the two cases can be told apart.
TEST_F(Params, FixedTableNames) {
  EXPECT_EQ(keldar::rdb::fixed_parameter_name(1), "NNP   ");
  EXPECT_EQ(keldar::rdb::fixed_parameter_name(50), "LSTSTO");
  EXPECT_EQ(keldar::rdb::fixed_parameter_name(105), "IWINDW");
  EXPECT_EQ(keldar::rdb::fixed_parameter_name(106), "      ");
  EXPECT_EQ(keldar::rdb::fixed_parameter_name(110), "MXSTRU");
  EXPECT_EQ(keldar::rdb::fixed_parameter_name(112), "NNPRES");
  EXPECT_EQ(keldar::rdb::fixed_parameter_name(113), "      ");
  EXPECT_EQ(keldar::rdb::fixed_parameter_name(116), "INPUFO");
  EXPECT_EQ(keldar::rdb::fixed_parameter_name(132), "NAMD  ");
  EXPECT_EQ(keldar::rdb::fixed_parameter_name(133), "      ");
  EXPECT_EQ(keldar::rdb::fixed_parameter_name(200), "      ");
  EXPECT_EQ(keldar::rdb::fixed_parameter_name(201), "");
}

TEST_F(Params, FixedFormReadsAndSetsByPosition) {
  auto m = fixed_mstru();
  UnitCapture out(kLu);
  std::int32_t ierr = 0;
  EXPECT_EQ(GTSTRU(IVec::of(m), "LSTSTO  ", kLu, ierr), 1050);
  EXPECT_EQ(GTSTRU(IVec::of(m), "LSTSTO", kLu, ierr), 1050);
  EXPECT_EQ(GTSTRU(IVec::of(m), "NAMD", kLu, ierr), 1132);
  EXPECT_EQ(GTSTRU(IVec::of(m), "MXSTRU", kLu, ierr), 1110);
  // Only the first six characters count.
  EXPECT_EQ(GTSTRU(IVec::of(m), "LSTSTOXY", kLu, ierr), 1050);
  // Lower case matches nothing and reads 0 silently.
  EXPECT_EQ(GTSTRU(IVec::of(m), "nKeldar ", kLu, ierr), 0);
  // A blank name matches the first blank entry, position 106.
  EXPECT_EQ(GTSTRU(IVec::of(m), "        ", kLu, ierr), 1106);
  // Writes through the view into the vector itself: position 50 is m[49].
  PTSTRU(IVec::of(m), "LSTSTO", 7, kLu, ierr);
  EXPECT_EQ(m[49], 7);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(out.text(), "");
}

TEST_F(Params, FixedFormUnknownNameCannotBeSet) {
  // Reading an unknown name gives a silent 0, but setting one has no word to go to, so it must
  // count an error and leave all words as they were.
  auto m = fixed_mstru();
  auto before = m;
  UnitCapture out(kLu);
  std::int32_t ierr = 0;
  PTSTRU(IVec::of(m), "nKeldar ", 5, kLu, ierr);
  EXPECT_EQ(ierr, -1);
  EXPECT_EQ(m, before);
  EXPECT_EQ(out.text(), not_found("PTSTRU", "nKeldar "));
}

TEST_F(Params, FixedFormShorterThanThePosition) {
  // LSTSTO is at position 50 and the array ends at word 40, so the name is known but its word does
  // not exist. Both routines report that with a text of their own, not as an unknown name.
  auto m = fixed_mstru(40);
  UnitCapture out(kLu);
  std::int32_t ierr = 0;
  EXPECT_EQ(GTSTRU(IVec::of(m), "LSTSTO", kLu, ierr), 0);
  EXPECT_EQ(ierr, -1);
  PTSTRU(IVec::of(m), "LSTSTO", 3, kLu, ierr);
  // Errors add up in ierr: a failing call lowers it by one and a good one leaves it alone. Later
  // checks in a test therefore depend on the calls before them.
  EXPECT_EQ(ierr, -2);
  EXPECT_EQ(out.text(),
            "\n  *** ERROR IN GTSTRU ***\n      PARAMETER OUTSIDE MSTRU:LSTSTO\n"
            "      MSTRU WORDS:         40\n      LEAVING GTSTRU\n\n\n\n"
            "\n  *** ERROR IN PTSTRU ***\n      PARAMETER OUTSIDE MSTRU:LSTSTO\n"
            "      MSTRU WORDS:         40\n      LEAVING PTSTRU\n\n\n\n");
  // Inside the array the fixed form still works.
  EXPECT_EQ(GTSTRU(IVec::of(m), "NNP", kLu, ierr), 1001);
}

TEST_F(Params, IdPackExamples) {
  struct Case {
    std::string text;
    // Two decimal digits per character, four characters per word, filled with zeros on the right:
    // A is 35, so "A" gives 35000000 and "ABCD" 35363738. A blank inside the name makes its word
    // -1; in "N STEP" that is the first word, and the second stays 0 although "EP" follows.
    std::int32_t n1, n2;
  } cases[] = {
      {"MSTRU", 47535452, 55000000},    {"A", 35000000, 0},
      {"nDRStep", 80385253, 86718200},  {"NDRSTEP", 48385253, 54395000},
      {"ABCDEFGH", 35363738, 39404142}, {"N STEP", -1, 0},
      {"ABCD EF", 35363738, -1},        {"", 0, 0},
  };
  for (const auto& c : cases) {
    // Preset to a value that no case expects, so the zeros for "A" and the empty name prove that
    // IDPACK wrote them.
    std::int32_t n1 = 99, n2 = 99;
    IDPACK(c.text, static_cast<std::int32_t>(c.text.size()), n1, n2);
    EXPECT_EQ(n1, c.n1) << c.text;
    EXPECT_EQ(n2, c.n2) << c.text;
    if (c.n1 >= 0 && c.n2 >= 0) {
      EXPECT_EQ(keldar::rdb::unpack_identifier(n1, n2), c.text);
    }
  }
  std::int32_t n1 = 5, n2 = 6;
  IDPACK("ABCDEFGHI", 9, n1, n2);  // longer than 8: nothing changes
  EXPECT_EQ(n1, 5);
  EXPECT_EQ(n2, 6);
}

TEST_F(Params, CaseOptionOneMakesOneParameter) {
  auto m = id_mstru(20, 1, 1, {{"iKeldMod", 0}, {"nDRStep", 40}});
  // Four identifiers: the two from id_mstru and the two given here. The same number after PTSTRU
  // shows that "IKELDMOD" was matched to iKeldMod and not added beside it.
  const std::int32_t n = m.table()(3);
  UnitCapture out(kLu);
  UnitCapture tab(kTabLu);
  std::int32_t ierr = 0;
  PTSTRU(m.view(), "IKELDMOD", 1, kLu, ierr);
  EXPECT_EQ(GTSTRU(m.view(), "iKeldMod", kLu, ierr), 1);
  EXPECT_EQ(GTSTRU(m.view(), "ikeldmod", kLu, ierr), 1);
  EXPECT_EQ(GTSTRU(m.view(), "NDRSTEP ", kLu, ierr), 40);
  EXPECT_EQ(m.table()(3), n);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(tab.text(), "");
}

TEST_F(Params, CaseOptionZeroMakesTwoAndExtensionAdds) {
  auto m = id_mstru(20, 0, 1, {{"iKeldMod", 0}});
  const std::int32_t n = m.table()(3);
  UnitCapture out(kLu);
  std::int32_t ierr = 0;
  // Not found with the extension option on: 0 without message.
  EXPECT_EQ(GTSTRU(m.view(), "IKELDMOD", kLu, ierr), 0);
  // The same call that changed an existing value under case option 1 adds a fourth identifier
  // here, and the value of iKeldMod stays 0.
  PTSTRU(m.view(), "IKELDMOD", 1, kLu, ierr);
  EXPECT_EQ(m.table()(3), n + 1);
  EXPECT_EQ(GTSTRU(m.view(), "IKELDMOD", kLu, ierr), 1);
  EXPECT_EQ(GTSTRU(m.view(), "iKeldMod", kLu, ierr), 0);
  EXPECT_EQ(IDXIST(m.table(), "IKELDMOD"), n + 1);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(out.text(), "");
}

TEST_F(Params, ExtensionOffReportsUnknownNames) {
  auto m = id_mstru(20, 1, 0, {{"nDRStep", 40}});
  auto before = m.words;
  UnitCapture out(kLu);
  std::int32_t ierr = 0;
  EXPECT_EQ(GTSTRU(m.view(), "NOSUCH  ", kLu, ierr), 0);
  EXPECT_EQ(ierr, -1);
  PTSTRU(m.view(), "NOSUCH", 3, kLu, ierr);
  EXPECT_EQ(ierr, -2);
  EXPECT_EQ(m.words, before);
  EXPECT_EQ(out.text(), not_found("GTSTRU", "NOSUCH  ") + not_found("PTSTRU", "NOSUCH"));
}

TEST_F(Params, IdxistLeadingBlanksAndIllegalNames) {
  auto m = id_mstru(20, 1, 0, {{"nDRStep", 40}});
  const std::int32_t k = IDXIST(m.table(), "NDRSTEP");
  ASSERT_GT(k, 0);
  UnitCapture tab(kTabLu);
  // Blanks around the name are dropped before its length is judged, so these nine characters pass
  // while the nine letters of "ABCDEFGHI" are illegal.
  EXPECT_EQ(IDXIST(m.table(), "  NDRSTEP"), k);
  EXPECT_EQ(IDXIST(m.table(), "  ndrstep   "), k);
  EXPECT_EQ(IDXIST(m.table(), "ABCDEFGHI"), 0);
  EXPECT_EQ(IDXIST(m.table(), "N STEP"), 0);
  EXPECT_EQ(IDXIST(m.table(), "        "), 0);
  EXPECT_EQ(IDXIST(m.table(), "ABSENT"), 0);  // absent: no message
  EXPECT_EQ(tab.text(),
            illegal("IDXIST", "ABCDEFGHI") + illegal("IDXIST", "N STEP") + illegal("IDXIST", ""));
}

TEST_F(Params, IllegalNameThenNotFound) {
  auto m = id_mstru(20, 1, 0, {});
  UnitCapture out(kLu);
  UnitCapture tab(kTabLu);
  std::int32_t ierr = 0;
  EXPECT_EQ(GTSTRU(m.view(), "N STEP  ", kLu, ierr), 0);
  EXPECT_EQ(ierr, -1);
  // One bad name leaves two messages on two units: IDXIST writes to the unit stored in the table,
  // then GTSTRU reports the failed lookup to its caller's unit.
  EXPECT_EQ(tab.text(), illegal("IDXIST", "N STEP"));
  EXPECT_EQ(out.text(), not_found("GTSTRU", "N STEP  "));
}

TEST_F(Params, IdaddIndexOffsets) {
  auto m = id_mstru(20, 1, 1, {{"PRESENT", 9}});
  const std::int32_t k = IDXIST(m.table(), "PRESENT");
  std::int32_t n = m.table()(3);
  std::int32_t index = -1;
  IDADD(m.table(), "NEWONE", index);
  EXPECT_EQ(index, n + 1);
  n = m.table()(3);
  index = -250;
  IDADD(m.table(), "NEWTWO", index);
  // The position handed back is shifted, the entry is not. After NEWONE there are 4 identifiers,
  // so NEWTWO becomes number 5, yet index returns as 3.
  EXPECT_EQ(index, n + 1 - 2);
  EXPECT_EQ(IDXIST(m.table(), "NEWTWO"), n + 1);
  // For a name already in the table the incoming index has no effect: its true position comes
  // back.
  for (std::int32_t e : {-1, -250, 0, 99}) {
    index = e;
    IDADD(m.table(), "PRESENT", index);
    EXPECT_EQ(index, k) << e;
  }
}

TEST_F(Params, IdaddIntoFullTable) {
  // IDFORM, IDTABL, THREE and FOUR fill the capacity of 4.
  auto m = id_mstru(4, 1, 1, {{"THREE", 3}, {"FOUR", 4}});
  ASSERT_EQ(m.table()(3), 4);
  auto before = m.words;
  UnitCapture out(kLu);
  UnitCapture tab(kTabLu);
  std::int32_t index = -1;
  IDADD(m.table(), "FIVE", index);
  EXPECT_EQ(index, 0);
  std::int32_t ierr = 0;
  PTSTRU(m.view(), "FIVE", 5, kLu, ierr);
  EXPECT_EQ(ierr, -1);
  EXPECT_EQ(m.words, before);
  const std::string full =
      "\n  *** ERROR IN IDADD  ***\n\n    Number of IDS exceeds maximum of :      4\n";
  // The text comes twice, once from the direct IDADD and once from the IDADD inside PTSTRU, which
  // then reports to its own caller's unit.
  EXPECT_EQ(tab.text(), full + full);
  EXPECT_EQ(out.text(), not_found("PTSTRU", "FIVE"));
}

TEST_F(Params, PtstruTakesTheFormWordAsOffset) {
  // Word 1 (the form marker) enters IDADD as E; E = -250 gives N + 1 - 2.
  auto m = id_mstru(20, 1, 1, {});
  m.words[0] = -250;
  const std::int32_t n = m.table()(3);
  UnitCapture out(kLu);
  std::int32_t ierr = 0;
  PTSTRU(m.view(), "NEWPAR", 77, kLu, ierr);
  EXPECT_EQ(ierr, 0);
  // With only the two starting identifiers N is 2, so the value goes to word 2 + 1 - 2 = 1, over
  // the form word itself. The lookup below still works because m.table() goes by p and not by the
  // words.
  EXPECT_EQ(m.words[n + 1 - 2 - 1], 77);
  EXPECT_EQ(IDXIST(m.table(), "NEWPAR"), n + 1);
}

TEST_F(Params, CorruptTablesStayInsideTheArray) {
  UnitCapture out(kLu);
  UnitCapture tab(kTabLu);
  std::int32_t ierr = 0;
  // Offset outside the array.
  std::vector<std::int32_t> m = {-1, 1000, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(GTSTRU(IVec::of(m), "NKELDAR", kLu, ierr), 0);
  EXPECT_EQ(ierr, -1);
  m[1] = -3;
  PTSTRU(IVec::of(m), "NKELDAR", 1, kLu, ierr);
  EXPECT_EQ(ierr, -2);
  // A count of identifiers far beyond the table's words, and a capacity
  // beyond them too: the search and the addition stay inside.
  auto t = id_mstru(3, 1, 1, {{"ONE", 1}});
  // The array has 14 words and the table 11 of them; after the header, 6 words remain, room for 3
  // identifiers. That is the maximum named in the IDADD message below, not the million claimed
  // here.
  t.table().set(3, 1000000);
  t.table().set(1, 1000000);
  // The extension option is on, so this miss is silent and ierr stays at -2.
  EXPECT_EQ(GTSTRU(t.view(), "ABSENT", kLu, ierr), 0);
  PTSTRU(t.view(), "ABSENT", 4, kLu, ierr);
  EXPECT_EQ(ierr, -3);
  // An empty array.
  std::vector<std::int32_t> none;
  // Without a first word to show the form, the empty array is reported as an identifier table with
  // offset 0.
  EXPECT_EQ(GTSTRU(IVec::of(none), "NNP", kLu, ierr), 0);
  EXPECT_EQ(ierr, -4);
  EXPECT_EQ(out.text(),
            "\n  *** ERROR IN GTSTRU ***\n      ILLEGAL IDENTIFIER TABLE OFFSET:       1000\n"
            "      MSTRU WORDS:          8\n      LEAVING GTSTRU\n\n\n\n"
            "\n  *** ERROR IN PTSTRU ***\n      ILLEGAL IDENTIFIER TABLE OFFSET:         -3\n"
            "      MSTRU WORDS:          8\n      LEAVING PTSTRU\n\n\n\n" +
                not_found("PTSTRU", "ABSENT") +
                "\n  *** ERROR IN GTSTRU ***\n      ILLEGAL IDENTIFIER TABLE OFFSET:          0\n"
                "      MSTRU WORDS:          0\n      LEAVING GTSTRU\n\n\n\n");
  EXPECT_EQ(tab.text(),
            "\n  *** ERROR IN IDADD  ***\n\n    Number of IDS exceeds maximum of :      3\n");
}

// find_parameter finds what GTSTRU finds, in both forms, and neither
// writes nor fails where GTSTRU reports.
TEST_F(Params, FindParameterIsTheSilentLookup) {
  UnitCapture out(kLu);
  UnitCapture tab(kTabLu);
  auto fixed = fixed_mstru(60);
  auto ids = id_mstru(6, 1, 0, {{"nKeldar", 7}, {"LOADST", 3}});
  std::vector<std::int32_t> corrupt = {-1, 1000, 0, 0, 0, 0, 0, 0};
  std::vector<std::int32_t> none;
  const struct {
    // These are views, so the vectors and ids above must outlive the table of cases.
    IVec mstru;
    const char* name;
    bool found;
    std::int32_t value;
  } cases[] = {
      {IVec::of(fixed), "LSTSTO", true, 1050},   // position 50
      {IVec::of(fixed), "NNP", true, 1001},      //
      {IVec::of(fixed), "MXSTRU", false, 0},     // position 110, beyond the 60 words
      {IVec::of(fixed), "nKeldar", false, 0},    // not in the table
      {ids.view(), "NKELDAR", true, 7},          // case option 1
      {ids.view(), "LOADST", true, 3},           //
      {ids.view(), "ABSENT", false, 0},          // extension 0: GTSTRU would fail
      {IVec::of(corrupt), "NKELDAR", false, 0},  // table offset outside
      {IVec::of(none), "NNP", false, 0},         // empty
  };
  for (const auto& c : cases) {
    // A miss must set the value to 0, not leave it untouched; -9 would show through.
    std::int32_t value = -9;
    EXPECT_EQ(find_parameter(c.mstru, c.name, value), c.found) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
    if (c.found) {
      std::int32_t ierr = 0;
      // GTSTRU is compared for the found names only, since for several of the others it would
      // write a message and break the check for silence below.
      EXPECT_EQ(GTSTRU(c.mstru, c.name, kLu, ierr), c.value) << c.name;
    }
  }
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(tab.text(), "");
}

}  // namespace
