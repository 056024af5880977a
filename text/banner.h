// The banner of a failing routine.
#pragma once

#include <string_view>

namespace keldar::txt {

// Writes `banner` on unit `lu` as the layout /,2X,'<banner>' does: an empty
// line, then two blanks and the text. Each routine passes its whole banner
// as a literal, paddings included ("*** ERROR IN Keldar21   ***"), so that
// a search of the source for a printed banner finds the routine that
// writes it. Returns 0 or the unit's error code.
int error_banner(int lu, std::string_view banner);

}  // namespace keldar::txt
