// Standard output and standard error as files: a run must never write
// into the database it reads through them.
#pragma once

#include <cstddef>
#include <string>

namespace keldar::plat {

// The first `n` bytes (fewer when the file is shorter) of the regular file
// that standard output (fd 1) or standard error (fd 2) writes, read
// without moving the stream: true with `head` set, or false when the
// stream is no regular file or its bytes cannot be read.
bool stream_file_head(int fd, std::size_t n, std::string& head);

// "standard output" or "standard error" when `path` leads to the regular
// file that stream writes (checked in that order), "" otherwise.
std::string stream_of_file(const std::string& path);

}  // namespace keldar::plat
