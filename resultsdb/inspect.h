// Looking into a results database beyond what the program reads, for the
// tools and the tests: the book-keeping arrays as the file holds them, the
// structure parameters read without a lookup that writes, and the check of
// the layout that the opening and the loading rely on. The database is a
// ready PERLOX file on `unit` (opened with RAFOLD); nothing is written to
// it. Every count the file gives is checked against what the file holds
// before it sizes anything. Linked only into the tools and the tests
// (keldar_resultsdb_inspect).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "resultsdb/access.h"

namespace keldar::rdb {

// A key record of the file (PERLOX array kKeyRecordArray) with its name
// pair (array kNameArray).
struct KeyRecord {
  std::int32_t number = 0;  // its array number, 1..M
  // The record's first kKeyRecordWords words (0 beyond NW').
  std::array<std::int32_t, kKeyRecordWords> words{};
  std::int32_t name1 = 0, name2 = 0;
  // The unpacked name: "" for the pair 0 0 (a number without an array),
  // "?" for a pair that no legal name packs to.
  std::string name;

  bool empty() const { return name1 == 0 && name2 == 0; }
  std::int32_t type_code() const { return words[0]; }
  std::int32_t words_per_element() const { return words[1]; }
  std::int32_t elements() const { return words[2]; }
  std::int32_t store_code() const { return words[3]; }
  // The serial of class c: 0 structure, 1 post, 2 restart.
  std::int32_t serial(int c) const { return words[4 + c]; }
  std::int32_t real_flag() const { return words[7]; }
};

// The book-keeping arrays as the file holds them.
struct Bookkeeping {
  std::vector<std::int32_t> header;  // array kHeaderArray, at least kHeaderWords words
  std::int32_t a = 0, b = 0, c = 0;  // header words A, B, C
  std::int32_t nw = 0, m = 0;        // NW' and M
  std::int32_t base = 0;
  std::vector<KeyRecord> records;  // the M key records

  // Header word k (1-based).
  std::int32_t header_word(int k) const { return header[static_cast<std::size_t>(k - 1)]; }
  // The PERLOX array number of record r for step `step` (0: the
  // structure part), by raf_number.
  std::int32_t raf_number(const KeyRecord& r, std::int64_t step) const;
};

// Reads the three book-keeping arrays of the database on `unit`. False with
// `error` set (one line) when one cannot be read, the header is too short
// or has another BASE, or the records and names do not fill what the
// header asks for. Faults of the header that do not keep the records from
// being read are appended to `violations` when it is given.
bool read_bookkeeping(std::int32_t unit, Bookkeeping& bk, std::vector<std::string>* violations,
                      std::string& error);

// "MSTRU" as the file holds it.
struct StructureParameters {
  std::vector<std::int32_t> words;
  bool identifiers = false;  // the identifier-table form
  std::int32_t offset = 0;   // the table's offset P in that form

  // The value of parameter `name` as GTSTRU finds it (find_parameter):
  // false, with value 0, when "MSTRU" does not hold it.
  bool get(std::string_view name, std::int32_t& value);
};

// Reads "MSTRU" (its key record, for step 1). False when it has no key
// record, cannot be read, is empty or, in the identifier-table form, its
// table lies outside its words; each is a line of `violations` when it is
// given, and so are identifier counts that do not fit the table.
bool read_parameters(std::int32_t unit, const Bookkeeping& bk, StructureParameters& p,
                     std::vector<std::string>* violations);

// The structure parameters as a listing shows them.
struct ParameterListing {
  struct Entry {
    std::int32_t position = 0;  // the word of its value
    std::string name;           // fixed form: the six characters of the table
    std::int32_t value = 0;
  };
  bool identifiers = false;
  std::int64_t words = 0;
  // The identifier table's offset and its words 1..5: NMAX, unit, N, case
  // option, extension option.
  std::int32_t offset = 0;
  std::array<std::int32_t, 5> table{};
  // Fixed form: the named positions holding a value other than 0; table
  // form: every identifier the table holds within "MSTRU".
  std::vector<Entry> entries;
};
ParameterListing list_parameters(const StructureParameters& p);

// Appends one line per violation of the layout the opening and the
// loading rely on: the key records (names, types, store codes, serials,
// the book-keeping's own records), the arrays the program requires and
// their store info, where every stored array lies on the file (for each
// step, at most five faults per array), and the structure parameters the
// loading and the listing use against the arrays.
void check_database(std::int32_t unit, const Bookkeeping& bk, std::vector<std::string>& violations);

}  // namespace keldar::rdb
