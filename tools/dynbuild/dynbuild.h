// Writing results databases: a PERLOX file laid out as the program opens it.
//
// Structure part (PERLOX arrays 101..100+A, in structure-serial order):
//   101 the header (20 integers, NUMRAF layout: A, B, C in words 4..6,
//       NW' = 10 in word 7, M entries in word 8, BASE = 100 in word 10),
//   102 the M key records of 10 words, 103 the M packed name pairs, one
//       per array number of the writing DMS: 1..10 empty, the data arrays
//       from 11, the three book-keeping arrays at M - 2 .. M;
//   then "MSTRU" (structure parameters), "MPKELD", "MKELD", "ICKELD"
//   (result names, one character per word), "TCOORD" (double precision),
//   optionally "TCRGEO" (array type "RE": single precision on the file,
//   read as double precision) and one array whose name the program does
//   not declare.
// Per-step part: for stored step s, B post-class arrays ("KELDAR", one
// pack of entries: a time and the value of every result) and C
// restart-class arrays, at 100 + A + (B + C)(s - 1) + serial.
//
// Signals are deterministic: each result is a mean plus a sum of sines of
// a few of the database's base frequencies plus a little noise, all drawn
// from the seed, so spectra show clear peaks.
//
// Tests of damaged files describe their damage in a Damage: key records of
// another length, a hook that changes the book-keeping arrays just before
// they are written (inconsistent headers, key records or names), and
// PERLOX arrays left unwritten. write_arrays writes a small database of
// arrays given one by one, with the same layout and the same damage.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace keldar::dynbuild {

enum class MstruForm { Fixed, Ids };

// The book-keeping arrays as they go to the file: the header (PERLOX array
// 101, 20 words), the key records (102, key_words words per array number)
// and the packed name pairs (103, two words per array number).
struct Bookkeeping {
  std::vector<std::int32_t> header, keys, names;
  std::int32_t key_words = 10;
  // Word k (from 1) of the key record of the array called `name` (found by
  // its name pair); throws std::out_of_range when there is none.
  std::int32_t& key(std::string_view name, int k);
};

// Deliberate damage and variations of the layout, for tests.
struct Damage {
  // Words per key record on the file (NW' in the header): a record holds
  // the first min(10, key_words) words of the ten, then zeros.
  std::int32_t key_words = 10;
  // Changes the book-keeping just before it is written.
  std::function<void(Bookkeeping&)> tables;
  // PERLOX array numbers left unwritten (their key records stay).
  std::vector<std::int32_t> skip;
};

struct Options {
  std::int32_t results = 6;   // nKeldar
  std::int64_t steps = 1000;  // time entries in all (nDRStep)
  double dt = 0.01;           // time step
  double t0 = 0.0;            // first time
  bool uneven = false;        // steps vary between 0.5 and 1.5 dt
  std::int32_t pack = 0;      // entries per KELDAR; 0 = one entry per step
  MstruForm mstru = MstruForm::Ids;
  std::int32_t case_opt = 1;       // identifier table: 1 = names ignore case
  bool ext = true;                 // identifier table: extension option
  std::vector<std::string> names;  // result names; missing ones default
  std::int32_t ncol = 0;           // words per name row; 0 = longest name
  bool zero_ncol = false;          // store the "nCol" parameter as 0
  std::uint64_t seed = 1;
  // Changes entry i (its time, then the value of every result) after it is
  // generated: spikes, constant or non-finite values for tests.
  std::function<void(std::int64_t i, float* entry)> change;
  std::vector<std::string> omit;         // arrays left out of the file
  std::vector<std::int64_t> drop_steps;  // stored steps without a KELDAR
  std::int32_t keldar_len = -1;          // KELDAR elements in its key record (-1: a whole pack)
  std::string keldar_store = "POST";     // or "S+PO"
  bool restart = false;                  // adds a restart-class array per step
  bool real_array = false;               // adds "TCRGEO", array type "RE" (reals on file)
  // Structure parameters set after the standard ones (added to the
  // identifier table when absent; in the fixed form only table names).
  std::vector<std::pair<std::string, std::int32_t>> params;
  std::int32_t raf_msg_unit = 0;  // PERLOX messages (below 1: none)
  std::int32_t unit = 21;         // file unit used while writing
  Damage damage;
};

// What was written.
struct Summary {
  std::int32_t a = 0, b = 0, c = 0;   // structure arrays, post and restart per step
  std::int32_t m = 0;                 // key records
  std::int64_t stored_steps = 0;      // LSTSTO
  std::int32_t entries_per_pack = 1;  // entries in one KELDAR
  std::int32_t ncol = 0;              // words per name row
  std::int64_t mfpmax = 0;
};

// The generated data, for writers and for tests that compare.
class Signals {
 public:
  explicit Signals(const Options& o);
  // Time of entry i (0-based), as generated (before Options::change).
  double time(std::int64_t i) const;
  // Value of result k (1-based) at entry i.
  float value(std::int32_t k, std::int64_t i) const;
  // Entry i: the time and then the value of every result (results + 1 reals).
  void entry(std::int64_t i, float* out) const;

 private:
  static constexpr int kBase = 8;   // base frequencies of the database
  static constexpr int kTerms = 3;  // sines per result
  const Options& o_;
  double omega_[kBase];
  struct Term {
    int base;
    double a_sin, a_cos;
  };
  std::vector<Term> terms_;  // kTerms per result
  bool used_[kBase] = {};    // the base frequencies some term uses
  std::vector<float> mean_, noise_;
};

// Default name of result k: "Node <12 + (k-1)/6> <dx|dy|dz|rx|ry|rz>".
std::string default_name(std::int32_t k);
// Name of result k under the options.
std::string result_name(const Options& o, std::int32_t k);

// Writes the database to `path` (an existing file is replaced). Returns
// false with `error` set when an option is out of range or a write fails.
bool write_database(const std::string& path, const Options& o, std::string& error,
                    Summary* summary = nullptr);

// One array of a database written by write_arrays. Type "IN" takes `ints`,
// "SP" `reals`, "DP" `doubles`, "RE" `reals` (single precision on the
// file, double precision when read). A structure-class array writes
// data[0]; a post- or restart-class array writes data[s-1] at stored step
// s, for as many steps as it has data ("S+PO" and "S+RS" arrays write
// data[0] in the structure part as well). Its key record gives the length
// of data[0].
struct ArrayData {
  std::string name, store, type;
  std::vector<std::vector<std::int32_t>> ints;
  std::vector<std::vector<float>> reals;
  std::vector<std::vector<double>> doubles;
};
ArrayData int_array(std::string name, std::string store, std::vector<std::int32_t> data);
ArrayData real_array(std::string name, std::string store, std::vector<float> data);

// Writes the arrays, in booking order after the three book-keeping arrays,
// with as many stored steps as the longest per-step array has. Returns
// false with `error` set when a store or type is unknown or a write fails.
bool write_arrays(const std::string& path, const std::vector<ArrayData>& arrays,
                  const Damage& damage, std::string& error, Summary* summary = nullptr);

}  // namespace keldar::dynbuild
