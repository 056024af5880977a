// The array names the program declares when it opens a results database:
// positions 1..10 and 40..50 blank, 11..39 the arrays this system knows,
// each six characters. The position of a name is its array number in the
// data management.
#pragma once

#include <array>
#include <string_view>

namespace keldar::rdb {

inline constexpr std::array<std::string_view, 50> kArrayNames = {
    "      ", "      ", "      ", "      ", "      ", "      ", "      ", "      ", "      ",
    "      ", "MSTRU ", "MPKELD", "MKELD ", "KELDAR", "ICKELD", "MSCRA ", "ALL_TS", "TSCRA ",
    "WR    ", "FMX   ", "SMX   ", "CON   ", "WC    ", "TSCRA2", "MELEX ", "MELGEO", "MGETYP",
    "TCRGEO", "TGEPA ", "MNPEX ", "MPMNPC", "MNPC  ", "TCOORD", "MELLOC", "ZLOC  ", "MJCD  ",
    "MPMJCD", "TJPD  ", "MPTJPD", "      ", "      ", "      ", "      ", "      ", "      ",
    "      ", "      ", "      ", "      ", "      "};

}  // namespace keldar::rdb
