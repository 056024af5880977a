// Conversion of data read from a file written on another computer type.
#include <algorithm>
#include <bit>

#include "raf/raf_internal.h"

namespace keldar::raf {

// Decides whether data read from the current file must be byte-swapped, and swaps it in place.
// RFCNVD takes the file's computer type from the library state and compares its byte-order group
// with this machine's. Only when both groups are known and differ does RFSWAP reverse the
// elements; a foreign type without a group raises status 1070.
static_assert(std::endian::native == std::endian::little,
              "computer type 14 stores numbers little-endian");

namespace {

enum class Group { None, Little, Big };

Group group_of(std::int32_t type) {
  switch (type) {
    case 5:
    case 14:
    case 15: return Group::Little;
    case 8:
    case 12: return Group::Big;
    default: return Group::None;
  }
}

int code_size(std::string_view code) {
  if (code == "IN" || code == "RE" || code == "CO") return 4;
  if (code == "DP") return 8;
  return 0;
}

}  // namespace

bool readable_computer_type(std::int64_t type) {
  return type >= 0 && type <= 99 && group_of(static_cast<std::int32_t>(type)) != Group::None;
}

void RFSWAP(unsigned char* data, std::int64_t N, std::int32_t SIZE, std::int32_t& IERR) {
  if (N < 0) {
    IERR = -1;
    return;
  }
  if (SIZE < 2 || SIZE > 8) {
    IERR = -2;
    return;
  }
  IERR = 0;
  for (std::int64_t k = 0; k < N; ++k) {
    unsigned char* e = data + k * SIZE;
    std::reverse(e, e + SIZE);
  }
}

void RFCNVD(std::string_view CODE, unsigned char* data, std::int64_t N, std::int32_t& IERR) {
  IERR = 0;
  const std::int32_t b = state().file_computer_type;
  const std::int32_t c = kOwnComputerType;
  if (b == c) return;
  const Group gb = group_of(b), gc = group_of(c);
  if (gb != Group::None && gb == gc) return;
  if (gb != Group::None && gc != Group::None) {
    const int size = code_size(CODE);
    // A code other than IN, RE, CO or DP has no element size, so the data stays untouched and IERR
    // stays 0, even for a file of the other byte order.
    if (size == 0) return;
    RFSWAP(data, N, size, IERR);
    if (IERR != 0) RFTRLR("RFCNVD");
    return;
  }
  raise_status(1070, "RFCNVD", IERR, kUnknownValue, computer_label(b));
}

}  // namespace keldar::raf
