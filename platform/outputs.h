// Outputs that appear whole or not at all.
//
// An output is written under a temporary name in the directory of its
// final name, flushed and closed, and only then renamed onto the final
// name, so that the final name becomes a new file (a link standing there
// is replaced, not written through). The temporaries are registered: a
// failure removes them, and so does the end after an interruption
// (check_interrupt, units.h), whatever the program was writing. The
// registry is one for the process, shared by every context and safe to
// use from any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/env.h"

namespace keldar::plat {

// ---- The registry ----------------------------------------------------------

// Registers the absolute `path` as a temporary file or directory; `shown`
// names the output it stands for in messages (empty: none). Registering a
// path again replaces its entry.
void register_temporary(const std::string& path, bool directory, const std::string& shown);
void forget_temporary(const std::string& path);
bool is_temporary(const std::string& path);
// An output file just created at the absolute `path`: registered (without
// a shown name) when it lies directly in a registered temporary directory.
void note_output(const std::string& path);
// Removes every registered temporary, the files before the directories,
// and forgets them; returns the shown names of the entries removed (a
// file already gone counts as removed).
std::vector<std::string> remove_temporaries();

// ---- Outputs ---------------------------------------------------------------

// The file `name` as an output must not be: the input the program reads
// (`protect`, compared by device and inode, when protect.exists), a
// directory or anything else that is not a regular file (a rename would
// replace a device), or an existing file that this process may not write
// (it is replaced only where a copy or a shell redirection could write
// it). Returns an empty text or what is wrong ("is the input database",
// "is a directory", "the file exists and cannot be written", ...).
std::string refused_output(const std::string& name, const FileId& protect);

// Whether the standard stream `stream` (1 output, 2 error) is the regular
// file `id`.
bool is_standard_stream(int stream, const FileId& id);

// Temporaries are named ".<final name>.tmp-<process id>-XXXXXX". Removes
// those for the final name `base` in `dir` (files, or directories with the
// files in them) whose process no longer runs: what a run that was killed
// left behind.
void remove_stale_temporaries(const std::string& dir, const std::string& base);

// One output file.
class TemporaryOutput {
 public:
  TemporaryOutput() = default;
  ~TemporaryOutput() { discard(); }
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;

  // Creates a new empty file ".<name>.tmp-<pid>-XXXXXX" in the directory of
  // `final_name` and registers it, after removing the stale temporaries of
  // that name. Refused first by refused_output. Returns 0 or a code, with
  // `error` saying what is wrong.
  int create(const std::string& final_name, const FileId& protect, std::string& error);
  const std::string& path() const { return temp_; }
  // Renames the temporary onto the final name (checked by refused_output
  // once more); a file it replaces hands its permission bits (0777) on to
  // the new one. 0 or a code with `error` set; the temporary is removed on
  // failure. A large earlier file is let go without waiting for its
  // storage to be freed.
  int commit(std::string& error);
  // Removes the temporary (nothing once committed or never created).
  void discard();

 private:
  std::string final_, temp_;
  FileId protect_;
};

// The lock of an export's file prefix: runs that write the files of one
// prefix take it first (keldar while it writes them, dyn while it puts
// its finished files in their place), so that the set of files on disk is
// always that of one run. It is an exclusive advisory lock on the file
// ".<base>.export-lock" beside the outputs, which exists only while it is
// held (and is registered as a temporary, so an interruption removes it).
class PrefixLock {
 public:
  PrefixLock() = default;
  ~PrefixLock() { release(); }
  PrefixLock(const PrefixLock&) = delete;
  PrefixLock& operator=(const PrefixLock&) = delete;

  // Takes the lock of `prefix` (a directory part and a base) without
  // waiting: 0 once held, EWOULDBLOCK when another run holds it, or the
  // system's code when the lock cannot be had (ENOTSUP, ENOLCK and
  // EOPNOTSUPP where the file system has no locks); the caller decides
  // whether to go on without it.
  int acquire(const std::string& prefix);
  bool held() const { return fd_ >= 0; }
  // Removes the lock file and lets go (nothing when not held).
  void release();

 private:
  std::string path_;
  int fd_ = -1;
};

// The name of the lock file of `prefix`.
std::string prefix_lock_name(const std::string& prefix);

// A set of output files made together in one directory (a file prefix
// and the names an export builds from it).
class TemporaryDirectory {
 public:
  TemporaryDirectory() = default;
  ~TemporaryDirectory() { discard(); }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  // Creates the directory ".<base>.tmp-<pid>-XXXXXX" in `target_dir` (where
  // the outputs are to appear; `base` is their prefix without the
  // directory) and registers it, after removing the stale temporaries of
  // the prefix; every output created directly in it is registered too.
  int create(const std::string& target_dir, const std::string& base, std::string& error);
  const std::string& path() const { return temp_; }
  // The final name of a file of the set: the target directory (none when
  // it is ".") and `name`.
  std::string final_name(const std::string& name) const;
  // Puts the files `names` (names inside the directory) in the place of
  // the same names in the target directory, all or none: under the lock
  // of the prefix (refused when another run holds it), after checking
  // every final name with refused_output; a file replaced hands its
  // permission bits on to the new one, and when a rename fails all the
  // same, the files renamed before it are taken back and the earlier ones
  // put back in their place. Then removes the directory. 0 or a code with
  // `error` set and `file` the final name at fault (empty: the set as a
  // whole); the new files are removed then.
  int commit(const std::vector<std::string>& names, const FileId& protect, std::string& error,
             std::string& file);
  // Removes the files created in the directory and the directory.
  void discard();

 private:
  std::string target_, base_, temp_;
};

// The directory part of a file name ("." when it has none) and the last
// part.
std::string directory_of(const std::string& name);
std::string base_of(const std::string& name);

}  // namespace keldar::plat
