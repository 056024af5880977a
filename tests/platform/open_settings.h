// How the platform tests connect their files: a sequential text file or a
// direct-access file of `recl`-byte records, status Unknown unless given.
#pragma once

#include "platform/units.h"

namespace keldar::plat {

inline OpenSpec sequential(FileStatus status = FileStatus::Unknown) {
  OpenSpec s;
  s.status = status;
  return s;
}

inline OpenSpec direct(int recl, FileStatus status = FileStatus::Unknown) {
  OpenSpec s;
  s.status = status;
  s.access = Access::Direct;
  s.form = Form::Unformatted;
  s.recl = recl;
  return s;
}

}  // namespace keldar::plat
