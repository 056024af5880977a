// Rows as delimited text (CSV, TSV): every value the shortest text that
// reads back to the same single-precision number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fmt.h"
#include "platform/threads.h"
#include "tools/dyn/output.h"

namespace keldar::dyn {

// The shortest text that reads back to v (as std::to_chars writes it:
// plat::put_shortest); "nan", "inf" and "-inf" for the values that are not
// finite. Writes kLongestValue bytes at p (the text, at most 14
// characters, then scratch) and returns the end of the text.
constexpr int kLongestValue = plat::kShortestRoom;
char* put_value(char* p, float v);

// A header field: the name as it is, or quoted (RFC 4180: in double
// quotes, each double quote doubled) when it holds the separator, a
// double quote, a line feed or a carriage return.
std::string header_field(std::string_view name, char separator);

// Writes rows "time<sep>v1<sep>...\n" to an Output. Blocks of rows are
// formatted on `threads` threads (the calling thread among them while it
// waits for a block to write) and written in their order, so the bytes are
// those of one thread; only the calling thread writes.
class DelimitedWriter final : public RowSink {
 public:
  DelimitedWriter(Output& out, char separator, std::int64_t columns, int threads);
  DelimitedWriter(const DelimitedWriter&) = delete;
  DelimitedWriter& operator=(const DelimitedWriter&) = delete;

  // The rows of one block as the walk should hand them over: text blocks
  // of about a quarter of a megabyte.
  static std::int64_t block_rows(std::int64_t columns);

  bool header(const std::vector<std::string>& names, std::string& error);
  bool rows(const RowBlock& block, std::string& error) override;
  // Writes the blocks still being formatted.
  bool finish(std::string& error);

 private:
  struct Block {
    std::vector<unsigned char> data;  // n rows of columns + 1 values
    std::int64_t n = 0;
    std::string text;
  };
  void format(Block& b) const;
  bool write_next(std::string& error);  // waits for the oldest block and writes it

  Output& out_;
  char sep_;
  std::int64_t columns_;
  // A ring of blocks and the jobs formatting them; the group is declared
  // last, so that it waits for its jobs before the blocks go.
  std::vector<Block> blocks_;
  std::vector<std::uint64_t> jobs_;
  std::uint64_t next_seq_ = 0, next_write_ = 0;
  plat::WorkerGroup group_;
};

}  // namespace keldar::dyn
