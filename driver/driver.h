// The program's top routines: the dialogue and the operation dispatcher.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "export/glimtra.h"
#include "export/opnout.h"
#include "platform/units.h"
#include "platform/workarray.h"
#include "raf/raf.h"

namespace keldar::drv {

// Operation codes of KELDAR2.
constexpr std::int32_t kOpSetParameter = -1;
constexpr std::int32_t kOpOpen = 137;
constexpr std::int32_t kOpPrint = 138;
constexpr std::int32_t kOpExport = 139;
constexpr std::int32_t kOpOptions = 140;

// The units the program fixes (platform/units.h), by the names of the
// dispatcher and its callers.
using plat::kUnitContents;
using plat::kUnitDatabase;
using plat::kUnitGrid;
using plat::kUnitLog;
using plat::kUnitOutput;

// The name field of the dialogue and the dispatcher (that of the exports),
// and the names built in it: the database file is the prefix with ".dyn",
// of which the PERLOX library keeps kDatabaseNameLength characters; the
// longest name an export builds from its prefix is that of the Glimtra
// contents file.
using exp::kNameLength;
constexpr std::string_view kDatabaseSuffix = ".dyn";
constexpr std::size_t kDatabaseNameLength = raf::kFileNameLength;
constexpr std::string_view kLongestExportSuffix = exp::kGlimtraContentsSuffix;
// The largest work array the command line can ask for, in million words:
// the block's words are 32-bit counts.
constexpr std::int64_t kMaxWorkArrayMillions = 2147;

// The database file that operation 137 opens for `prefix`: its non-blank
// part followed by ".dyn", within the 256-character field.
std::string database_file(std::string_view prefix);

// The parameter vector of an operation; element k of the design is ipar[k-1].
using Ipar = std::array<std::int32_t, 4>;

// Runs the console dialogue on the work array until the user quits, one
// export has been made or an operation failed. Returns 0 after a normal end
// and -1 after a failed operation; unit 17 (the log) is closed on return.
std::int32_t KELDAR00(plat::WorkArray& w);

// Writes a question on `unit` without ending the line: one blank and at
// most 80 characters of the text.
void PROMPT(std::int32_t unit, std::string_view text);

// The opening of operation 137 in its steps, for programs that read the
// packs of a database themselves; the dispatcher runs the loading
// (Keldar20) between recall_database and result_names. Each returns false
// after a failure whose messages it has written to `lu`.
//
// INIRAF on `file` (the file name itself, no suffix added) on unit
// `dbunit`, then declare_arrays.
bool open_database_file(plat::WorkArray& w, std::string_view file, std::int32_t dbunit,
                        std::int32_t lu);
// INIDMS with the declared names over the whole work array: a fresh DMS
// and the key records of the file open on `dbunit`.
bool declare_arrays(plat::WorkArray& w, std::int32_t dbunit, std::int32_t lu);
// The counts the opening reads.
struct DatabaseCounts {
  std::int32_t nkeldar = 0, ncol = 0;
};
// The recall of the control, structure and step-1 result data, the lookups
// of the required arrays ("MSTRU ", "MPKELD", "MKELD ", "ICKELD",
// "KELDAR"), then "LOADST", "nKeldar" and "nCol" read and "LSTSTO" set to
// "LOADST". A failed recall or lookup returns false; a failed parameter
// read or set only lowers `flag`, which the caller tests after loading.
bool recall_database(plat::WorkArray& w, std::int32_t dbunit, std::int32_t lu,
                     DatabaseCounts& counts, std::int32_t& flag);
// The result names: counts.ncol derived from the length of "ICKELD" when
// it is 0, and `ickeld` the view of "ICKELD", which must hold nKeldar
// rows of nCol words.
bool result_names(plat::WorkArray& w, DatabaseCounts& counts, std::int32_t lu, plat::IVec& ickeld,
                  std::int32_t& flag);

// Carries out one operation (kOp*): `name` is the file name, prefix or
// parameter name as typed (blank-padded), `ipar` the parameter vector,
// `dbunit` the unit of the results database, `lu` the message unit. On
// failure writes its banner to `lu` (when lu > 5) and sets ierr to -1; on
// success ierr is not touched. Any other code returns at once.
void KELDAR2(plat::WorkArray& w, std::string_view name, std::int32_t iop, const Ipar& ipar,
             std::int32_t dbunit, std::int32_t lu, std::int32_t& ierr);

}  // namespace keldar::drv
