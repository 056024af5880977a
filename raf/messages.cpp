// The PERLOX message writer: one table of 80 status codes, the block of
// header, context and text lines, and the trailer chain.
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/env.h"
#include "platform/fmt.h"
#include "platform/said.h"
#include "platform/units.h"
#include "raf/raf_internal.h"
#include "text/text.h"

namespace keldar::raf {

namespace {

// Turns PERLOX status codes into message lines on the message unit and into the signed status that
// callers test. raise_status is the usual way in: it stores the code, lets RFMSG look up the text
// through RFMTXT, fill it through RFSUBS and write the block, then adds a trailer if the result is
// an error. The context line is taken from the shared state, so the current file, array and entry
// must be set before a message is raised. RFMSG also keeps the first failure of the current
// context until forget_failure clears it.
constexpr int kTextLength = 70;
// Lines are built at this length and squeezed before they are cut to kLineLength, so runs of
// padding blanks do not use up room that the text needs.
constexpr int kHeaderBuffer = 100;
constexpr int kLineLength = 79;

// The values index kSeverityWord and kMarker, whose element 0 is only a filler; a new severity
// needs an entry in both.
enum Severity { kInfo = 1, kWarning = 2, kError = 3, kFatal = 4 };

// The kind selects the context line RFMSG writes: 0 none, 1 file, 2 adds the array, 3 adds the
// address, 4 adds the element count. The text may hold <I> and <A>, which RFSUBS fills in.
struct MessageDef {
  std::int32_t code;
  std::int8_t severity;
  std::int8_t kind;
  const char* text;
};

// The defined messages; every other code of 1000..1079 is "NOT YET DEFINED"
// with the severity of its range (see undefined_severity).
constexpr MessageDef kMessages[] = {
    {1000, kInfo, 0, "PERLOX version 1.0 - Random Access File LIBrary"},
    {1001, kInfo, 1, "PERLOX file opened"},
    {1002, kInfo, 1, "PERLOX file initialized"},
    {1003, kInfo, 4, "Array read from file"},
    {1004, kInfo, 4, "Array written to file"},
    {1010, kWarning, 1, "File converted from PERLOX revision <A>"},
    {1011, kWarning, 1, "File converted from computer type <A>"},
    {1012, kWarning, 1, "No PERLOX file open with this number"},
    {1020, kError, 1, "File is not a PERLOX file"},
    {1021, kError, 1, "PERLOX file generated on another computer (<A>)"},
    {1022, kError, 1, "No PERLOX open/initialize routine called for this file"},
    {1023, kError, 1, "File is read locked"},
    {1024, kError, 1, "File is write locked"},
    {1025, kError, 4, "Array type mismatch"},
    {1026, kError, 4, "Array length mismatch (too few elements specified)"},
    {1027, kError, 4, "Array length mismatch (too many elements specified)"},
    {1028, kError, 1, "Too old PERLOX file (version <A>)"},
    {1029, kError, 1, "Too new PERLOX file (version <A>) - update program"},
    {1030, kError, 4, "Corrupt MFP: Negative file address"},
    {1031, kError, 4, "Corrupt MFP: Negative file address"},
    {1032, kError, 4, "Corrupt MFP: Unknown datatype no (<I>)"},
    {1033, kError, 4, "Corrupt MFP: Negative no of elements (<I>)"},
    {1034, kError, 1, "Cannot open file - Computer's error flag = <I>"},
    {1035, kError, 4, "Cannot write to file - Computer's error flag = <I>"},
    {1036, kError, 4, "Cannot read from file - Computer's error flag = <I>"},
    {1037, kError, 0, "File no already in use for another PERLOX file"},
    {1038, kError, 0, "Attempt to open more than <I> PERLOX files simultanously"},
    {1039, kError, 0, "Attempt to reinitialize the file without close and reopen"},
    {1040, kError, 0, "Illegal file status code (Not NEW, OLD or UNKNOWN)"},
    {1041, kError, 4, "Illegal file no in FFILE"},
    {1042, kError, 4, "Illegal operation code in FFILE"},
    {1043, kError, 4, "Negative file address in FFILE"},
    {1045, kError, 4, "Negative word count in FFILE"},
    {1046, kError, 0, "Attempt to define max no of arrays in file as zero or negative"},
    {1047, kError, 4, "Attempt to allocate an already allocated array"},
    {1048, kError, 4, "Attempt to read a non-allocated array"},
    {1049, kError, 0, "Illegal array numbers (or wrong order) specified for delete"},
    {1050, kFatal, 1, "Core copy of CHKEY corrupted (overwritten) during execution"},
    {1060, kError, 1, "Inconsistent CHKEY: MFPADR = <I> is illegal"},
    {1061, kError, 1, "Inconsistent CHKEY: MFPMAX = <I> is illegal"},
    {1062, kError, 1, "Inconsistent CHKEY: MFPCUR = <I> is illegal"},
    {1063, kError, 1, "Inconsistent CHKEY: MFPNXT = <I> is illegal"},
    {1064, kError, 0, "Inconsistent CHKEY: Decode error - Computer's error flag=<I>"},
    {1065, kError, 0, "Cannot open internal scratchfile - Computer's error flag=<I>"},
    {1066, kError, 0, "Cannot write internal scratchfile - Computer's error flag=<I>"},
    {1067, kError, 0, "Cannot read internal scratchfile - Computer's error flag=<I>"},
    {1069, kError, 4, "Attempt to access an array outside allocated MFP range"},
    {1070, kError, 1, "Cannot read files generated on <A>"},
    {1071, kError, 1, "Cannot generate files for <A>"},
};

// Expects a code of 1000..1079 that the table lacks: 1005 gives INFO, 1015 WARNING, 1044 ERROR and
// 1055 FATAL ERROR.
int undefined_severity(std::int32_t code) {
  if (code <= 1009) return kInfo;
  if (code <= 1019) return kWarning;
  if (code >= 1051 && code <= 1059) return kFatal;
  return kError;
}

constexpr std::string_view kSeverityWord[5] = {"", "INFO", "WARNING", "ERROR", "FATAL ERROR"};
constexpr std::string_view kMarker[5] = {"", "---", "===", "***", "!!!"};

// The message unit of a severity: none for INFO, the rafini unit otherwise.
int unit_for(int severity) {
  if (severity == kInfo) return 0;
  return state().msg_unit;
}

// Cuts as well as pads, so the result has exactly n characters whatever its length was.
void fit(std::string& s, std::size_t n) { s.resize(n, ' '); }

// The first failure since forget_failure, kept in the current context.
struct Remembered {
  Failure first;
};
// Returns a reference into the context, so RFMSG and forget_failure change the stored record
// itself. RFMSG takes a code of 0 to mean that nothing is stored yet.
Failure& remembered() { return plat::current_context().part<Remembered>().first; }

std::string padded(std::string_view t, std::size_t n) {
  std::string s(t.substr(0, n));
  fit(s, n);
  return s;
}

}  // namespace

// TEXT comes back kTextLength long on each path, with its placeholders still in place; the caller
// fills them with RFSUBS. A code outside the range is reported as an ERROR of kind 0.
void RFMTXT(std::int32_t CODE, std::string& TEXT, std::int32_t& SEVERITY, std::int32_t& KIND) {
  if (CODE < 1000 || CODE > 1079) {
    plat::format(TEXT, "'Error no',I10,' (No text defined for this error number)'", {CODE});
    fit(TEXT, kTextLength);
    SEVERITY = kError;
    KIND = 0;
    return;
  }
  for (const MessageDef& m : kMessages) {
    if (m.code == CODE) {
      TEXT = padded(m.text, kTextLength);
      SEVERITY = m.severity;
      KIND = m.kind;
      return;
    }
  }
  TEXT = padded("NOT YET DEFINED", kTextLength);
  SEVERITY = undefined_severity(CODE);
  KIND = 0;
}

// Fills the first <I> and then the first <A>, and does nothing for a placeholder that is absent.
// The text is brought back to kTextLength each time, so a long value pushes the tail off the end.
void RFSUBS(std::string& TEXT, std::int32_t IVAL, std::string_view ATEXT) {
  std::size_t at = TEXT.find("<I>");
  if (at != std::string::npos) {
    std::string value;
    if (IVAL == kUnknownValue) {
      value = " <UNKNOWN>";
    } else {
      plat::format(value, "I10", {IVAL});
    }
    // I10 right-justifies the number, so its leading blanks are dropped: 13 turns "MFPADR = <I> is
    // illegal" into "MFPADR = 13 is illegal".
    std::size_t first = value.find_first_not_of(' ');
    value = first == std::string::npos ? std::string() : value.substr(first);
    TEXT.replace(at, 3, value);
    fit(TEXT, kTextLength);
  }
  at = TEXT.find("<A>");
  if (at != std::string::npos) {
    TEXT.replace(at, 3, txt::trimmed(ATEXT));
    fit(TEXT, kTextLength);
  }
}

void RFSQZ(std::string& LINE) {
  // Every run of blanks becomes one blank; the length is kept by blanks at
  // the end (the effect of removing the second blank of the first pair
  // until only trailing blanks follow).
  const std::size_t n = LINE.size();
  // The line is rewritten in place, which works because out never passes i. "A  B   C" becomes "A
  // B C" followed by three blanks.
  std::size_t out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = LINE[i];
    if (c == ' ' && out > 0 && LINE[out - 1] == ' ') continue;
    LINE[out++] = c;
  }
  for (std::size_t i = out; i < n; ++i) LINE[i] = ' ';
}

