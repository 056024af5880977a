// PERLOX internals: the library state, the open-file table with its page
// cache, and the internal routines. Used by the writer (write.cpp) and the
// inquiries (inspect.cpp), and visible to tests, which observe the cache
// and drive the routines directly; other subsystems use raf.h only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/units.h"
#include "raf/raf.h"

namespace keldar::raf {

constexpr int kWordsPerRecord = 128;
constexpr int kBytesPerRecord = 512;
constexpr int kEntriesPerPage = 64;
constexpr int kWordsPerPage = 256;
constexpr int kRecordsPerPage = 2;
constexpr int kKeyBytes = 1024;
constexpr int kMaxFiles = 10;
constexpr int kPageBuffers = 10;
constexpr int kVersion = 2;
constexpr int kRevision = 1;
constexpr std::int32_t kUnknownValue = -12345;
constexpr std::string_view kDummyText = "*DUMMY*";
// The largest value an I8 key field can hold: the data area ends before it.
constexpr std::int64_t kMaxAddress = 99999999;

// Positions in CHKEY (0-based offsets of the 1-based positions).
constexpr int kPosSignature = 0;      // 1-8    A8
constexpr int kPosVersion = 8;        // 9-16   2I4 version, revision
constexpr int kPosLabel = 16;         // 17-56  A40
constexpr int kPosType = 56;          // 57-60  I4
constexpr int kPosCreated = 60;       // 61-76  stamp
constexpr int kPosWritten = 76;       // 77-92  stamp
constexpr int kPosRead = 92;          // 93-108 stamp
constexpr int kPosLocks = 108;        // 109-116 2I4
constexpr int kPosFields = 116;       // 117-168 5I8,I4,I8
constexpr int kPosRecl = 168;         // 169-176 I8
constexpr int kFieldsRewritten = 56;  // 117-172
constexpr int kStampLength = 16;
constexpr int kLabelLength = 40;
// The fields from kPosFields on: MFPADR, MFPMAX, MFPCUR, MFPNXT, two
// reserved and the MFP length, in this many characters each.
constexpr int kKeyFields = 7;
constexpr int kKeyFieldWidths[kKeyFields] = {8, 8, 8, 8, 8, 4, 8};

// True for the computer types whose numbers this system reads: the
// little-endian types and the big-endian ones it converts.
bool readable_computer_type(std::int64_t type);

// The 40-character label of a computer type (blanks for an empty row or a
// number outside 1..20).
std::string_view computer_label(std::int64_t type);

struct PageBuffer {
  std::array<std::int32_t, kWordsPerPage> words{};
  std::int64_t page = 0;  // 0 = empty
  bool dirty = false;
  int age = 0;  // 1 most recently used .. 10 least (10 after opening)
};

// Data space allocated by the writer and not yet written.
struct PendingSpace {
  std::int32_t array = 0;
  std::int64_t address = 0, records = 0;
};

struct FileSlot {
  std::int32_t entry = 0;  // 0 free, -u connected, +u ready
  std::int64_t mfpadr = 0, mfpmax = 0, mfpcur = 0, mfpnxt = 0;
  std::int64_t reserved1 = 0, reserved2 = 0, mfplen = 0;
  std::array<char, kKeyBytes> chkey{};
  std::array<char, 16> open_stamp{};
  std::int32_t access_value = 0;
  std::int32_t access_state = 0;
  std::int32_t computer_type = 0;  // writing computer type of this file
  // Connected for reading only (RAFOLD): nothing is ever written to it.
  bool read_only = false;
  // The size in bytes of a file connected for reading only, as it was when
  // it was opened (-1: not known, asked for each time).
  std::int64_t size_bytes = -1;
  // A file of version 0 or below: pages 1 .. shifted_pages take the last
  // entry of the page after them as they are read into the cache (0: none).
  std::int64_t shifted_pages = 0;
  std::array<PageBuffer, kPageBuffers> buffers{};
  std::vector<PendingSpace> pending;
};

struct State {
  int msg_unit = plat::kConsoleOut;
  std::int64_t write_count = 0;
  std::int32_t file_computer_type = 0;  // 0 = not set
  std::array<FileSlot, kMaxFiles> slots{};
  int current = -1;         // index of the current slot, -1 none
  int current_buffer = -1;  // page buffer of the current entry, -1 none
  std::int32_t current_array = 0;
  Entry current_entry;
};

// The library state of the current context (created on first use there).
State& state();

// ---- Helpers ------------------------------------------------------------------
// The slot whose file-number entry is `entry`, or -1.
int find_slot(std::int32_t entry);
// The first record after the MFP of a slot (64-bit: MFPMAX may be huge).
std::int64_t mfp_end(const FileSlot& slot);
// FFILE's transfer on a byte count: the bytes fill consecutive records from
// IADR on (one system call); IADR and IERR as for FFILE.
void transfer_bytes(std::int32_t LU, std::int32_t IOP, std::int64_t& IADR, unsigned char* buf,
                    std::int64_t nbytes, std::int32_t& IERR);
// The size in bytes of the file of a slot: for a file connected for
// reading only the size it had when it was opened, otherwise the size now.
// Returns 0 or the platform's code.
int file_size(const FileSlot& slot, std::int64_t& bytes);
// 0 when the file of `slot` reaches into the last of the records that
// `nbytes` bytes from file address `address` on occupy, so that reading
// them cannot fail for want of records (a last record cut short reads as
// zeros); plat::kErrNoRecord when it does not, or the platform's code when
// the size cannot be had. Decides from the file's size alone: a claimed
// extent is refused before any memory for it is touched.
int file_holds(const FileSlot& slot, std::int64_t address, std::int64_t nbytes);
// Writes `records` zero records from `address` on (FFILE codes in IERR).
void zero_fill(std::int32_t LU, std::int64_t address, std::int64_t records, std::int32_t& IERR);
// Disconnects the unit of a slot and resets the slot to free.
int release_slot(int slot);

// ---- Opening and closing ----------------------------------------------------
// Each returns through IERR as the public routines do; `slot` names the slot
// the routine works on.
void RFFNAM(std::span<char> FNAME, std::int32_t IFILE, std::string& name);
// read_only connects the file for reading only (the slot remembers it).
void RFFIOP(std::string_view FNAME, std::int32_t IFILE, std::string_view STATUS, bool read_only,
            std::int32_t& IERR);
void RFIOLD(std::int32_t IFILE, std::int32_t& IERR);
void RFINEW(std::int32_t IFILE, std::int32_t NARR, std::int32_t& IERR);
void RFGKEY(int slot, std::int32_t& IERR);
void RFPKEY(int slot, std::int32_t& IERR);
void RFFINO(std::int32_t IFILE, std::int32_t& IERR);
void RFCHKW(std::int32_t& IERR);
// Prepares the conversion of a file of version 0 or below with MFPMAX of
// at least 128: checks that the file holds the MFP pages the conversion
// reads (code 1036 otherwise), marks the slot so that the page cache moves
// the entries (RFSMFP) and puts version 2, revision 1 and the record length
// into the key held in memory. The file itself is never written.
void RFCVER(int slot, std::int32_t version, std::int32_t& IERR);
void RFPMFP(int slot, std::int32_t& IERR);
// True when the slot holds changes of this run not yet in the file: it was
// written since its key was last written (access state 5 or 6), or has a
// dirty page buffer or data space not yet written.
bool has_changes(const FileSlot& slot);
// Turns an FFILE failure into its status code and message (routine FFILE).
void RFERRM(std::int32_t ffile_err, bool write, std::int32_t& IERR);

// ---- Reading -------------------------------------------------------------------
constexpr int kModeWrite = 1;
constexpr int kModeRead = 2;
void RFFNFP(std::int32_t IFILE, std::int32_t IARR, std::int32_t ITYPE, std::int64_t N, int MODE,
            std::int32_t& IERR);
void RFMFPB(std::int32_t IARR, std::int32_t& IERR);
void RFSMFP(int slot, int buffer, std::int64_t page, std::int32_t& IERR);
// Widens N single precision values at the start of `bytes` to N doubles.
void RFWIDN(unsigned char* bytes, std::int64_t N);
// The two halves of every reader. check_request makes the checks of
// reader ROUTINE before it moves data: the file and the entry (RFFNFP),
// the read lock, and that the file holds the N elements of type ITYPE from
// the entry's address on (a claim beyond the file is the read failure a
// transfer of it would give, found before any memory is touched). After
// it succeeded, read_checked reads the N elements of the current entry
// into DATA (room for N elements of the type) and converts them for the
// file's byte order.
void check_request(std::string_view ROUTINE, std::int32_t N, std::int32_t IARR, std::int32_t ITYPE,
                   std::int32_t IFILE, std::int32_t& IERR);
void read_checked(std::string_view ROUTINE, unsigned char* DATA, std::int32_t N, std::int32_t ITYPE,
                  std::int32_t& IERR);

// ---- Conversion ------------------------------------------------------------------
// CODE "IN", "RE", "CO" (4 bytes) or "DP" (8 bytes); any other code converts
// nothing (the open check uses "CK"). `data` holds N elements of the code's
// size.
void RFCNVD(std::string_view CODE, unsigned char* data, std::int64_t N, std::int32_t& IERR);
void RFSWAP(unsigned char* data, std::int64_t N, std::int32_t SIZE, std::int32_t& IERR);

// ---- Messages ----------------------------------------------------------------------
void RFMSG(std::int32_t& IERR, std::string_view ROUTINE, std::int32_t IVAL, std::string_view TEXT);
void RFTRLR(std::string_view ROUTINE);
// Raises status code CODE in ROUTINE: its message (RFMSG, IVAL and TEXT
// filling the placeholders) and, when the code is an error, ROUTINE's own
// trailer, since every routine a failure passes through writes one, the
// raising routine included. IERR receives the code as RFMSG sets it. Every
// routine of the library that writes a message and returns a failure does
// so through this call, its callers adding their own trailers; the one
// exception is RFERRM, whose transfer failures name FFILE, which writes
// no message and so no trailer of its own.
void raise_status(std::int32_t CODE, std::string_view ROUTINE, std::int32_t& IERR,
                  std::int32_t IVAL = kUnknownValue, std::string_view TEXT = kDummyText);
// TEXT receives the 70-character text; SEVERITY 1..4; KIND 0..4. A code
// outside 1000..1079 gives the "Error no" text, severity 3, kind 0.
void RFMTXT(std::int32_t CODE, std::string& TEXT, std::int32_t& SEVERITY, std::int32_t& KIND);
void RFSUBS(std::string& TEXT, std::int32_t IVAL, std::string_view ATEXT);
void RFSQZ(std::string& LINE);
// MODE 1: "yyyymmdd  hhmmss" (16 characters), MODE 2: "yy-mm-dd hh:mm:ss".
void RFDATE(std::string& STAMP, int MODE);

}  // namespace keldar::raf
