// PERLOX: random access files of numbered, typed arrays.
//
// A PERLOX file is a direct-access file of 512-byte records. Records 1-2
// hold the 1024-character key CHKEY, the master file pointer table MFP
// follows from MFPADR (one entry of 4 words per array number, pages of 64
// entries in two records), and the data area follows from the first record
// after the MFP, every array starting on its own record. The file layout is
// written down in raf/FORMAT.md.
//
// Status codes: every routine ends with IERR = 0 on success, a positive
// status code (1000 + message number) for a warning, or the negated code for
// an error. Every warning and error is reported on the message unit given to
// rafini as a block of lines (header, context, text), and every routine that
// raises a failure or passes one upwards adds the line "*** Error return
// from <name>", so the trailers name the raising routine and then each
// caller, innermost first.
//
// File names: FNAME is an in/out fixed-length field (std::span<char>): the
// routine takes a copy of at most kFileNameLength (255) characters, drops
// leading blanks (an
// all-blank name becomes "raf" + the unit in three digits + ".raf") and, on
// return, FNAME holds the name actually used, blank-padded (cut to the
// field's length).
//
// The library's state, a table of 10 open files, each with 10 MFP page
// buffers, and the first failure, belongs to the current context
// (platform/context.h): readers in contexts of their own open, read and
// close their files apart, on threads of their own.
//
// The program only reads: the array writer (raf/write.h) and the inquiries
// beyond reading (raf/inspect.h) are libraries of their own, linked by the
// tests and the tools.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/workarray.h"

