// The two reporters of the DMS: numbered-array blocks (MCMERR) and
// named-array blocks (DMSERR). Every block is a few formatted writes; the
// texts are the library's vocabulary and are written exactly once here.
#include <cstdint>
#include <string_view>

#include "dms/dms.h"
#include "dms/dms_internal.h"
#include "platform/fmt.h"
#include "platform/said.h"
#include "platform/units.h"

namespace keldar::dms {

namespace {

// Turns DMS failure codes into printed blocks made of an optional header, a body chosen by the
// code, and an optional closing line with the caller's label. The numbered-array and named-array
// sides have separate code tables, so the same code means different things in each: 12 is a bad
// element size in one and an illegal name character in the other. The detail entry points take the
// print unit from the work array and hand over to the public reporters, which pick header and
// label and call the body writers. Failures are counted apart from printing, so a run with
// printing switched off still records them.
constexpr std::string_view kWarningHeader = "/,/,/,' *** WARNING from a  K Y B  library routine'";
constexpr std::string_view kErrorHeader =
    "/,/,/,' *** ERROR return from a  K Y B  library routine'";
// Shared by both reporters, which differ in when they leave it out.
constexpr std::string_view kLabelLine = "5X,'Detected by a DMS-routine called with label',I6";

// The meaning of v1 to v3 depends on the code, and each format consumes them in the order listed
// in its braces. Callers must pass them in that order; values a code does not use are ignored.
void mcm_body(int u, std::int32_t code, std::int64_t v1, std::int64_t v2, std::int64_t v3) {
  switch (code) {
    case 1:
      plat::write(u,
                  "5X,'Primary storage requested for an array (no.',I5,' )',/,"
                  "5X,'already occupying storage  -  old storage used'",
                  {v1});
      break;
    case 2: plat::write(u, "5X,'File unit no.',I4,' is already defined'", {v1}); break;
    case 11: plat::write(u, "5X,'Illegal data array number ( =',I6,' ) specified'", {v1}); break;
    // The element size comes first and the array number second, whereas the codes that print only
    // an array number take it from v1.
    case 12:
      plat::write(u,
                  "5X,'Illegal number of words per element ( =',I4,' )',/,"
                  "5X,'specified for array number',I5",
                  {v1, v2});
      break;
    case 13: plat::write(u, "5X,'The DMS \"book-keeping-system\" (MCM) is corrupt'"); break;
    // Takes three values: words available, words in excess, array number. With 50000, 1200 and 7
    // it reports 50000 words exceeded by 1200 for array 7.
    case 14:
      plat::write(u,
                  "5X,'Available primary (\"core\") storage (of',I8,' words)',/,"
                  "5X,'exceeded (by',I7,' words) for array number',I5",
                  {v1, v2, v3});
      break;
    case 15: plat::write(u, "5X,'Implicit data array specification is incorrect'"); break;
    case 16:
      plat::write(u,
                  "5X,'Primary storage address requested for',/,"
                  "5X,'an array ( no.',I5,' ) having no storage'",
                  {v1});
      break;
    case 17: plat::write(u, "5X,'Zero or negative file unit or file address specified'"); break;
    case 18: plat::write(u, "5X,'An undefined file unit ( =',I5,' ) is specified'", {v1}); break;
    case 19: plat::write(u, "5X,'Error during transfer of array number',I5", {v1}); break;
    case 20: plat::write(u, "5X,'Incorrect control data (MCM) retrieved from file'"); break;
    case 21: plat::write(u, "5X,'Copying :  data array',I6,'  does not exist'", {v1}); break;
    case 22: plat::write(u, "5X,'Copying :  data array',I6,'  too small'", {v1}); break;
    case 23:
      plat::write(u, "5X,'Copying :  data array',I6,' and',I6,' of diff. type'", {v1, v2});
      break;
    case 24:
      plat::write(u,
                  "5X,'Primary storage allocation attempted for',/,"
                  "5X,'an undefined array  (no.',I5,' )'",
                  {v1});
      break;
    // Differs from code 16, which has the same first line: there the array has no storage, here it
    // is not defined at all.
    case 25:
      plat::write(u,
                  "5X,'Primary storage address requested for',/,"
                  "5X,'an undefined array  (no.',I5,' )'",
                  {v1});
      break;
    case 26: plat::write(u, "5X,'Negative dimension specified for array number',I5", {v1}); break;
    case 27:
      plat::write(u,
                  "5X,'Negative shrinking (i.e. expansion) attempted',/,"
                  "5X,'for array number',I5",
                  {v1});
      break;
    // The limit of 5 is part of the text, not a value passed in, so a changed limit must be
    // changed here too.
    case 28: plat::write(u, "5X,'Maximum number of files (5) already defined'"); break;
    case 29: plat::write(u, "5X,'Attempt to merge two existing files'"); break;
    case 30:
      plat::write(u,
                  "5X,'Attempt to redefine an array ( no.',I5,' ) for which',/,"
                  "5X,'primary storage is already reserved'",
                  {v1});
      break;
    case 31: plat::write(u, "5X,'Incorrect subroutine reference or corrupt  MCM'"); break;
    case 32: plat::write(u, "5X,'Illegal array version number ( =',I6,' ) specified'", {v1}); break;
    case 33:
      plat::write(u,
                  "5X,'Attempt to transfer a non-existing data array ( no.',I6,' )',/,"
                  "5X,'to secondary storage'",
                  {v1});
      break;
    case 34:
      plat::write(u,
                  "5X,'Attempt to transfer a non-existing data record ( no.',I6,' )',/,"
                  "5X,'into data array number',I6",
                  {v1, v2});
      break;
    default: break;  // a code without a body: header and label line only
  }
}

// The text uses either the name or v1, depending on the code; both are always passed, and the one
// not needed is ignored.
void dms_body(int u, std::int32_t code, std::string_view name, std::int64_t v1) {
  // The definition failures share this first line, and their own case below adds the reason. Code
  // 17 for array 12 thus prints two body lines: that the name cannot be defined, then that it
  // already exists for array no. 12.
  if (code >= 16 && code <= 21)
    plat::write(u, "5X,'Array  ',A,'  cannot be defined/redefined'", {name});
  switch (code) {
    case 11: plat::write(u, "5X,'Array name  ',A,'  is too long'", {name}); break;
    case 12: plat::write(u, "5X,'Illegal character encountered in array name  ',A", {name}); break;
    case 13:
      plat::write(u,
                  "5X,'Illegal \"character number\" ( =',I10,' ) encountered',/,"
                  "5X,'during conversion from numbers to name - corrupt data?'",
                  {v1});
      break;
    case 14:
      plat::write(u,
                  "5X,'Subroutine DMSANN is called out of order',/,"
                  "5X,'(or the DMS \"book-keeping-system\" is corrupt)'");
      break;
    case 15:
      plat::write(u,
                  "5X,'The DMS \"book-keeping-system\" exceeds available',/,"
                  "5X,'storage space in work array by ',I6,' words'",
                  {v1});
      break;
    case 16: plat::write(u, "5X,'Implicit numbering is requested, but not specified'"); break;
    case 17:
      plat::write(u, "5X,'The array name already exists (for array no.',I5,')'", {v1});
      break;
    case 18:
      plat::write(u, "5X,'Maximum number of data arrays ( =',I4,' ) has alreadybeen defined'",
                  {v1});
      break;
    case 19: plat::write(u, "5X,'Explicit numbering is requested, but not specified'"); break;
    case 20: plat::write(u, "5X,'The DMS \"book-keeping-system\" is corrupt'"); break;
    case 21: plat::write(u, "5X,'Illegal array number ( =',I5,' ) requested'", {v1}); break;
    case 22:
      plat::write(u,
                  "5X,'Storage allocation/release attempted for a non-',/,"
                  "5X,'existing array (',A,')'",
                  {name});
      break;
    case 23:
      plat::write(u, "5X,'Name requested for an illegal array number (=',I5,')'", {v1});
      break;
    case 24: plat::write(u, "5X,'Pointer requested for an undefined array (',A,')'", {name}); break;
    case 25: plat::write(u, "5X,'Inconsistent (corrupt) DMS-info for array ',A", {name}); break;
    case 26:
      plat::write(u,
                  "5X,'Attempt to assign a secondary storage file to a non-',/,"
                  "5X,'existing array (',A,')'",
                  {name});
      break;
    case 27:
      plat::write(u,
                  "5X,'Attempt to transfer a non-existing array (',A,')',/,"
                  "5X,'to/from file'",
                  {name});
      break;
    case 28:
      plat::write(u,
                  "5X,'Attempt to retrieve an element from a non-existing',/,"
                  "5X,'array (',A,')'",
                  {name});
      break;
    case 29:
      plat::write(u,
                  "5X,'Attempt to introduce an element into a non-existing',/,"
                  "5X,'array (',A,')'",
                  {name});
      break;
    // A follow-up line that ties an earlier message to an array name; DMSERR gives it no header,
    // no label and no count.
    case 51: plat::write(u, "5X,'Occured for array  ',A", {name}); break;
    default: break;
  }
}

}  // namespace

// Only prints: it changes no error flag or counter, so a caller that needs the failure recorded
// must do that itself, as mcm_fail does.
void MCMERR(std::int32_t CODE, std::int64_t V1, std::int64_t V2, std::int64_t V3,
            std::int32_t LABEL, std::int32_t LPU) {
  if (LPU <= 0) return;
  // Codes up to 10 are warnings, here 1 and 2 with texts of their own; anything higher is an
  // error.
  if (CODE <= 10) {
    plat::write(LPU, kWarningHeader);
  } else {
    // The frame's scope holds just the header write, so it has ended before the body is printed.
    plat::Framing frame;
    plat::write(LPU, kErrorHeader);
  }
  mcm_body(LPU, CODE, V1, V2, V3);
  // A label of 0 means that no label line is wanted.
  if (LABEL != 0) plat::write(LPU, kLabelLine, {LABEL});
}

// Unlike MCMERR, this also keeps the error count, through ERRCOUNT.
void DMSERR(std::int32_t CODE, std::string_view NAME, std::int64_t V1, std::int32_t LABEL,
            std::int32_t LPU, std::int32_t& ERRCOUNT) {
  // Must come before the unit test below, or failures would go uncounted when printing is off.
  // Codes from 50 up leave the count alone.
  if (CODE < 50) detail::lower(ERRCOUNT);
  if (LPU < 1) return;
  // A code below 11 gets no header, though it is still counted and still prints the label line.
  if (CODE >= 11 && CODE < 50) {
    plat::Framing frame;
    plat::write(LPU, kErrorHeader);
  }
  dms_body(LPU, CODE, NAME, V1);
  // The label is left out by code, not by value: a LABEL of 0 is printed here, unlike in MCMERR.
  if (CODE != 14 && CODE != 28 && CODE != 51) plat::write(LPU, kLabelLine, {LABEL});
}

namespace detail {

// Lowers ierr and counts the error whatever the code, so even a warning code passed here becomes a
// failure for the caller. Both happen before printing, which may be silent.
void mcm_fail(const plat::WorkArray& wa, i32 code, i64 v1, i64 v2, i64 v3, i32 label, i32& ierr) {
  lower(ierr);
  count_error(wa);
  MCMERR(code, v1, v2, v3, label, print_unit(wa));
}

// Has no ierr to lower, so the caller must signal the failure itself.
void dms_report(const plat::WorkArray& wa, i32 code, std::string_view name, i64 v1, i32 label) {
  i32 count = word_or(wa, kErrorCountWord);
  DMSERR(code, name, v1, label, print_unit(wa), count);
  // DMSERR changed only the local copy, so without this store the count in the work array would
  // never move.
  set_word(wa, kErrorCountWord, count);
}

}  // namespace detail

}  // namespace keldar::dms
