/*
 * Turns blocks of rows into delimited text, formatting them in parallel but keeping their order.
 * rows() copies each block into a slot of a ring and starts format() on it; write_next() waits for
 * the oldest slot and sends its text to the output. The counters next_seq_ and next_write_ mark
 * the two ends of the ring. Callers use header() first, then rows() for each block, then finish(),
 * without which the blocks still in the ring are not written.
 */
#include "tools/dyn/delimited.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/fmt.h"
#include "platform/threads.h"

namespace keldar::dyn {

char* put_value(char* p, float v) {
  if (std::isnan(v)) {
    std::memcpy(p, "nan", 3);
    return p + 3;
  }
  if (std::isinf(v)) {
    if (v < 0) *p++ = '-';
    std::memcpy(p, "inf", 3);
    return p + 3;
  }
  return plat::put_shortest(p, v);
}

// With a comma as separator, a,"b is returned as "a,""b", while a name without special characters
// gets no quotes.
std::string header_field(std::string_view name, char separator) {
  if (name.find_first_of(std::string{separator, '"', '\n', '\r'}) == std::string_view::npos)
    return std::string(name);
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

// Four threads get 10 blocks, one thread a single block. The ring keeps this size, because running
// jobs hold references to its elements.
DelimitedWriter::DelimitedWriter(Output& out, char separator, std::int64_t columns, int threads)
    : out_(out),
      sep_(separator),
      columns_(columns),
      blocks_(static_cast<std::size_t>(threads > 1 ? 2 * threads + 2 : 1)),
      jobs_(blocks_.size(), 0),
      group_(threads) {}

std::int64_t DelimitedWriter::block_rows(std::int64_t columns) {
  const std::int64_t bytes_per_row = (columns + 1) * 11 + 1;
  return std::clamp<std::int64_t>((256 << 10) / bytes_per_row, 16, 1 << 16);
}

void DelimitedWriter::format(Block& b) const {
  const std::int64_t k = columns_;
  // put_value may write scratch past the end of its text, so each value gets kLongestValue bytes
  // plus one for the separator or line feed; the last resize trims the rest.
  b.text.resize(static_cast<std::size_t>(b.n * (k + 1) * (kLongestValue + 1) + kLongestValue));
  char* p = b.text.data();
  const RowBlock rows{b.data.data(), b.n, k + 1};
  for (std::int64_t i = 0; i < b.n; ++i) {
    p = put_value(p, rows.time(i));
    for (std::int64_t j = 0; j < k; ++j) {
      *p++ = sep_;
      p = put_value(p, rows.value(i, j));
    }
    *p++ = '\n';
  }
  b.text.resize(static_cast<std::size_t>(p - b.text.data()));
}

bool DelimitedWriter::write_next(std::string& error) {
  const std::size_t slot = next_write_ % blocks_.size();
  group_.wait(jobs_[slot]);
  const Block& b = blocks_[slot];
  ++next_write_;
  return out_.write(b.text.data(), b.text.size(), error);
}

bool DelimitedWriter::header(const std::vector<std::string>& names, std::string& error) {
  std::string line = "time";
  for (const std::string& n : names) {
    line += sep_;
    line += header_field(n, sep_);
  }
  line += '\n';
  return out_.write(line.data(), line.size(), error);
}

bool DelimitedWriter::rows(const RowBlock& block, std::string& error) {
  const std::uint64_t seq = next_seq_;
  // The slot must be written out before it is reused: with 10 blocks, block 10 takes slot 0 and so
  // waits for block 0.
  while (seq - next_write_ >= blocks_.size()) {
    if (!write_next(error)) return false;
  }
  const std::size_t slot = seq % blocks_.size();
  Block& b = blocks_[slot];
  // The rows are kept packed: columns + 1 values each.
  const std::int64_t width = columns_ + 1;
  b.data.resize(static_cast<std::size_t>(block.n * width * 4));
  if (block.stride == width) {
    std::memcpy(b.data.data(), block.data, b.data.size());
  } else {
    for (std::int64_t i = 0; i < block.n; ++i)
      std::memcpy(b.data.data() + i * width * 4, block.data + i * block.stride * 4,
                  static_cast<std::size_t>(width * 4));
  }
  b.n = block.n;
  ++next_seq_;
  jobs_[slot] = group_.start([this, &b] { format(b); });
  // Blocks already formatted go out at once, in order, so that writing
  // overlaps with the formatting of the later ones.
  while (next_write_ < next_seq_ && group_.finished(jobs_[next_write_ % blocks_.size()])) {
    if (!write_next(error)) return false;
  }
  return true;
}

bool DelimitedWriter::finish(std::string& error) {
  while (next_write_ < next_seq_) {
    if (!write_next(error)) return false;
  }
  return true;
}

}  // namespace keldar::dyn
