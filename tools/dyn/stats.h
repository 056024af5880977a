// The table of dyn stats.
#pragma once

#include <string>
#include <vector>

#include "reader/stats.h"

namespace keldar::dyn {

// The table: aligned columns, or CSV with the header
// "number,name,steps,t_first,t_last,min,t_min,max,t_max,mean,std,rms,nonfinite"
// and every number in its shortest exact text.
std::string stats_text(const std::vector<reader::ResultStats>& stats, bool csv);

}  // namespace keldar::dyn
