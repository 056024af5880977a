// Test helpers for the array access layer: the packing of names and a
// builder of small results databases written through the PERLOX writer.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>


namespace rdbtest {

// Packs a name as the DMS does (two decimal digits per character, code
// minus 30).
void pack_name(std::string_view name, std::int32_t& n1, std::int32_t& n2);

// One array of a results database. Structure-class arrays have one data
// vector; post- and restart-class arrays one per step (step s = data[s-1]).
// "S+PO"/"S+RS" arrays get data[0] in the structure part as well.
struct DynArray {
  std::string name, store, type;
  std::vector<std::vector<std::int32_t>> ints;  // type "IN"
  std::vector<std::vector<float>> reals;        // "SP" and "RE"
  std::vector<std::vector<double>> doubles;     // "DP"
  std::int32_t elements() const;                // of data[0]
  std::size_t steps() const;
};

// Builds a PERLOX file laid out as opening expects: arrays 101..103 with the
// header, the key records and the name pairs, then the structure part in
// structure-serial order and per step the post and restart arrays.
struct MiniDyn {
  std::vector<DynArray> arrays;
  std::int32_t nw = 10;  // words per key record on the file
  // Changes the three book-keeping arrays just before they are written.
  std::function<void(std::vector<std::int32_t>& header, std::vector<std::int32_t>& keys,
                     std::vector<std::int32_t>& names)>
      tamper;
  // PERLOX array numbers that are left out of the file.
  std::set<std::int32_t> skip;

  // Serials and numbers as computed by build().
  std::int32_t a = 0, b = 0, c = 0;
  std::vector<std::int32_t> ser1, ser2, ser3;  // per array

  // Writes the file; returns the PERLOX status of the first failure (0).
  int build(const std::string& path, int unit = 41);
};

// Adds arrays conveniently.
DynArray int_array(std::string name, std::string store, std::vector<std::int32_t> data);
DynArray real_array(std::string name, std::string store, std::vector<float> data);

}  // namespace rdbtest
