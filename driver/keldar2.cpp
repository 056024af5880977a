// The operation dispatcher: opens and lists a results database, sets a
// structure parameter, prints one result's time history, exports all
// results, or lists the processing options.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "dms/dms.h"
#include "driver/driver.h"
#include "export/brimlo.h"
#include "export/glimtra.h"
#include "export/opnout.h"
#include "export/plotfiles.h"
#include "export/timehist.h"
#include "platform/fmt.h"
#include "platform/streams.h"
#include "platform/units.h"
#include "resultsdb/access.h"
#include "resultsdb/array_names.h"
#include "resultsdb/listing.h"
#include "resultsdb/opening.h"
#include "resultsdb/params.h"
#include "resultsdb/resultset.h"
#include "text/banner.h"
#include "text/text.h"

namespace keldar::drv {
namespace {

// A named array of the work array as a view of its words: its element
// pointer from ARGTIP and its extent from the DMS. On failure ierr is
// negative and the view is empty.
plat::IVec array_words(plat::WorkArray& w, std::string_view name, std::int32_t lu,
                       std::int32_t& ierr) {
  const std::int32_t before = ierr;
  const std::int32_t ip = rdb::ARGTIP(w, name, lu, ierr);
  if (ierr < before || ierr < 0) return {};
  const std::string_view key = txt::trimmed(name);
  const std::int64_t d = dms::DMSINF(w, key, 1);
  const std::int64_t s = dms::DMSINF(w, key, 2);
  const std::int64_t words = d * s;
  if (d < 0 || s != 1 || !w.iwa().contains(ip, words)) {
    ierr -= 1;
    return {};
  }
  return w.iwa().sub(ip, words);
}

// The name buffer: the text up to its last non-blank, blank-padded to 256.
std::array<char, kNameLength> name_buffer(std::string_view name, std::int32_t length) {
  std::array<char, kNameLength> buffer;
  buffer.fill(' ');
  std::copy_n(name.begin(), std::min<std::size_t>(static_cast<std::size_t>(length), kNameLength),
              buffer.begin());
  return buffer;
}

std::string_view view_of(const std::array<char, kNameLength>& buffer) {
  return std::string_view(buffer.data(), buffer.size());
}

// nCol of 0 means: derive the row length from the length of "ICKELD".
std::int32_t name_columns(plat::WorkArray& w, std::int32_t ncol, std::int32_t nkeldar,
                          std::int32_t lu, std::int32_t& ierr) {
  if (ncol != 0) return ncol;
  const std::int32_t size = rdb::ARSIZE(w, "ICKELD", lu, ierr);
  return nkeldar > 0 ? size / nkeldar : 0;
}

// The name table must hold nKeldar rows of nCol words before it is listed
// or exported; a shorter one is a corrupt database.
bool names_fit(const plat::IVec& ickeld, std::int32_t ncol, std::int32_t nkeldar, std::int32_t lu) {
  const std::int64_t needed = static_cast<std::int64_t>(std::max(ncol, 0)) * std::max(nkeldar, 0);
  if (ncol >= 0 && needed <= ickeld.size()) return true;
  if (lu > 5) {
    plat::write(lu,
                "/,2X,'*** Result names do not fit ICKELD: ',I12,' words needed, ',I12,' held',/",
                {needed, ickeld.size()});
  }
  return false;
}

// Closes the output unit; a close that fails (the last lines could not be
// written) is a failure with its reason on the message unit.
bool close_output(std::int32_t lu) {
  if (plat::unit_close(kUnitOutput) == 0) return true;
  if (lu > 5) plat::write(lu, "/,2X,'*** Error closing file on unit',I4", {kUnitOutput});
  return false;
}

// The file name buffer of operation 137: the prefix up to its last
// non-blank, then APPSTR with ".dyn" (which drops leading blanks).
std::array<char, kNameLength> database_buffer(std::string_view name) {
  std::array<char, kNameLength> file = name_buffer(name, txt::LASTNB(name));
  txt::APPSTR(file, kDatabaseSuffix);
  return file;
}

bool open_database(plat::WorkArray& w, std::string_view name, const Ipar& ipar, std::int32_t dbunit,
                   std::int32_t lu) {
  if (txt::LASTNB(name) <= 0) return false;
  const std::array<char, kNameLength> file = database_buffer(name);
  // The console and the run's own lines must never be written into the
  // database.
  const std::string path(txt::trimmed(view_of(file)));
  const std::string stream = plat::stream_of_file(path);
  if (!stream.empty()) {
    plat::note_failure(path + " is the " + stream + " of this run");
    return false;
  }
  if (!open_database_file(w, view_of(file), dbunit, lu)) return false;
  DatabaseCounts counts;
  std::int32_t flag = 0;
  if (!recall_database(w, dbunit, lu, counts, flag)) return false;
  // The parameter reads and the loading share the flag, tested once after
  // the loading: the loading does its own lookups and reports its own faults.
  rdb::Keldar20(w, dbunit, lu, flag);
  if (flag != 0) return false;
  plat::IVec ickeld;
  if (!result_names(w, counts, lu, ickeld, flag)) return false;
  std::int32_t list_flag = 0;
  if (ipar[0] == 1) {
    rdb::XWRI04_B(ickeld, counts.ncol, counts.nkeldar, lu, list_flag);
  } else {
    rdb::XWRI04_A(ickeld, counts.ncol, counts.nkeldar, lu, list_flag);
  }
  return true;
}

bool set_parameter(plat::WorkArray& w, std::string_view name, const Ipar& ipar, std::int32_t lu) {
  std::int32_t flag = 0;
  plat::IVec mstru = array_words(w, "MSTRU ", lu, flag);
  if (flag != 0) return false;
  rdb::PTSTRU(mstru, name.substr(0, std::min<std::size_t>(name.size(), 8)), ipar[0], lu, flag);
  return flag == 0;
}

bool print_time_history(plat::WorkArray& w, std::string_view name, const Ipar& ipar,
                        std::int32_t dbunit, std::int32_t lu) {
  std::int32_t flag = 0;
  plat::IVec mstru = array_words(w, "MSTRU ", lu, flag);
  if (flag != 0) return false;
  const std::int32_t nkeldar = rdb::GTSTRU(mstru, "nKeldar ", lu, flag);
  const std::int32_t ixact = rdb::GTSTRU(mstru, "iXact   ", lu, flag);
  const std::int32_t ikeldmod = rdb::GTSTRU(mstru, "iKeldMod", lu, flag);
  // A failed read leaves the flag set: the print still runs (its parameters
  // read as 0) and the operation then fails after it.

  const std::int32_t length = txt::LASTNB(name);
  if (length <= 0) return false;
  const std::array<char, kNameLength> file = name_buffer(name, length);

  const std::int32_t r = ipar[0];
  if (r < 1 || r > nkeldar) {
    if (nkeldar == 1) {
      plat::program_line("there is no result " + std::to_string(r) + "; the database has 1 result");
    } else {
      plat::program_line("there is no result " + std::to_string(r) + "; the database has " +
                         std::to_string(nkeldar) + " results");
    }
    if (lu > 5) {
      const std::string_view stars = "**********************************";
      plat::write(lu, "/,A", {stars});
      plat::write(lu, "A", {"** Illegal Result no Specified !**"});
      plat::write(lu, "A,/", {stars});
    }
    return true;
  }
  // The print writes its pairs unless it runs in exact mode (any iXact
  // other than 0), so the file is opened exactly when they are written.
  const bool to_file = ixact == 0;
  if (to_file) {
    std::int32_t open_flag = 0;
    exp::OPNOUT(view_of(file), kUnitOutput, 0, open_flag);
    if (open_flag != 0) {
      plat::write(plat::kConsoleOut, "A,A", {"*** ERROR Opening file: ", view_of(file)});
      return false;
    }
  }
  exp::Keldar21(w, r, ipar[1], ikeldmod, ipar[3], dbunit, kUnitOutput, lu, flag);
  if (flag != 0) return false;
  return !to_file || close_output(lu);
}

bool export_results(plat::WorkArray& w, std::string_view name, const Ipar& ipar, std::int32_t lu) {
  std::int32_t flag = 0;
  const std::int32_t format = ipar[0];
  plat::IVec mstru = array_words(w, "MSTRU ", lu, flag);
  plat::IVec all_ts = array_words(w, "ALL_TS", lu, flag);
  plat::IVec ickeld = array_words(w, "ICKELD", lu, flag);
  if (flag != 0) return false;
  const std::int32_t nkeldar = rdb::GTSTRU(mstru, "nKeldar", lu, flag);
  const std::int32_t ndrstep = rdb::GTSTRU(mstru, "nDRStep", lu, flag);
  std::int32_t ncol = rdb::GTSTRU(mstru, "nCol   ", lu, flag);
  ncol = name_columns(w, ncol, nkeldar, lu, flag);
  if (flag != 0) return false;

  const std::int32_t length = txt::LASTNB(name);
  if (length <= 0) return false;
  const std::array<char, kNameLength> prefix = name_buffer(name, length);

  const plat::RVec table = all_ts.as<float>();
  switch (format) {
    case 1:
      exp::Keldar22(nkeldar, ndrstep, table, ickeld, ncol, view_of(prefix), kUnitOutput, lu, flag);
      break;
    case 2:
      exp::Keldar23(nkeldar, ndrstep, table, ickeld, ncol, view_of(prefix), kUnitOutput, lu, flag);
      break;
    case 3:
      exp::Keldar24(nkeldar, ndrstep, table, ickeld, ncol, view_of(prefix), kUnitOutput, lu, flag);
      break;
    default: break;
  }
  if (flag != 0) return false;
  return close_output(lu);
}

void list_options(std::int32_t lu) {
  constexpr std::int32_t kWidth = 80;
  constexpr std::array<std::string_view, 5> kOptions = {" Plot Unprocessd Time Series",
                                                        " Plot Frequency Distribution",
                                                        " Plot ????", " Plot ????", " Plot ????"};
  std::vector<std::int32_t> rows(kOptions.size() * kWidth, 0);
  const plat::IVec block = plat::IVec::of(rows);
  std::int32_t flag = 0;
  for (std::size_t k = 0; k < kOptions.size(); ++k) {
    std::array<char, kWidth> line;
    line.fill(' ');
    std::copy(kOptions[k].begin(), kOptions[k].end(), line.begin());
    rdb::CH2INT(std::string_view(line.data(), line.size()),
                block.sub(static_cast<std::int64_t>(k) * kWidth + 1, kWidth), kWidth, 1, lu, flag);
  }
  rdb::XWRI04_A(block, kWidth, static_cast<std::int32_t>(kOptions.size()), lu, flag);
}

}  // namespace

bool open_database_file(plat::WorkArray& w, std::string_view file, std::int32_t dbunit,
                        std::int32_t lu) {
  std::int32_t flag = 0;
  rdb::INIRAF("OLD", file, 1, dbunit, lu, lu, flag);
  if (flag < 0) return false;
  return declare_arrays(w, dbunit, lu);
}

bool declare_arrays(plat::WorkArray& w, std::int32_t dbunit, std::int32_t lu) {
  std::int32_t flag = 0;
  rdb::INIDMS(w, rdb::kArrayNames, 50, 8, dbunit, lu, flag);
  return flag == 0;
}

bool recall_database(plat::WorkArray& w, std::int32_t dbunit, std::int32_t lu,
                     DatabaseCounts& counts, std::int32_t& flag) {
  std::int32_t recall = 0;
  for (std::string_view instr : rdb::kOpeningRecalls) rdb::ARRECL(w, instr, 1, dbunit, lu, recall);
  if (recall != 0) return false;

  for (std::string_view required : {"MSTRU ", "MPKELD", "MKELD ", "ICKELD", "KELDAR"}) {
    rdb::ARGTIP(w, required, lu, recall);
  }
  if (recall != 0) return false;

  plat::IVec mstru = array_words(w, "MSTRU ", lu, recall);
  if (recall != 0) return false;
  const std::int32_t loadst = rdb::GTSTRU(mstru, "LOADST", lu, flag);
  counts.nkeldar = rdb::GTSTRU(mstru, "nKeldar", lu, flag);
  counts.ncol = rdb::GTSTRU(mstru, "nCol   ", lu, flag);
  rdb::PTSTRU(mstru, "LSTSTO", loadst, lu, flag);
  return true;
}

bool result_names(plat::WorkArray& w, DatabaseCounts& counts, std::int32_t lu, plat::IVec& ickeld,
                  std::int32_t& flag) {
  counts.ncol = name_columns(w, counts.ncol, counts.nkeldar, lu, flag);
  // Loading books and releases arrays, so the name table is looked up anew.
  ickeld = array_words(w, "ICKELD", lu, flag);
  if (flag != 0) return false;
  return names_fit(ickeld, counts.ncol, counts.nkeldar, lu);
}

std::string database_file(std::string_view prefix) {
  const std::array<char, kNameLength> file = database_buffer(prefix);
  return std::string(txt::trimmed(view_of(file)));
}

void KELDAR2(plat::WorkArray& w, std::string_view name, std::int32_t iop, const Ipar& ipar,
             std::int32_t dbunit, std::int32_t lu, std::int32_t& ierr) {
  // The log and the grid diagnostics are written without a name: no
  // output may be their files, and refused outputs are named in the log.
  plat::reserve_implicit_unit(kUnitLog);
  plat::reserve_implicit_unit(kUnitGrid);
  plat::set_log_unit(kUnitLog);
  bool ok = true;
  plat::begin_output_group();
  switch (iop) {
    case kOpOpen: ok = open_database(w, name, ipar, dbunit, lu); break;
    case kOpSetParameter: ok = set_parameter(w, name, ipar, lu); break;
    case kOpPrint: ok = print_time_history(w, name, ipar, dbunit, lu); break;
    case kOpExport: ok = export_results(w, name, ipar, lu); break;
    case kOpOptions: list_options(lu); break;
    default: break;
  }
  plat::end_output_group();
  if (!ok) {
    if (lu > 5) txt::error_banner(lu, "*** ERROR IN KELDAR2   ***");
    // After a failed write no output that looks complete is left.
    plat::remove_unfinished_outputs();
    ierr = -1;
  }
}

}  // namespace keldar::drv
