/*
 * Keeps numbered series, each with several versions, in a file of fixed-length records, and
 * creates, opens, looks up, writes and closes such files. One Library per context holds the
 * header, the directory and one version block in memory, tagged with the unit and series they
 * belong to. TSFKEY brings that state in line with a requested unit and series, and WTS builds on
 * it, writing data first and then the block and the header that describe it. After a failed load
 * or write the unit tag is dropped, so that the next lookup reads the file again. Addresses and
 * sizes read from a file are checked before they are followed.
 */
#include "tsfile/tsfile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "dms/opnfil.h"
#include "dms/recfile.h"
#include "platform/context.h"
#include "platform/fmt.h"
#include "platform/units.h"
#include "text/text.h"
#include "tsfile/inquiry.h"

namespace keldar::tsf {
namespace {

// Addresses are stored in 32-bit words but computed in 64 bits, so that a sum can be compared with
// this limit before it is narrowed.
constexpr std::int64_t kMaxAddress = std::numeric_limits<std::int32_t>::max();
constexpr std::size_t kNameLength = 64;
constexpr std::size_t kOpenNameLength = 80;

// Status of a corrupt or foreign file (also "not a TS-file" in WTS).
constexpr std::int32_t kNotTsFile = -1;

// Packs four characters into a word without changing their bytes, so version words can be compared
// as integers.
std::int32_t text_word(const char* four) {
  std::int32_t w;
  std::memcpy(&w, four, 4);
  return w;
}

// The memory image of one file. The header and directory belong to unit, the block to series
// within that unit; -1 in either tag means that nothing loaded may be relied on, and whoever
// changes the arrays must keep the tags in step.
struct Library {
  std::int32_t unit = -1;
  std::int32_t series = -1;
  std::array<char, kNameLength> name{};
  std::int32_t version[2] = {0, 0};
  std::vector<std::int32_t> header = std::vector<std::int32_t>(kHeaderWords, 0);
  std::vector<std::int32_t> directory = std::vector<std::int32_t>(kDirectoryWords, 0);
  std::vector<std::int32_t> block = std::vector<std::int32_t>(kVersionBlockWords, 0);

