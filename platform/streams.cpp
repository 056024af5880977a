/*
 * Both functions identify a stream by its descriptor's FileId and give up unless it is a regular
 * file; one then reads that file's first bytes, the other compares it with the file a path leads
 * to.
 */
#include "platform/streams.h"

#include <string>

#include "platform/env.h"

namespace keldar::plat {

bool stream_file_head(int fd, std::size_t n, std::string& head) {
  // Cleared first, so each false return leaves `head` empty.
  head.clear();
  FileId id;
  if (env().file_id(fd, id) != 0 || !id.regular) return false;
  std::string buf(n, '\0');
  std::size_t got = 0;
  if (env().pread(fd, buf.data(), n, 0, got) != 0) {
    // A stream opened for writing only: the same file opened anew for
    // reading, through the process's own descriptor table.
    int rd = -1;
    if (env().open("/proc/self/fd/" + std::to_string(fd), OpenMode::Read, rd) != 0) return false;
    FileId same;
    // The reopened file must prove to be the stream's own before its bytes count.
    const bool ok = env().file_id(rd, same) == 0 && same.same_as(id) &&
                    env().pread(rd, buf.data(), n, 0, got) == 0;
    env().close(rd);
    if (!ok) return false;
  }
  head.assign(buf.data(), got);
  return true;
}

std::string stream_of_file(const std::string& path) {
  FileId file;
  if (env().path_id(path, file) != 0 || !file.exists || !file.regular) return {};
  static const char* const kNames[] = {"standard output", "standard error"};
  for (int fd = 1; fd <= 2; ++fd) {
    FileId sid;
    // With both streams on one file, fd 1 matches first and kNames[0] is returned.
    if (env().file_id(fd, sid) == 0 && sid.regular && sid.same_as(file)) return kNames[fd - 1];
  }
  return {};
}

}  // namespace keldar::plat
