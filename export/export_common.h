// Pieces shared by the time-history print and the three exports.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/outputs.h"
#include "platform/threads.h"
#include "platform/units.h"

namespace keldar::exp {

// A prefix or name from its first to its last non-blank character.
std::string_view nonblank_span(std::string_view text);

// Takes the lock of the export prefix `pre` (plat::PrefixLock: every run
// that writes the files of one prefix takes it first) into `lock`, held
// until `lock` goes. False when another run holds it: the log names the
// export's first file `first_file` as an output locked by another run.
// Without a lock for any other reason (no locks in the file system, a
// folder where no lock file can be made) the export goes on.
bool lock_prefix(const std::string& pre, const std::string& first_file, plat::PrefixLock& lock);

// A name as it stands on one line of a text file: its bytes unchanged,
// except that a line feed or carriage return becomes "_" (either would
// move every later line of the file against what it names).
std::string one_line(std::string_view name);

// The diagnostic block of a series with uneven steps, on unit 40:
// " UnEven dT ", nDRStep, nEqStep twice, the step shown as dT, dTEqual.
// Returns 0 or the unit's error code.
int write_grid_block(std::int32_t ndrstep, std::int32_t neqstep, float dt, float dtequal);

// Lines per block of text that a LineWriter formats at a time, and the
// longest line it allows for.
constexpr std::int64_t kBlockLines = 4096;
constexpr std::size_t kLongestLine = 128;

// Writes numbered lines to a unit: the lines are built in blocks of
// kBlockLines on the writer's threads, at most two blocks per thread ahead
// of the writing, and each block is handed to the unit in order on the
// calling thread, so the bytes and the file calls are the same for any
// number of threads. The text buffers are kept from one file to the next.
class LineWriter {
 public:
  explicit LineWriter(int threads) : group_(threads) {}

  // The threads for files of `lines` lines: at most one per block.
  static int threads_for(std::int64_t lines) {
    const std::int64_t blocks = (lines + kBlockLines - 1) / kBlockLines;
    return blocks > 1 ? static_cast<int>(std::min<std::int64_t>(plat::worker_count(), blocks)) : 1;
  }
  plat::WorkerGroup& group() { return group_; }

  // Writes the lines j = first, first + step, ... <= last, each built by
  // line(p, j) into a buffer (returning the end of the line, '\n'
  // included; line must only read what it shares), then flushes. A call
  // with no line still writes (nothing), so a file rewritten from its
  // start holds exactly these lines. Returns 0 or the unit's error code.
  template <class Line>
  int write(int unit, std::int64_t first, std::int64_t last, std::int64_t step, Line line) {
    const std::int64_t lines = last >= first ? (last - first) / step + 1 : 0;
    const std::int64_t blocks = (lines + kBlockLines - 1) / kBlockLines;
    const auto want = static_cast<std::size_t>(
        std::max<std::int64_t>(1, std::min<std::int64_t>(blocks, 2 * group_.threads())));
    if (slots_.size() < want) slots_.resize(want);
    // The buffers are made here, not by the workers (whose jobs must not
    // fail); without the memory the write fails as the system's would.
    for (std::size_t i = 0; i < want; ++i) {
      if (!slots_[i].text)
        slots_[i].text.reset(new (std::nothrow) char[kBlockLines * kLongestLine]);
      if (!slots_[i].text) return ENOMEM;
    }
    auto make = [&](std::int64_t b, Block& out) {
      char* p = out.text.get();
      const std::int64_t i0 = b * kBlockLines;
      const std::int64_t i1 = std::min(lines, i0 + kBlockLines);
      for (std::int64_t i = i0; i < i1; ++i) p = line(p, first + i * step);
      out.size = static_cast<std::size_t>(p - out.text.get());
    };
    int rc = plat::ordered_blocks(group_, blocks, slots_, make, [&](std::int64_t, Block& in) {
      return plat::unit_write_raw(unit, in.text.get(), in.size);
    });
    if (rc == 0 && blocks == 0) rc = plat::unit_write_raw(unit, nullptr, 0);
    if (rc != 0) return rc;
    return plat::unit_flush(unit);
  }

 private:
  struct Block {
    std::unique_ptr<char[]> text;
    std::size_t size = 0;
  };
  // The slots outlive the group, whose destructor waits for its jobs.
  std::vector<Block> slots_;
  plat::WorkerGroup group_;
};

}  // namespace keldar::exp