namespace keldar::raf {

// Sets up the library state: IMSGU is the unit for warnings and errors (a
// unit below 1 silences all messages). Resets the write count and the file
// computer type; does not touch the open-file table. Calling any other
// routine first behaves as if rafini(6) had been called.
void rafini(std::int32_t IMSGU);

// Opens the existing PERLOX file FNAME on unit IFILE for reading only,
// checks its key and makes it ready for reading. Nothing is ever written to
// a file opened this way: the writers refuse it as write locked (1024) and
// closing leaves it as it is. A file of version 0 or below with MFPMAX of
// at least 128 is converted as it is read: each of the MFP pages 1 ..
// MFPMAX/64 - 1 takes the last entry of the page after it as stored, when
// the page is read into the cache (the file must hold those pages: 1036
// otherwise); this holds for files of any readable computer type. On
// failure the unit is disconnected again and the slot stays free.
void RAFOLD(std::int32_t IFILE, std::span<char> FNAME, std::int32_t& IERR);

// Connects FNAME on unit IFILE with STATUS (first letter N/n = NEW, U/u =
// UNKNOWN, O/o = OLD; anything else is code 1040) and writes the key and the
// empty MFP of a new PERLOX file for NARR array numbers (NARR < 1: code
// 1046). The file is ready for writing and reading afterwards. On failure the
// unit is disconnected again and the slot stays free.
void RAFNEW(std::int32_t IFILE, std::span<char> FNAME, std::string_view STATUS, std::int32_t NARR,
            std::int32_t& IERR);

// Writes back the dirty MFP pages, the data space of arrays allocated but
// never written (as zeros) and the key of ready file IFILE, when the file
// was written in this run since its key was last written; a file only read
// is not touched (IERR = 0).
void RAFUPD(std::int32_t IFILE, std::int32_t& IERR);

// Closes ready file IFILE and frees its slot. A file written in this run is
// brought up to date first (RAFUPD: its key is rewritten and stamped); if
// that fails the file stays open and the error is returned. A file that was
// only read is closed without any write, whatever else the run wrote. A
// unit that is not a ready PERLOX file: IERR = 0, nothing happens.
void RAFCLS(std::int32_t IFILE, std::int32_t& IERR);

// Block transfer of NW words between BUF and the records from file address
// IADR on unit LU. IOP 0 skips (IADR += ceil(NW/128)), 1 writes, 2 reads;
// the records move with one system call. Afterwards IADR is the address
// after the last record transferred (after the failing one on a failure).
// IERR: 0; -991 LU outside 1..99, -992 IOP not 0..2, -993 IADR <= 0,
// -995 NW < 0; -(system code) when the transfer failed. BUF must hold at
// least 4*NW bytes (a smaller buffer stops the program: programming error).
// FFILE writes no message.
void FFILE(std::int32_t LU, std::int32_t IOP, std::int64_t& IADR, std::span<unsigned char> BUF,
           std::int64_t NW, std::int32_t& IERR);

// Readers: DATA(1..N) := the first N elements of array IARR of ready file
// IFILE, converted to this computer's byte order. The array must have the
// reader's type (RAFGIN 1 integers, RAFGRE and RAFGRD 2 single precision
// reals, RAFGDP 3 double precision reals) and N must lie between its
// current count and its capacity. DATA must hold N elements (N doubles for
// RAFGRD, which reads N singles and widens them in place). Codes: 1022 not a
// ready file, 1069 IARR outside 1..MFPMAX, 1048 not allocated, 1030/1031
// corrupt entry address, 1032 corrupt type, 1033 negative count or
// capacity, 1025 type mismatch, 1026 N below the current count, 1027 N above
// the capacity, 1023 read locked, 1036 read failure (also when the file
// does not hold the N elements: then DATA is not touched at all), 1070
// foreign byte order. A failure leaves DATA partly or not filled.
void RAFGIN(plat::IVec DATA, std::int32_t N, std::int32_t IARR, std::int32_t IFILE,
            std::int32_t& IERR);
void RAFGRE(plat::RVec DATA, std::int32_t N, std::int32_t IARR, std::int32_t IFILE,
            std::int32_t& IERR);
void RAFGRD(plat::DVec DATA, std::int32_t N, std::int32_t IARR, std::int32_t IFILE,
            std::int32_t& IERR);
void RAFGDP(plat::DVec DATA, std::int32_t N, std::int32_t IARR, std::int32_t IFILE,
            std::int32_t& IERR);

// The checks a reader makes before it moves any data, made without
// reading: READER names the reader (RAFGIN, RAFGRE, RAFGRD, RAFGDP) and N,
// IARR, IFILE are its arguments. IERR and the messages are those the reader
// gives for a request that fails before the transfer: the file, the entry,
// the read lock, and whether the file holds the N elements from the
// entry's address on (1036 with the system code of a read past the end of
// the file otherwise). Nothing changes (no access state, no data), so the
// room for an array can be booked after this and before the read.
enum class Reader { GIN, GRE, GRD, GDP };
void check_read(Reader READER, std::int32_t N, std::int32_t IARR, std::int32_t IFILE,
                std::int32_t& IERR);

// The size in bytes of the file of ready file IFILE (for a file opened by
// RAFOLD the size it had when it was opened); -1 when IFILE is not a ready
// file or the size cannot be had. The readers check claims against it.
std::int64_t file_bytes(std::int32_t IFILE);

// An entry of the MFP: file address (0 = not allocated), type, capacity,
// current count.
struct Entry {
  std::int32_t address = 0, type = 0, capacity = 0, count = 0;
};

// The first error the library reported in the current context since
// forget_failure (or since the context was made), whether or not its message was written: its code
// (1000 + message number, positive), its text with the values filled in
// and trailing blanks cut, and the routine that raised it. Code 0 when
// there was none. Warnings are not failures and are not kept.
struct Failure {
  std::int32_t code = 0;
  std::string text;
  std::string routine;
};
Failure first_failure();
void forget_failure();

// The most characters of a file name the library takes (FNAME is copied
// up to this length).
constexpr std::size_t kFileNameLength = 255;

// The signature in bytes 1-8 of every PERLOX file.
inline constexpr std::string_view kSignature = "PERLOX  ";

// The number of the own computer type (14) and its 27-character label.
constexpr std::int32_t kOwnComputerType = 14;
constexpr std::string_view kOwnComputerLabel = "PC x86-64 / Linux / GNU C++";
static_assert(kOwnComputerLabel.size() == 27);

// Bytes per element of data types 1..5 (0 for any other number).
int type_bytes(std::int64_t type);

}  // namespace keldar::raf