  plat::IVec header_view() { return plat::IVec::of(header); }
  plat::IVec directory_view() { return plat::IVec::of(directory); }
  plat::IVec block_view() { return plat::IVec::of(block); }
  // Header word k (1-based), as the layout table numbers them.
  std::int32_t& h(int k) { return header[static_cast<std::size_t>(k - 1)]; }
  // Directory word of series s (1-based): the record of its version block, or 0 when it has none.
  // The index is not checked, so s must already be in 1..kMaxSeries.
  std::int32_t& dir(int s) { return directory[static_cast<std::size_t>(s - 1)]; }
  // Word 1 of an entry is the address of the data area, 0 for an absent version; words 2 to 5 are
  // its part sizes. Both arguments are 1-based: entry(2, 3) is element kEntryWords + 2 of the
  // block. Neither is checked here.
  std::int32_t& entry(int v, int word) {
    return block[static_cast<std::size_t>((v - 1) * kEntryWords + word - 1)];
  }
  std::string_view name_text() const { return {name.data(), name.size()}; }
  // Cuts the text to the field and pads with blanks, so nothing of a longer earlier name stays
  // behind.
  void set_name(std::string_view text) {
    const std::size_t n = std::min(text.size(), name.size());
    std::fill(name.begin(), name.end(), ' ');
    std::copy_n(text.begin(), n, name.begin());
  }
};

// Brings the state to "no file loaded". The version words are rebuilt here as well, because TSFINI
// stores them in new headers and TSFVER compares files against them.
void reset(Library& L) {
  L.set_name(" <unknown> ");
  std::string words;
  plat::format(words, "2A4", {kVersionWords[0], kVersionWords[1]});
  // Guarantees the 8 characters that the two text_word calls read.
  words.resize(8, ' ');
  L.version[0] = text_word(words.data());
  L.version[1] = text_word(words.data() + 4);
  L.unit = -1;
  L.series = -1;
  std::fill(L.header.begin(), L.header.end(), 0);
  std::fill(L.directory.begin(), L.directory.end(), 0);
  std::fill(L.block.begin(), L.block.end(), 0);
  L.h(kHeaderNextFree) = 1;
}

// The library of the current context, which starts out as after a reset.
struct ContextLibrary {
  ContextLibrary() { reset(library); }
  Library library;
};
// The state follows the current context, so the functions here fetch it on entry and do not keep a
// reference between calls.
Library& lib() { return plat::current_context().part<ContextLibrary>().library; }

// Zero and negative sizes need no record; other sizes are rounded up. With 128-word records, 300
// words give (300 + 127) / 128 = 3.
std::int64_t records_for_words(std::int64_t nw) {
  return nw <= 0 ? 0 : (nw + dms::kRecordWords - 1) / dms::kRecordWords;
}

// Records of a data area with the part sizes w2..w5 (w1 is always empty).
std::int64_t area_records(std::int64_t w2, std::int64_t w3, std::int64_t w4, std::int64_t w5) {
  // Each part begins on a new record, so the parts are rounded one by one; rounding their sum
  // could come out too small.
  return records_for_words(w2) + records_for_words(w3) + records_for_words(w4) +
         records_for_words(w5);
}

// Packs date and time into decimal digits. The year keeps its last two digits, and leading zeros
// vanish: 9:05:30 becomes 90530.
void today(std::int32_t& yymmdd, std::int32_t& hhmmss) {
  std::int32_t y, mo, d, h, mi, s;
  txt::DATTIM(y, mo, d, h, mi, s);
  yymmdd = (y % 100) * 10000 + mo * 100 + d;
  hhmmss = h * 10000 + mi * 100 + s;
}

// The layout must take the label, the file name and the unit in this order, as the three texts
// below do. The label tells which transfer failed; RECERR then gets the address and the code.
void transfer_message(std::string_view layout, std::int32_t label, std::int32_t unit,
                      std::int32_t iadr, std::int32_t code, std::int32_t lpu) {
  if (lpu <= 0) return;
  plat::write(lpu, layout, {label, lib().name_text(), unit});
  dms::RECERR(unit, iadr, lpu, code);
}

constexpr std::string_view kTsfkeyTransfer =
    "/,' *** ERROR *** GLIMTRA.LIBRARY routine: -TSFKEY-',/,' Error return from KYB-DMS "
    "routine......: -GETREC-','  at label',I4,/,' File name: ',A,/,' File unit:',I4,/";
constexpr std::string_view kWtsTransfer =
    "/,' *** ERROR *** GLIMTRA.LIBRARY routine: -WTS-',/,' Error return from KYB-DMS "
    "routine......: -PUTREC-/','-GETREC-  at label',I4,/,' File name: ',A,/,' File "
    "unit:',I4,/";
constexpr std::string_view kTsfiniTransfer =
    "/,' *** ERROR *** GLIMTRA.LIBRARY routine: -TSFINI-','(/-INITSF-)',/,' Error return "
    "from KYB-DMS routine......: -PUTREC-','  at label',I4,/,' File name: ',A,/,' File "
    "unit:',I4,/";

// 10 x a transfer code, kept inside 32 bits.
std::int32_t times_ten(std::int32_t code) {
  // The product is formed in 64 bits: -214748365 would give -2147483650 and is held at
  // -2147483648. A negative code ends at -10 or below, so it cannot be mistaken for kNotTsFile or
  // the small argument codes of WTS.
  const std::int64_t v = 10 * static_cast<std::int64_t>(code);
  return v < std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::min()
                                                      : static_cast<std::int32_t>(v);
}

// The header and directory in memory describe a file whose blocks lie in
// records 2 .. h25-1. A block of n records at a is usable when it lies in
// that range and overlaps neither the header nor the directory.
bool block_fits(std::int64_t a, std::int64_t n) {
  // Depends on header words 25 and on the directory address already being loaded and checked by
  // load_file, or set by TSFINI. The arithmetic is in 64 bits, so addresses close to the 32-bit
  // limit do not wrap.
  Library& L = lib();
  const std::int64_t next_free = L.h(kHeaderNextFree);
  const std::int64_t dir_first = L.h(kHeaderDirectory);
  const std::int64_t dir_last = dir_first + kDirectoryRecords - 1;
  // An empty block occupies nothing, so it may also sit exactly at the next free record.
  if (n <= 0) return a >= 2 && a <= next_free;
  const std::int64_t last = a + n - 1;
  if (a < 2 || last >= next_free) return false;
  return last < dir_first || a > dir_last;
}

// The version block just read: every present entry must name a data area
// with sane sizes that lies inside the file and clear of the header, the
// directory and the version block itself.
bool block_entries_sane(std::int64_t block_address) {
  Library& L = lib();
  for (int v = 1; v <= kMaxVersions; ++v) {
    const std::int64_t a = L.entry(v, 1);
    if (a == 0) continue;
    const std::int64_t w2 = L.entry(v, 2), w3 = L.entry(v, 3), w4 = L.entry(v, 4),
                       w5 = L.entry(v, 5);
    // Must come before area_records, which would count a negative size as 0 records and let it
    // through.
    if (w2 < 0 || w3 < 0 || w4 < 0 || w5 < 0) return false;
    const std::int64_t n = area_records(w2, w3, w4, w5);
    if (!block_fits(a, n)) return false;
    // Two ranges share a record when each starts no later than the other ends. An area of no
    // records cannot collide and is left out.
    if (n > 0 && a <= block_address + kVersionBlockRecords - 1 && a + n - 1 >= block_address)
      return false;
  }
  return true;
}

// The not-initialised path of TSFKEY: the one-word read at label 920 and
// the message. A failed read gives the transfer status; a successful one
// still reports the file as not a TS-file.
std::int32_t not_initialised(std::int32_t unit, std::int32_t lpu) {
  Library& L = lib();
  std::vector<std::int32_t> one(1, 0);
  std::int32_t iadr = 1, e = 0;
  dms::GETREC(unit, iadr, plat::IVec::of(one), 1, e);
  if (lpu > 0) {
    plat::write(lpu,
                "/,' *** ERROR *** GLIMTRA.LIBRARY routine: -TSFKEY-',/,' The current file is "
                "probably not initialized as a',' GLIMTRA.TSFile',/,' File name: ',A,/,' File "
                "unit:',I5,/",
                {L.name_text(), unit});
  }
  // The message above is printed in both cases; a failed read adds the transfer message and
  // returns ten times the code.
  if (e != 0) {
    transfer_message(kTsfkeyTransfer, 920, unit, iadr, e, lpu);
    return times_ten(e);
  }
  return kNotTsFile;
}

// Reads and checks the header and directory of `unit`; 0 or a status.
std::int32_t load_file(std::int32_t unit, std::int32_t lpu) {
  // Fills the Library step by step, so after a nonzero status it may hold parts of a foreign file.
  // The caller has to drop the unit tag in that case, as TSFKEY does.
  Library& L = lib();
  std::vector<std::int32_t> one(1, 0);
  std::int32_t iadr = 1, e = 0;
  // A one-word read comes first, so a file that cannot even give that is reported as not
  // initialised and not as a failed header transfer.
  dms::GETREC(unit, iadr, plat::IVec::of(one), 1, e);
  if (e != 0) return not_initialised(unit, lpu);

  iadr = 1;
  dms::GETREC(unit, iadr, L.header_view(), kHeaderWords, e);
  if (e != 0) {
    transfer_message(kTsfkeyTransfer, 11, unit, iadr, e, lpu);
    return times_ten(e);
  }
  // The version is compared before any address in the header is used, since the words of a foreign
  // file mean something else.
  if (L.h(kHeaderVersion) != L.version[0] || L.h(kHeaderVersion + 1) != L.version[1]) {
    std::int32_t st = 0;
    TSFVER(unit, lpu, st);
    return st;
  }
  if (L.h(kHeaderDirectory) == 0) return not_initialised(unit, lpu);
  // Addresses from the file: the directory must lie behind the header and
  // the next free record behind the directory, all within 32-bit addresses.
  const std::int64_t dir_first = L.h(kHeaderDirectory), next_free = L.h(kHeaderNextFree);
  // block_fits later relies on this order of header, directory and next free record. Staying below
  // kMaxAddress also keeps the next free record representable in its 32-bit word.
  if (dir_first < 2 || next_free < dir_first + kDirectoryRecords || next_free < 2 ||
      next_free >= kMaxAddress)
    return not_initialised(unit, lpu);

  iadr = L.h(kHeaderDirectory);
  dms::GETREC(unit, iadr, L.directory_view(), kDirectoryWords, e);
  if (e != 0) {
    transfer_message(kTsfkeyTransfer, 12, unit, iadr, e, lpu);
    return times_ten(e);
  }
  // The block still holds the entries of the file loaded before, so it is cleared.
  L.block.assign(L.block.size(), 0);
  return 0;
}

}  // namespace

void TSFRST() { reset(lib()); }

void ERRFLG(std::int32_t lpu, std::int32_t value) {
  if (lpu <= 0) return;
  plat::write(lpu, "/,' *** Computer error flag =',I5", {value});
}

// Opens the file, then asks the system for its properties, which also replaces the name by the one
// without its directory. The reset leaves the unit tag at -1, so the first TSFKEY reads the
// header; nothing is read from the file here. On success fname receives the short name, on failure
// it is left as it was.
void OPNTSF(std::int32_t unit, std::span<char> fname, std::int32_t status, std::int32_t lpu,
            std::int32_t& ierr) {
  ierr = 0;
  TSFRST();
  Library& L = lib();
  // The name field is 80 characters; a longer name is kept whole rather
  // than opening a file of a cut name.
  const std::string_view given(fname.data(), fname.size());
  const std::size_t used = std::max<std::size_t>(kOpenNameLength, txt::LASTNB(given));
  std::string name(used, ' ');
  std::copy_n(given.begin(), std::min(given.size(), used), name.begin());

  // The lowest 32-bit value has no positive counterpart, so it is mapped to 0 before the sign is
  // turned. A negative lpu silences the messages written here, while OPNFIL and GETFIF still get
  // its absolute value as their message unit.
  const std::int32_t msg_unit =
      lpu == std::numeric_limits<std::int32_t>::min() ? 0 : (lpu < 0 ? -lpu : lpu);
  std::int32_t open_err = 0;
  dms::OPNFIL(name, unit, status, 30, 0, 0, 0, 0, msg_unit, open_err);

  std::int32_t iunit = unit, nxtrec = 0, irecl = 0, ios = 0, inq_err = 0;
  bool lexist = false, lopen = false;
  std::array<char, 32> acc{}, form{};
  // The negative print argument asks for error messages without the report of the returned
  // parameters.
  GETFIF(iunit, std::span<char>(name.data(), name.size()), acc, form, lexist, lopen, nxtrec, irecl,
         -msg_unit, ios, inq_err);

  const auto open_message = [&](std::int32_t value) {
    if (lpu <= 0) return;
    plat::write(lpu,
                "/,' *** ERROR *** GLIMTRA.LIBRARY routine: -OPNTSF-',/,' File "
                "name..........:',A,/,' Logical file unit..:',I5,/,' Error flag value...:',I5",
                {std::string_view(name), unit, value});
  };
  const auto inquiry_failure = [&]() {
    // An illegal inquiry has no useful system status, so it gets a code of its own; otherwise the
    // status is returned with its sign turned.
    const std::int32_t value = inq_err == -1 ? kErrInquiry : -ios;
    open_message(value);
    if (ios != 0) ERRFLG(lpu, ios);
    if (lpu > 0) plat::write(lpu, "/");
    return value;
  };

  if (open_err == 0 && inq_err == 0) {
    const std::string_view known = txt::trimmed(name);
    // A name that does not fit is not cut: the caller's field then keeps what it held.
    if (known.size() <= fname.size()) {
      std::fill(fname.begin(), fname.end(), ' ');
      std::copy(known.begin(), known.end(), fname.begin());
    }
    L.set_name(std::string_view(name).substr(0, std::min(name.size(), kNameLength)));
    return;
  }
  // The error of the open wins over that of the inquiry: a failed inquiry is still printed, unless
  // it was an illegal one, but ierr reports the open.
  if (open_err != 0) {
    if (inq_err != 0 && inq_err != -1) inquiry_failure();
    ierr = open_err;
    open_message(open_err);
    // A system status lies above OPNFIL's own codes -901 and -902.
    if (open_err > dms::kErrOpenUnit) ERRFLG(lpu, -open_err);
    if (lpu > 0) plat::write(lpu, "/");
    return;
  }
  ierr = inquiry_failure();
}

// Lays out an empty file: header in record 1, then the directory, then the optional text. The
// image in memory is tagged with the unit, so a following TSFKEY works from it without reading.
// The reset also puts the placeholder back in place of the file name.
void TSFINI(std::int32_t unit, std::int32_t ntxt, plat::IVec text, std::int32_t lpu,
            std::int32_t& ierr) {
  ierr = 0;
  TSFRST();
  Library& L = lib();
  // The header is complete before the first transfer, so the state in
  // memory describes the intended file even when a transfer fails.
  const std::int32_t text_address = kFirstBlockAddress;
  L.h(kHeaderDirectory) = dms::RECADV(1, kHeaderWords);
  L.h(kHeaderVersion) = L.version[0];
  L.h(kHeaderVersion + 1) = L.version[1];
  today(L.h(kHeaderCreated), L.h(kHeaderCreated + 1));
  if (ntxt > 0) {
    L.h(kHeaderText) = text_address;
    L.h(kHeaderText + 1) = ntxt;
  }
  // The first version block will go right behind the text.
  L.h(kHeaderNextFree) = dms::RECADV(text_address, ntxt);
  L.unit = unit;

  std::int32_t label = 10, e = 0;
  // The text is written at the address the directory transfer leaves in iadr, so
  // kFirstBlockAddress must be the record right behind the directory.
  std::int32_t iadr = L.h(kHeaderDirectory);
  dms::PUTREC(unit, iadr, L.directory_view(), kDirectoryWords, e);
  if (e == 0 && ntxt > 0) {
    label = 20;
    dms::PUTREC(unit, iadr, text, ntxt, e);
  }
  if (e == 0) {
    label = 30;
    // The header goes last, back at record 1, so a failure in the directory or the text leaves
    // that record unwritten by this call.
    iadr = 1;
    dms::PUTREC(unit, iadr, L.header_view(), kHeaderWords, e);
  }
  if (e != 0) {
    ierr = e;
    transfer_message(kTsfiniTransfer, label, unit, iadr, e, lpu);
  }
}

// Compares the header already in memory and reads nothing; unit is used just for the messages. A
// wrong first word gives -1, not a TS-file; a right first word with a wrong second one gives -2, a
// version conflict.
void TSFVER(std::int32_t unit, std::int32_t lpu, std::int32_t& ierr) {
  ierr = 0;
  Library& L = lib();
  if (L.h(kHeaderVersion) != L.version[0]) {
    ierr = -1;
    if (lpu > 0) {
      plat::write(lpu,
                  "/,' *** ERROR *** GLIMTRA.LIBRARY routine: -TSFVER-',/,' The current file is "
                  "not initialized as a',' GLIMTRA.TSFile',/,' File name: ',A,/,' File "
                  "unit:',I5,/",
                  {L.name_text(), unit});
    }
  } else if (L.h(kHeaderVersion + 1) != L.version[1]) {
    ierr = -2;
    if (lpu > 0) {
      char words[16];
      // The words hold characters, so their bytes are copied out for the 2A4 fields: two words
      // from the file, then two of the library.
      std::memcpy(words, &L.h(kHeaderVersion), 4);
      std::memcpy(words + 4, &L.h(kHeaderVersion + 1), 4);
      std::memcpy(words + 8, &L.version[0], 4);
      std::memcpy(words + 12, &L.version[1], 4);
      plat::write(lpu,
                  "/,' *** ERROR *** GLIMTRA.LIBRARY routine: -TSFVER-',/,' File version "
                  "conflict',/,' File name: ',A,/,' File unit:',I5,/,' File created as "
                  "version:',2A4,/,' Current file version is:',2A4,/",
                  {L.name_text(), unit, std::string_view(words, 4), std::string_view(words + 4, 4),
                   std::string_view(words + 8, 4), std::string_view(words + 12, 4)});
    }
  }
}

// Makes the given unit and series the loaded ones. Header and directory are read when the unit
// changes. The status is 0 or 1, or negative when the file cannot be used; in those cases the tags
// are dropped and later calls start over.
void TSFKEY(std::int32_t unit, std::int32_t series, std::int32_t lpu, std::int32_t& status) {
  status = 0;
  Library& L = lib();
  if (unit != L.unit) {
    L.unit = unit;
    L.series = -1;
    L.set_name(" <unknown > ");
    // GETFNM may change its unit argument, so it gets a copy.
    std::int32_t iunit = unit, ios = 0, e = 0;
    GETFNM(iunit, std::span<char>(L.name.data(), L.name.size()), 0, ios, e);
    if (e != 0) {
      if (lpu > 0) {
        plat::write(lpu,
                    "/,' *** ERROR *** GLIMTRA.LIBRARY routine: -TSFKEY-',/,' Error in request "
                    "for file name.',/,' File name: ',A,/,' File unit:',I4,/",
                    {L.name_text(), unit});
      }
      ERRFLG(lpu, ios);
      if (lpu > 0) plat::write(lpu, "/");
      status = not_initialised(unit, lpu);
    } else {
      status = load_file(unit, lpu);
    }
    if (status != 0) {
      // Nothing trustworthy is in memory: the next call loads again.
      L.unit = -1;
      return;
    }
  }

  // A series outside the range is no error here: the file is loaded, the block is emptied and the
  // status stays 0. Callers that need a real series check the number themselves, as WTS does.
  if (series < 1 || series > kMaxSeries) {
    L.series = -1;
    L.block.assign(L.block.size(), 0);
    return;
  }
  if (series == L.series) return;
  L.series = series;
  const std::int64_t a = L.dir(series);
  if (a == 0) {
    L.block.assign(L.block.size(), 0);
    status = 1;
    return;
  }
  // The address comes from the file, so it is checked before it is read from. A bad one discredits
  // the whole image, hence both tags are dropped.
  if (!block_fits(a, kVersionBlockRecords)) {
    L.series = -1;
    L.unit = -1;
    status = not_initialised(unit, lpu);
    return;
  }
  std::int32_t iadr = static_cast<std::int32_t>(a), e = 0;
  dms::GETREC(unit, iadr, L.block_view(), kVersionBlockWords, e);
  if (e != 0) {
    L.series = -1;
    L.unit = -1;
    status = times_ten(e);
    transfer_message(kTsfkeyTransfer, 31, unit, iadr, e, lpu);
    return;
  }
  // The entries can be checked only after the read; from here on WTS uses their addresses and
  // sizes without testing them again.
  if (!block_entries_sane(a)) {
    L.series = -1;
    L.unit = -1;
    status = not_initialised(unit, lpu);
  }
}

// Writes one version in the order data area, version block, header. A version that exists is
// overwritten where it lies if the new data need no more records than the old; otherwise the data
// go to the next free record and the old area is left unused.
void WTS(std::int32_t unit, std::int32_t series, std::int32_t version, std::int32_t nlab,
         std::int32_t npts, float dt, plat::IVec label, plat::RVec values, std::int32_t lpu,
         std::int32_t& ierr) {
  ierr = 0;
  Library& L = lib();
  // Needed before TSFKEY, which accepts such a number with status 0; L.dir and L.entry would then
  // be indexed outside their arrays.
  if (series < 1 || series > kMaxSeries) {
    ierr = -3;
    if (lpu > 0) {
      plat::write(lpu,
                  "/,' *** ERROR *** GLIMTRA.LIBRARY routine: -WTS-',/,' File "
                  "name..............: ',A,/,' File number............: ',I5,/,' Illegal "
                  "series number..: ',I5,/",
                  {L.name_text(), unit, series});
    }
    return;
  }
  if (version < 1 || version > kMaxVersions) {
    ierr = -4;
    if (lpu > 0) {
      plat::write(lpu,
                  "/,' *** ERROR *** GLIMTRA.LIBRARY routine: -WTS-',/,' File "
                  "name..............: ',A,/,' File number............: ',I5,/,' Series "
                  "number..........: ',I5,/,' Illegal version number.: ',I5,/",
                  {L.name_text(), unit, series, version});
    }
    return;
  }
  std::int32_t st = 0;
  TSFKEY(unit, series, lpu, st);
  // Any failure of the lookup becomes -1 here; its own status is not passed on.
  if (st != 0 && st != 1) {
    ierr = -1;
    if (lpu > 0) plat::write(lpu, "/,' *** ERROR *** GLIMTRA.LIBRARY routine: -WTS-',/");
    return;
  }
  if (nlab < 0) nlab = 0;
  if (npts < 0) npts = 0;

  std::int32_t label_no = 0, e = 0, iadr = 0;
  // Reads e, iadr and label_no at the time of the call, so they must describe the failed step
  // before it is invoked.
  const auto fail = [&]() {
    ierr = times_ten(e);
    transfer_message(kWtsTransfer, label_no, unit, iadr, e, lpu);
    // The file may now disagree with memory: the next call reads it again.
    L.unit = -1;
    L.series = -1;
  };

  std::int64_t next_free = L.h(kHeaderNextFree);
  if (st == 1) {
    label_no = 71;
    if (next_free + kVersionBlockRecords >= kMaxAddress) {
      e = dms::kErrRecAddress;
      iadr = static_cast<std::int32_t>(next_free);
      fail();
      return;
    }
    // The new version block takes the next free records and the data will follow it. The directory
    // is written now, the block itself after the data.
    L.dir(series) = static_cast<std::int32_t>(next_free);
    next_free += kVersionBlockRecords;
    iadr = L.h(kHeaderDirectory);
    dms::PUTREC(unit, iadr, L.directory_view(), kDirectoryWords, e);
    if (e != 0) {
      fail();
      return;
    }
  }

  // The sizes in the entry are all that is known of the old area. Once a version is rewritten
  // smaller, the records given up at its end no longer count as room for a later rewrite.
  const std::int64_t old_address = L.entry(version, 1);
  const std::int64_t old_records = old_address == 0
                                       ? 0
                                       : area_records(L.entry(version, 2), L.entry(version, 3),
                                                      L.entry(version, 4), L.entry(version, 5));
  const std::int64_t new_records = area_records(2, nlab, npts, 0);
  // With 128-word records, a label of 10 words and 300 values hold 1 + 1 + 3 = 5 records. 384
  // values still need 5 and stay in place; 385 need 6 and are appended.
  const bool in_place = old_address != 0 && new_records <= old_records;
  const std::int64_t start = in_place ? old_address : next_free;

  // The second word stays 0, which inspect_tsfile expects.
  std::vector<std::int32_t> step(2, 0);
  std::memcpy(&step[0], &dt, 4);
  // Set once for the three parts: each transfer moves iadr on to the record where the next part
  // begins.
  iadr = static_cast<std::int32_t>(start);
  label_no = 121;
  dms::PUTREC(unit, iadr, plat::IVec::of(step), 2, e);
  if (e == 0) {
    label_no = 122;
    dms::PUTREC(unit, iadr, label, nlab, e);
  }
  if (e == 0) {
    label_no = 123;
    dms::PUTREC(unit, iadr, values.as<std::int32_t>(), npts, e);
  }
  if (e != 0) {
    fail();
    return;
  }
  // Kept now because iadr is reused for the block and the header.
  const std::int32_t after_values = iadr;

  // The entry changes after the data have been written, so a failure above leaves the block in the
  // file as it was.
  L.entry(version, 1) = static_cast<std::int32_t>(start);
  L.entry(version, 2) = 0;
  L.entry(version, 3) = kStepWords;
  L.entry(version, 4) = nlab;
  L.entry(version, 5) = npts;
  label_no = 124;
  iadr = L.dir(series);
  dms::PUTREC(unit, iadr, L.block_view(), kVersionBlockWords, e);
  if (e != 0) {
    fail();
    return;
  }

  // An in-place write takes no new records. A newly made version block has no entries, so its data
  // are appended, and after_values then lies behind both the block and the data.
  if (!in_place) L.h(kHeaderNextFree) = after_values;
  today(L.h(kHeaderWritten), L.h(kHeaderWritten + 1));
  label_no = 125;
  iadr = 1;
  dms::PUTREC(unit, iadr, L.header_view(), kHeaderWords, e);
  if (e != 0) fail();
}

void CLSTSF(std::int32_t unit, std::int32_t disp, std::int32_t lpu, std::int32_t& ierr) {
  ierr = 0;
  Library& L = lib();
  // The tags go before the close and whatever its outcome, so a file later connected to the same
  // unit is read afresh. The name is kept for the messages below.
  L.unit = -1;
  L.series = -1;
  std::int32_t e = 0;
  dms::CLSFIL(unit, disp, 0, lpu, e);
  if (e != 0) {
    ierr = e;
    if (lpu > 0) {
      plat::write(lpu, "/,' *** ERROR *** GLIMTRA.LIBRARY routine: -CLSTSF-',/");
      plat::write(lpu, "' File name: ',A", {L.name_text()});
      plat::write(lpu, "' File unit:',I4", {unit});
    }
    ERRFLG(lpu, e < 0 ? -e : e);
  }
}

}  // namespace keldar::tsf
