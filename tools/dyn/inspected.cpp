/*
 * Tests a path before its contents are read: one function gives the reason it cannot be opened,
 * the other decides by signature, or failing that by name, whether it is a database.
 */
#include "tools/dyn/inspected.h"

#include <cstring>

#include "driver/driver.h"
#include "export/inspect.h"
#include "platform/env.h"
#include "raf/inspect.h"
#include "reader/reader.h"

namespace keldar::dyn {

std::string unreadable(const std::string& file) {
  plat::FileId id;
  if (reader::Failure f; !reader::check_file(file, id, f)) return f.text;
  int fd = -1;
  if (const int e = plat::env().open(file, plat::OpenMode::Read, fd); e != 0)
    return std::strerror(e);
  plat::env().close(fd);
  return {};
}

bool is_database(const std::string& file) {
  if (raf::has_perlox_signature(file)) return true;
  // A name that is nothing but the suffix does not count.
  return file.size() > drv::kDatabaseSuffix.size() && file.ends_with(drv::kDatabaseSuffix) &&
         exp::export_kind(file) == exp::ExportKind::None;
}

}  // namespace keldar::dyn