// Mode 1 gives a 16-character stamp without separators, any other mode a 17-character one with a
// two-digit year. The hour field is wider than its two digits, which puts blanks before it: 9 h 7
// min 2 s ends the stamps as "  090702" and " 09:07:02".
void RFDATE(std::string& STAMP, int MODE) {
  const plat::DateTime t = plat::env().now();
  if (MODE == 1) {
    plat::format(STAMP, "I4.2,2I2.2,I4.2,2I2.2",
                 {t.year, t.month, t.day, t.hour, t.minute, t.second});
    fit(STAMP, 16);
  } else {
    plat::format(STAMP, "I2.2,'-',I2.2,'-',I2.2,I3.2,':',I2.2,':',I2.2",
                 {t.year % 100, t.month, t.day, t.hour, t.minute, t.second});
    fit(STAMP, 17);
  }
}

// Accepts a code of either sign and returns the outcome in the sign of IERR: positive for INFO and
// WARNING, negative for ERROR and FATAL ERROR. That sign is set even when no message unit is open
// and nothing is written.
void RFMSG(std::int32_t& IERR, std::string_view ROUTINE, std::int32_t IVAL, std::string_view TEXT) {
  // The absolute value is taken in 64 bits because that of INT32_MIN, 2147483648, does not fit in
  // 32. The positive form is capped at INT32_MAX below, while the negated one fits again.
  const std::int64_t code = std::llabs(static_cast<long long>(IERR));
  std::string text;
  std::int32_t severity = kError, kind = 0;
  if (code >= 1000 && code <= 1079) {
    RFMTXT(static_cast<std::int32_t>(code), text, severity, kind);
  } else {
    plat::format(text, "'Error no',I10,' (No text defined for this error number)'",
                 {static_cast<long long>(code)});
    fit(text, kTextLength);
  }
  const auto positive = static_cast<std::int32_t>(code > INT32_MAX ? INT32_MAX : code);
  IERR = positive;

  const int unit = unit_for(severity);
  if (severity != kInfo && unit > 0) {
    const State& s = state();
    std::string stamp;
    RFDATE(stamp, 2);
    std::string line;
    plat::format(line, "A,' PERLOX ',A,' - ',A,' - Routine ',A,':'",
                 {kMarker[severity], padded(kSeverityWord[severity], 11), stamp, ROUTINE});
    fit(line, kHeaderBuffer);
    RFSQZ(line);
    // The leading blank and at most 79 characters keep the line within 80 columns.
    plat::write(unit, "1X,A", {std::string_view(line).substr(0, kLineLength)});

    if (kind >= 1 && kind <= 4) {
      // With no current file the index is negative, so file number 0 is shown instead of reading a
      // slot.
      const std::int32_t file = s.current >= 0 ? s.slots[s.current].entry : 0;
      const long long c = code;
      switch (kind) {
        case 1:
          plat::format(line, "A,1X,'File ',I3,' / Msg_no ',I5,':'", {kMarker[severity], file, c});
          break;
        case 2:
          plat::format(line, "A,1X,'File ',I3,' / Array ',I8,' / Msg_no ',I5,':'",
                       {kMarker[severity], file, s.current_array, c});
          break;
        case 3:
          plat::format(line, "A,1X,'File ',I3,' / Array ',I8,' / Address ',I8,' / Msg_no=',I5,':'",
                       {kMarker[severity], file, s.current_array, s.current_entry.address, c});
          break;
        default:
          plat::format(line,
                       "A,1X,'File ',I3,' / Array ',I8,' / Address ',I8,' / Elements ',I8,"
                       "' / Msg_no ',I5,':'",
                       {kMarker[severity], file, s.current_array, s.current_entry.address,
                        s.current_entry.count, c});
          break;
      }
      fit(line, kHeaderBuffer);
      RFSQZ(line);
      plat::write(unit, "1X,A", {std::string_view(line).substr(0, kLineLength)});
    }

    // The placeholders are filled only after the header and context lines are out; the text line
    // itself is not squeezed or cut to kLineLength.
    RFSUBS(text, IVAL, TEXT);
    plat::write(unit, "1X,A,1X,A", {kMarker[severity], text});
  }

  if (severity == kError || severity == kFatal) {
    IERR = static_cast<std::int32_t>(-code < INT32_MIN ? INT32_MIN : -code);
    Failure& first = remembered();
    // Only the first failure is kept, since later ones are often raised by callers passing on the
    // same trouble. Its code is stored positive, unlike the IERR handed back.
    if (first.code == 0) {
      std::string filled = text;
      if (unit <= 0) RFSUBS(filled, IVAL, TEXT);  // written above otherwise
      filled.erase(filled.find_last_not_of(' ') + 1);
      first.code = positive;
      first.text = filled;
      first.routine = std::string(txt::trimmed(ROUTINE));
    }
  }
}

// Returns a copy, so a later forget_failure does not alter what the caller holds.
Failure first_failure() { return remembered(); }

// Call this before an operation whose own first failure is wanted; otherwise an earlier one stays
// in place and the new one is not recorded.
void forget_failure() { remembered() = Failure{}; }

// Each routine that passes an error up can add its own line, so the trailers trace the call chain
// from the inside out. Without a message unit nothing is written.
void RFTRLR(std::string_view ROUTINE) {
  const int unit = unit_for(kError);
  if (unit <= 0) return;
  plat::Framing frame;
  plat::write(unit, "/,' *** Error return from ',A", {ROUTINE});
}

void raise_status(std::int32_t CODE, std::string_view ROUTINE, std::int32_t& IERR,
                  std::int32_t IVAL, std::string_view TEXT) {
  // RFMSG takes the code from IERR, so it must be stored before the call.
  IERR = CODE;
  RFMSG(IERR, ROUTINE, IVAL, TEXT);
  // Only errors have turned negative by now: 1022 comes back as -1022 and gets a trailer, while
  // the warning 1012 stays 1012 and gets none.
  if (IERR < 0) RFTRLR(ROUTINE);
}

}  // namespace keldar::raf
