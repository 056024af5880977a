// Opening a results database: the PERLOX file, the DMS over the work
// array, the key records of the file and the recall of its arrays.
// Conventions as in resultsdb/access.h.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/workarray.h"

namespace keldar::rdb {

// The six recall instructions (25 characters each).
inline constexpr std::string_view kRecallStructure = "**Recall structure data**";
inline constexpr std::string_view kRecallControl = "**Recall control data  **";
inline constexpr std::string_view kRecallGlobal = "**Recall global data   **";
inline constexpr std::string_view kRecallExclusive = "**Recall exclusive data *";
inline constexpr std::string_view kRecallResult = "**Recall result data   **";
inline constexpr std::string_view kRecallRestart = "**Recall restart data  **";

// The store codes that the recall instruction `instr` selects (ARRECL's
// table): structure data 1, 4, 5; control 11; global 13; exclusive 50;
// result 3, 5; restart 2, 4. Empty for any other text.
std::span<const std::int32_t> recall_store_codes(std::string_view instr);

// The recalls of a database's opening, in the order it makes them (for
// step 1): the control, the structure and the result data.
inline constexpr std::array<std::string_view, 3> kOpeningRecalls = {kRecallControl,
                                                                    kRecallStructure,
                                                                    kRecallResult};

// True when one of the opening's recalls selects store code `code`.
bool recalled_on_opening(std::int32_t code);

// The words the recalls `instrs` book in the work array at step `istep`,
// worked out from the key records of the set-up in `w` without reading
// anything: every array one of them selects that lies on the file open on
// `ludb` for that step, each once, with as many elements as its key record
// gives (but no more than the file has 4-byte words: a longer array cannot
// be read, and its recall fails before it books anything) and room for its
// alignment. 0 when the set-up has no book-keeping.
std::int64_t recall_words(plat::WorkArray& w, std::span<const std::string_view> instrs,
                          std::int32_t istep, int ludb);

// Re-initialises the PERLOX library (messages to `luraf`), closes whatever
// is open on unit `ludb` and opens `file` there: with status "OLD" the
// existing file, otherwise a new one for `iopt` arrays. A blank name ("No
// File name Specified") or an open failure ("Error Opening raf_file   : "
// + name) sets the flag to -1 with the message to `lu`. A PERLOX warning
// is a success.
void INIRAF(std::string_view status, std::string_view file, std::int32_t iopt, int ludb, int lu,
            int luraf, std::int32_t& ierr);
// Sets up a fresh DMS over the whole work array (nnames + 3 slots, no-zero
// mode), declares the names (names[k - 1] is position k; a missing or
// short entry counts as blank) and merges the key records of the file on
// `ludb`. Failure: flag := -1 and "*** ERROR IN INIDMS ***".
void INIDMS(plat::WorkArray& w, std::span<const std::string_view> names, std::int32_t nnames,
            std::int32_t nmaxc, int ludb, int lu, std::int32_t& ierr);
// Creates the book-keeping (ARINIT, explicit numbering) and merges the key
// records of the file's arrays 101..103 into it by name. Failure: flag :=
// -1 and "*** ERROR IN ARINI1 ***" after the messages of the failing step.
void ARINI1(plat::WorkArray& w, std::span<const std::string_view> names, std::int32_t nmaxc,
            std::int32_t nnames, int ludb, int lu, std::int32_t& ierr);
// Activates names (iopt = 0: explicit numbering), declares a placeholder
// for every non-blank name at positions 11..nnames and creates "NUMRAF",
// "KEYRAF" and "IARRNM" with their records and name pairs. Failure: flag
// := -1 and "*** ERROR IN ARINIT ***" (too few slots: flag - 1).
void ARINIT(plat::WorkArray& w, std::span<const std::string_view> names, std::int32_t nmaxc,
            std::int32_t nnames, std::int32_t iopt, int lu, std::int32_t& ierr);
// Books and reads, in ascending array number, every declared array whose
// store code the instruction `instr` (one of the six kRecall* texts)
// selects and that lies on the file for step `istep`. Stops at the first
// failure (flag - 1, "*** ERROR IN ARRECL ***" with its detail).
void ARRECL(plat::WorkArray& w, std::string_view instr, std::int32_t istep, int ludb, int lu,
            std::int32_t& ierr);

}  // namespace keldar::rdb
