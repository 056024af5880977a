/*
 * Answers two questions about files in Fortran style: what state a unit or named file is in, and
 * which name and unit belong together. Callers pass blank-padded character fields and integers
 * that serve as input and output at once, so a unit can be turned into a name and a name into a
 * unit. Both routines ask the platform layer, reduce a path to its last component, and report
 * failure through IERR with the layer's status in IOS. IPRINT then decides which messages are
 * written, after all results are settled. The routines share no state between calls.
 */
#include "tsfile/inquiry.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "platform/fmt.h"
#include "platform/said.h"
#include "platform/units.h"
#include "text/text.h"

namespace keldar::tsf {
namespace {

constexpr std::int32_t kLastUsableUnit = 127;

// The view borrows the field's storage, so it shows later changes to the field and must not
// outlive it.
std::string_view view_of(std::span<const char> s) { return {s.data(), s.size()}; }

// Text longer than the field is cut, shorter text is padded with blanks. The text may be a view
// into the same field, as when a path is replaced by its own last part; the padding therefore has
// to follow the copy, or it could wipe characters not yet moved.
void fill(std::span<char> field, std::string_view text) {
  const std::size_t n = std::min(field.size(), text.size());
  std::copy_n(text.begin(), n, field.begin());
  std::fill(field.begin() + static_cast<std::ptrdiff_t>(n), field.end(), ' ');
}

bool blank(std::span<const char> s) { return txt::LASTNB(view_of(s)) == 0; }

// The file name part of a full name (everything after the last "/").
std::string_view base_of(std::string_view name) {
  // Trailing blanks have to go before the search, since the padding of the field would otherwise
  // count as part of the name. A name ending in "/" gives an empty result.
  name = txt::trimmed(name);
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The unit messages go to, or 0 for none (iprint 0, or no valid unit).
int message_unit(std::int32_t iprint) {
  // The sign is dropped in 64 bits because the lowest 32-bit value has no positive counterpart:
  // -2147483648 becomes 2147483648, which exceeds an int and yields 0, no messages.
  const std::int64_t u = iprint < 0 ? -static_cast<std::int64_t>(iprint) : iprint;
  return u > std::numeric_limits<int>::max() ? 0 : static_cast<int>(u);
}

// Inquiry by unit; units beyond the platform's range (up to 127) are valid
// numbers that can never be connected.
int inquire_by_unit(std::int32_t unit, plat::Inquiry& q) {
  // Clearing first means that the early return below hands back a default record, not the answer
  // of an earlier inquiry.
  q = plat::Inquiry{};
  if (unit > plat::kMaxUnit) return 0;
  return plat::inquire_unit(unit, q);
}

// Saturates instead of wrapping, so a huge record number stays huge and positive rather than
// turning negative and being taken for an invalid one.
std::int32_t clamp32(std::int64_t v) {
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

const char* access_word(const plat::Inquiry& q) {
  return q.access == plat::Access::Direct ? "DIRECT" : "SEQUENTIAL";
}
const char* form_word(const plat::Inquiry& q) {
  return q.form == plat::Form::Unformatted ? "UNFORMATTED" : "FORMATTED";
}

// The record length of a direct-access file as it was given to the open:
// in 4-byte words (the layer keeps its records in bytes).
std::int32_t record_length(const plat::Inquiry& q) { return q.recl / 4; }

// The name a connected unit or an existing file is known by: the full name
// when the layer gives one, else the name asked for.
std::string_view known_name(const plat::Inquiry& q, std::string_view asked) {
  return q.name.empty() ? txt::trimmed(asked) : std::string_view(q.name);
}

}  // namespace

// Shifts the part after the last "/" to the front and blanks the rest. In a field of 7 holding
// "/a/bc", last is 5 and the slash is found at p = 3, so n = 2 characters move and the field
// becomes "bc" with 5 blanks. Without a slash the field stays as it is; a slash in last position
// leaves it all blank.
void BASENM(std::span<char> text) {
  const std::int32_t last = txt::LASTNB(view_of(text));
  for (std::int32_t p = last; p >= 1; --p) {
    if (text[static_cast<std::size_t>(p - 1)] != '/') continue;
    const std::size_t from = static_cast<std::size_t>(p);
    const std::size_t n = static_cast<std::size_t>(last) - from;
    std::copy(text.begin() + static_cast<std::ptrdiff_t>(from),
              text.begin() + static_cast<std::ptrdiff_t>(from + n), text.begin());
    std::fill(text.begin() + static_cast<std::ptrdiff_t>(n), text.end(), ' ');
    return;
  }
}

// A unit from 1 to 127 decides alone: the name is then not looked up, even when the unit turns out
// not to be connected. Only a unit outside that range leads to the inquiry by name, and a blank
// name as well gives IERR = -1. CHFNAM and IUNIT keep their input values unless the inquiry finds
// something better.
void GETFIF(std::int32_t& iunit, std::span<char> chfnam, std::span<char> chacc,
            std::span<char> chform, bool& lexist, bool& lopen, std::int32_t& nxtrec,
            std::int32_t& irecl, std::int32_t iprint, std::int32_t& ios, std::int32_t& ierr) {
  fill(chacc, "");
  fill(chform, "");
  lexist = false;
  lopen = false;
  nxtrec = 0;
  irecl = 0;
  ios = 0;
  ierr = 0;

  plat::Inquiry q;
  if (iunit >= 1 && iunit <= kLastUsableUnit) {
    ios = inquire_by_unit(iunit, q);
    // Only a positive status counts as failure; zero and negative ones are reported to the caller
    // as 0.
    if (ios > 0) {
      ierr = -2;
    } else {
      ios = 0;
      lopen = q.opened;
      if (q.opened) {
        fill(chfnam, base_of(known_name(q, view_of(chfnam))));
        // A connected unit is taken as proof that its file exists. For an unconnected unit LEXIST
        // stays false, which says nothing about the file in CHFNAM.
        lexist = true;
        fill(chacc, access_word(q));
        fill(chform, form_word(q));
        if (q.access == plat::Access::Direct) {
          nxtrec = clamp32(q.next_rec);
          irecl = record_length(q);
        }
      }
    }
  } else if (!blank(chfnam)) {
    ios = plat::inquire_file(txt::trimmed(view_of(chfnam)), q);
    if (ios > 0) {
      ierr = -3;
    } else {
      ios = 0;
      lexist = q.exists;
      lopen = q.opened;
      // The name is shortened only after the inquiry, which needs the full path to find the file.
      if (q.exists) fill(chfnam, base_of(known_name(q, view_of(chfnam))));
      if (q.opened) {
        if (q.unit > 0) iunit = q.unit;
        fill(chacc, access_word(q));
        fill(chform, form_word(q));
        if (q.access == plat::Access::Direct) {
          nxtrec = clamp32(q.next_rec);
          irecl = record_length(q);
        }
      }
    }
  } else {
    ierr = -1;
  }
  // A negative record number becomes 1, the first record; 0 is kept and is also what sequential or
  // unopened files return.
  if (nxtrec < 0) nxtrec = 1;
  if (irecl < 0) irecl = 0;

  const int mu = message_unit(iprint);
  if (ierr != 0 && mu > 0) {
    {
      plat::Framing frame;
      plat::write(mu, "/,' ','*** ERROR RETURN FROM ROUTINE -GETFIF-',', IERR =',I4,' ***',/",
                  {ierr});
    }
    // No error path has changed CHFNAM, so the message shows the name as the caller gave it.
    const std::string_view name = view_of(chfnam);
    if (ierr == -1) {
      plat::write(mu,
                  "' ','    ILLEGAL INQUIRE TYPE SPECIFICATION:',/,' ','    UNIT NUMBER ... "
                  "IUNIT  =',I5,/,' ','    FILE NAME ..... CHFNAM = ',A",
                  {iunit, name});
    } else if (ierr == -2) {
      {
        plat::Framing frame;
        plat::write(mu, "' ','    ERROR RETURN FROM THE -INQUIRE BY UNIT-',' STATEMENT:'");
      }
      plat::write(mu,
                  "' ','    UNIT NUMBER ..... IUNIT  =',I5,/,' ','    FILE NAME ....... CHFNAM = ',"
                  "A,/,' ','    SYSTEM STATUS ... IOS    =',I5",
                  {iunit, name, ios});
    } else {
      {
        plat::Framing frame;
        plat::write(mu, "' ','    ERROR RETURN FROM THE -INQUIRE BY NAME-',' STATEMENT:'");
      }
      plat::write(mu,
                  "' ','    UNIT NUMBER ..... IUNIT  =',I5,/,' ','    FILE NAME ....... CHFNAM = ',"
                  "A,/,' ','    SYSTEM STATUS ... IOS    =',I5",
                  {iunit, name, ios});
    }
  }
  // Negative IPRINT asks for error messages only, on unit -IPRINT. A positive one adds this
  // listing, also after an error, when it shows the preset blanks and zeros.
  if (iprint > 0) {
    plat::write(iprint,
                "/,/,' ','    RETURN PARAMETERS FROM ROUTINE -GETFIF-',/,' ','    "
                "---------------------------------------',/,' ','    UNIT NUMBER ..... IUNIT  "
                "=',I6,/,' ','    FILE NAME ....... CHFNAM = ',A,/,' ','    ACCESS CODE ..... "
                "CHACC  = ',A,/,' ','    FORMAT CODE ..... CHFORM = ',A,/,' ','    EXIST FLAG "
                "...... LEXIST =',L6,/,' ','    OPENED FLAG ..... LOPEN  =',L6,/,' ','    NEXT "
                "RECORD ..... NXTREC =',I6,/,' ','    RECORD LENGTH ... IRECL  =',I6,/",
                {iunit, view_of(chfnam), view_of(chacc), view_of(chform), lexist, lopen, nxtrec,
                 irecl});
  }
}

// Unlike GETFIF, this falls back to the name when a valid unit is not connected. A valid unit
// without connection and with a blank name is no error: IERR is 0 and both arguments return
// unchanged.
void GETFNM(std::int32_t& iunit, std::span<char> chfnam, std::int32_t iprint, std::int32_t& ios,
            std::int32_t& ierr) {
  ios = 0;
  ierr = 0;
  const bool usable = iunit >= 1 && iunit <= kLastUsableUnit;
  bool connected = false;
  plat::Inquiry q;
  if (usable) {
    ios = inquire_by_unit(iunit, q);
    if (ios > 0) {
      ierr = -2;
    } else {
      ios = 0;
      connected = q.opened;
      if (connected) fill(chfnam, base_of(known_name(q, view_of(chfnam))));
    }
  }
  // A failed unit inquiry ends the search here, so that IERR = -2 and its IOS are not overwritten
  // by a lookup by name.
  if (ierr == 0 && !connected) {
    if (!blank(chfnam)) {
      ios = plat::inquire_file(txt::trimmed(view_of(chfnam)), q);
      if (ios > 0) {
        ierr = -3;
      } else {
        ios = 0;
        if (q.exists) fill(chfnam, base_of(known_name(q, view_of(chfnam))));
        // This can replace a valid but unconnected unit too: called with 30 and the name of a file
        // open on 12, the routine returns 12.
        if (q.opened && q.unit > 0) iunit = q.unit;
      }
    } else if (!usable) {
      ierr = -1;
    }
  }

  const int mu = message_unit(iprint);
  if (ierr != 0 && mu > 0) {
    {
      plat::Framing frame;
      plat::write(mu, "/,' ','*** ERROR RETURN FROM ROUTINE -GETFNM-',', IERR =',I4,' ***',/",
                  {ierr});
    }
    const std::string_view name = view_of(chfnam);
    if (ierr == -1) {
      plat::write(mu,
                  "' ','    ILLEGAL INQUIRE TYPE SPECIFICATION:',/,' ','    UNIT NUMBER ... "
                  "IUNIT  =',I5,/,' ','    FILE NAME ..... CHFNAM =',A",
                  {iunit, name});
    } else if (ierr == -2) {
      {
        plat::Framing frame;
        plat::write(mu, "' ','    ERROR RETURN FROM THE -INQUIRE BY UNIT-',' STATEMENT:'");
      }
      plat::write(mu,
                  "' ','    UNIT NUMBER ..... IUNIT  =',I5,/,' ','    FILE NAME ....... CHFNAM =',"
                  "A,/,' ','    SYSTEM STATUS ... IOS    =',I5",
                  {iunit, name, ios});
    } else {
      {
        plat::Framing frame;
        plat::write(mu, "' ','    ERROR RETURN FROM THE -INQUIRE BY NAME-',' STATEMENT:'");
      }
      plat::write(mu,
                  "' ','    UNIT NUMBER ..... IUNIT  =',I5,/,' ','    FILE NAME ....... CHFNAM =',"
                  "A,/,' ','    SYSTEM STATUS ... IOS    =',I5",
                  {iunit, name, ios});
    }
  }
  if (iprint > 0) {
    plat::write(iprint,
                "' ','    RETURN PARAMETERS FROM ROUTINE -GETFNM-',/,' ','    "
                "---------------------------------------',/,' ','    UNIT NUMBER ... IUNIT  "
                "=',I5,/,' ','    FILE NAME ..... CHFNAM =',A",
                {iunit, view_of(chfnam)});
  }
}

}  // namespace keldar::tsf
