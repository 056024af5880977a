#include "dms/opnfil.h"

#include <cstdint>
#include <limits>
#include <string>

#include "platform/env.h"
#include "platform/fmt.h"
#include "platform/units.h"
#include "text/text.h"

namespace keldar::dms {
namespace {

std::int32_t negated_abs(int code) {
  if (code == std::numeric_limits<int>::min()) return std::numeric_limits<std::int32_t>::min() + 1;
  return code < 0 ? code : -code;
}

void open_error_header(std::int32_t lpu, std::int32_t lu) {
  plat::write(lpu, "/,/,/,' *** ERROR DURING OPENING OF FILE UNIT',I5", {lu});
}

// Standard error stands for print unit 0 (it has no unit of its own).
void write_line_to(std::int32_t lpu, std::string_view layout,
                   std::initializer_list<plat::Arg> items) {
  if (lpu > 0) {
    plat::write(lpu, layout, items);
    return;
  }
  std::string text;
  plat::format(text, layout, items);
  text.push_back('\n');
  plat::env().write_stderr(text.data(), text.size());
}

}  // namespace

void OPNFIL(std::string_view fname, std::int32_t lu, std::int32_t istat, std::int32_t iacc,
            std::int32_t iform, std::int32_t iblank, std::int32_t lrec, std::int32_t iprint,
            std::int32_t lpu, std::int32_t& ierr) {
  ierr = 0;
  if (lu < 1 || lu > plat::kMaxUnit) {
    if (lpu > 0) {
      open_error_header(lpu, lu);
      plat::write(lpu, "5X,'ILLEGAL FILE UNIT'");
    }
    ierr = kErrOpenUnit;
    return;
  }

  plat::OpenSpec how;
  const char* status_word = "UNKNOWN";
  how.status = plat::FileStatus::Unknown;
  if (istat == 2) {
    status_word = "OLD    ";
    how.status = plat::FileStatus::Old;
  } else if (istat == 3) {
    status_word = "NEW    ";
    how.status = plat::FileStatus::New;
  } else if (istat == 4) {
    status_word = "SCRATCH";
    how.status = plat::FileStatus::Scratch;
  }

  const bool direct = iacc == 20 || iacc == 30;
  bool formatted = !direct;
  if (iform == 1) formatted = true;
  if (iform == 2) formatted = false;

  // The listed length is in words for unformatted files and in characters
  // for formatted ones; in bytes a record holds 4 bytes per word.
  std::int32_t listed_length = 0;
  if (iacc == 20) {
    if (lrec <= 0 || lrec > std::numeric_limits<std::int32_t>::max() / 4) {
      if (lpu > 0) {
        open_error_header(lpu, lu);
        plat::write(lpu, "5X,'ILLEGAL RECORD LENGTH =',I5", {lrec});
      }
      ierr = kErrOpenRecl;
      return;
    }
    listed_length = formatted ? 4 * lrec : lrec;
    how.recl = 4 * lrec;
  } else if (iacc == 30) {
    listed_length = 128;
    how.recl = formatted ? 128 : 4 * 128;
  }
  how.access = direct ? plat::Access::Direct : plat::Access::Sequential;
  // A formatted direct-access record is a fixed number of characters: the
  // file layer keeps it as a record of that many bytes.
  how.form = formatted && !direct ? plat::Form::Formatted : plat::Form::Unformatted;
  const bool blank_zero = formatted && iblank == 1;

  const bool scratch = how.status == plat::FileStatus::Scratch;
  const std::string_view name = scratch ? std::string_view() : txt::trimmed(fname);
  const int rc = plat::unit_open(lu, name, how);
  if (rc != 0) {
    if (plat::unit_is_open(lu)) plat::unit_close(lu);
    if (lpu > 0) {
      open_error_header(lpu, lu);
      plat::write(lpu, "5X,'ERROR CODE =',I5,'  (SYSTEM PARAMETER)'", {rc});
    }
    ierr = negated_abs(rc);
    return;
  }

  if (iprint > 0 && lpu > 0) {
    if (scratch) {
      plat::write(lpu, "/,/,/,5X,'A SCRATCH FILE IS OPENED ON UNIT NO.',I4", {lu});
    } else {
      plat::write(lpu, "/,/,/,5X,'FILE  ',A,/,5X,'IS OPENED ON UNIT NO.',I4", {fname, lu});
    }
    plat::write(lpu,
                "5X,'FILE CHARACTERISTICS :',/,10X,'STATUS =',A7,/,10X,'ACCESS =',A10,/,"
                "10X,'FORM   =',A11,/,10X,'LENGTH =',I5,' WORDS/BYTES PER RECORD (SECTOR)'",
                {status_word, direct ? "DIRECT    " : "SEQUENTIAL",
                 formatted ? "FORMATTED  " : "UNFORMATTED", listed_length});
    if (formatted) plat::write(lpu, "10X,'BLANK  =',A4", {blank_zero ? "ZERO" : "NULL"});
  }
}

void CLSFIL(std::int32_t lu, std::int32_t idisp, std::int32_t iprint, std::int32_t lpu,
            std::int32_t& ierr) {
  ierr = 0;
  // Without a disposition a scratch file is deleted (the file layer always
  // removes scratch files) and any other file is kept.
  const plat::Disposition disp = idisp == 2 ? plat::Disposition::Delete : plat::Disposition::Keep;
  // A unit number above the platform's range can have no file connected:
  // closing it succeeds like closing any other unconnected unit.
  const int rc = lu > plat::kMaxUnit ? 0 : plat::unit_close(lu, disp);
  if (rc != 0) {
    if (lpu > 0) {
      plat::write(lpu,
                  "/,/,/,' *** ERROR DURING CLOSING OF FILE UNIT',I5,/,5X,'ERROR CODE =',I5,"
                  "'  (SYSTEM PARAMETER)'",
                  {lu, rc});
    }
    ierr = negated_abs(rc);
    return;
  }
  if (iprint > 0 && lpu >= 0) {
    write_line_to(lpu, "/,/,/,5X,'FILE CONNECTED TO UNIT NO.',I5,'  IS CLOSED'", {lu});
  }
}

}  // namespace keldar::dms
