/*
 * Writes a result table as two files that must stay in step, a binary series file and a text key
 * file. Keldar24 checks the counts against the tables, takes the prefix lock, opens both files,
 * then writes the header, the times, and one key line and one record per result. Its two lambdas
 * share the pointer `failed`, which holds back further output after the first error. write_series
 * and put_le32 settle the byte order, brimlo_name shapes the key lines, and every failure leaves
 * through error_exit.
 */
#include "export/brimlo.h"

#include "export/export_common.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "export/opnout.h"
#include "platform/fmt.h"
#include "platform/progress.h"
#include "platform/units.h"
#include "resultsdb/listing.h"
#include "text/banner.h"
#include "text/text.h"
#include "tsfile/tsfile.h"

namespace keldar::exp {

namespace {

void error_exit(int lu, std::int32_t& ierr) {
  txt::error_banner(lu, "*** ERROR IN Keldar24   ***");
  ierr = -1;
}

// Shifting puts the low byte first whatever the host's order: 1000 (0x3E8) is stored as E8 03 00
// 00.
void put_le32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Writes `n` reals of `v` as record `rec`, little endian, one transfer.
int write_series(int unit, std::int64_t rec, plat::RVec v, std::int32_t n,
                 std::vector<unsigned char>& scratch) {
  const std::size_t nbytes = static_cast<std::size_t>(n) * 4;
  // A little-endian host already holds the reals in file order, so they go out straight from the
  // table without a copy.
  if constexpr (std::endian::native == std::endian::little) {
    return plat::unit_write_rec(unit, rec, v.cbytes(1, n), nbytes);
  } else {
    scratch.resize(nbytes);
    for (std::int32_t i = 1; i <= n; ++i)
      put_le32(scratch.data() + 4 * (i - 1), std::bit_cast<std::uint32_t>(v(i)));
    return plat::unit_write_rec(unit, rec, scratch.data(), nbytes);
  }
}

}  // namespace

std::string brimlo_name(std::string_view name) {
  // LASTNB and FRSTNB count from 1. For "  ab c " they give 6 and 3, so four characters are taken
  // from offset 2 and the result is "ab_c". A blank name gives an empty text, but its key line is
  // still written.
  const std::int32_t last = txt::LASTNB(name);
  if (last == 0) return {};
  const std::int32_t first = txt::FRSTNB(name);
  std::string out(name.substr(static_cast<std::size_t>(first - 1),
                              static_cast<std::size_t>(last - first + 1)));
  for (char& ch : out) {
    if (ch == ' ') ch = '_';
  }
  return one_line(out);
}

// ierr is set only on failure and left alone on success, so the caller must clear it beforehand.
void Keldar24(std::int32_t nKeldar, std::int32_t nDRStep, plat::RVec all_ts, plat::IVec ickeld,
              std::int32_t nCol, std::string_view prefix, std::int32_t unit, std::int32_t lu,
              std::int32_t& ierr) {
  if (nDRStep > kBrimloMaxSteps) {
    plat::note_failure("the Brimlo export takes at most " + std::to_string(kBrimloMaxSteps) +
                       " steps; the database has " + std::to_string(nDRStep));
    return error_exit(lu, ierr);
  }
  if (nDRStep < 2) {
    plat::write(lu, "/,2X,'*** Brimlo export needs 2 steps or more:',I10", {nDRStep});
    return error_exit(lu, ierr);
  }
  // The product is formed in 64 bits so that large counts cannot wrap past the check. The 1 added
  // is the time column: 3 results of 1000 steps need 4000 reals.
  if (nKeldar < 0 || (static_cast<std::int64_t>(nKeldar) + 1) * nDRStep > all_ts.size()) {
    plat::write(lu, "/,2X,'*** nDRStep does not fit the result table:',I10", {nDRStep});
    return error_exit(lu, ierr);
  }
  // Without results no name row is read, so nCol is then not checked.
  if (nKeldar > 0 && (nCol < 1 || nCol > rdb::kListingWidth ||
                      static_cast<std::int64_t>(nKeldar) * nCol > ickeld.size())) {
    plat::write(lu, "/,2X,'*** Name length nCol not in 1..256 or table too short:',I10", {nCol});
    return error_exit(lu, ierr);
  }

  const std::string pre(nonblank_span(prefix));
  const std::string tsname = pre + std::string(kBrimloSeriesSuffix);
  const std::string keyname = pre + std::string(kBrimloKeySuffix);
  // The step limit keeps this in 32 bits (at most 400000 bytes); 2 steps give 8 bytes, just enough
  // for the two header integers.
  const std::int32_t recl = 4 * nDRStep;
  plat::PrefixLock lock;
  // Taken before the series file is emptied, so a run that finds the prefix locked stops without
  // clearing the other run's output.
  if (!lock_prefix(pre, tsname, lock)) return error_exit(lu, ierr);

  // An existing series file is emptied once it is open (a direct-access
  // open keeps old records, which would survive behind a shorter export),
  // and only when the open has found it is no file of this run.
  plat::unit_close(unit);
  plat::OpenSpec direct;
  direct.status = plat::FileStatus::Unknown;
  direct.access = plat::Access::Direct;
  direct.form = plat::Form::Unformatted;
  direct.recl = recl;
  // A failed or refused open ends the export with the banner alone; its
  // reason is the operation's note.
  int rc = plat::unit_open(unit, tsname, direct);
  if (rc == 0) rc = plat::unit_empty(unit);
  if (rc != 0) return error_exit(lu, ierr);
  std::int32_t lerr = 0;
  OPNOUT(keyname, plat::kUnitContents, 0, lerr);
  if (lerr != 0) return error_exit(lu, ierr);

  std::vector<unsigned char> scratch(static_cast<std::size_t>(recl), 0);
  put_le32(scratch.data(), static_cast<std::uint32_t>(nDRStep));
  // This equals the number of the last record: 3 results give 5, with the results in records 3 to
  // 5.
  put_le32(scratch.data() + 4, static_cast<std::uint32_t>(nKeldar + 2));
  // A failed key-file line or series record ends the export; `failed`
  // names the file it was meant for.
  const std::string* failed = nullptr;
  auto key_line = [&](std::string_view layout, std::string_view text) {
    if (failed == nullptr && plat::write(plat::kUnitContents, layout, {text}) != 0)
      failed = &keyname;
  };
  auto record = [&](std::int64_t rec, plat::RVec v) {
    if (failed == nullptr && write_series(unit, rec, v, nDRStep, scratch) != 0) failed = &tsname;
  };
  key_line("A4", kBrimloFirstKeyLine);
  // The header must go out before the first call of `record`, because on a big-endian host
  // write_series reuses `scratch`.
  if (failed == nullptr && plat::unit_write_rec(unit, 1, scratch.data(), scratch.size()) != 0)
    failed = &tsname;
  record(2, all_ts.sub(1, nDRStep));
  plat::Progress progress("Exporting results", nKeldar);
  for (std::int32_t k = 1; failed == nullptr && k <= nKeldar; ++k) {
    progress.update(k);
    std::array<char, rdb::kListingWidth> text;
    rdb::INT2CH(text, ickeld.sub(static_cast<std::int64_t>(k - 1) * nCol + 1, nCol), nCol, lu,
                lerr);
    if (lerr != 0) return error_exit(lu, ierr);
    key_line("1X,A", brimlo_name(std::string_view(text.data(), text.size())));
    record(static_cast<std::int64_t>(k) + 2,
           all_ts.sub(static_cast<std::int64_t>(k) * nDRStep + 1, nDRStep));
  }
  if (failed != nullptr) {
    plat::write(lu, "/,2X,'*** Write error on file: ',A", {*failed});
    return error_exit(lu, ierr);
  }
  tsf::CLSTSF(unit, 1, lu, lerr);
  if (lerr != 0) return error_exit(lu, ierr);
  // The end line is written only once CLSTSF has reported success, so a run that failed earlier
  // never adds it.
  rc = plat::write(plat::kUnitContents, "A3", {kBrimloLastKeyLine});
  if (rc == 0) rc = plat::unit_close(plat::kUnitContents);
  if (rc != 0) {
    plat::write(lu, "/,2X,'*** Write error on file: ',A", {keyname});
    return error_exit(lu, ierr);
  }
}

}  // namespace keldar::exp
