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

DelimitedWriter::DelimitedWriter(Output& out, char separator, std::int64_t columns, int threads)
    : out_(out), sep_(separator), columns_(columns) {
  if (threads > 1) {
    blocks_.resize(static_cast<std::size_t>(2 * threads + 2));
    for (int i = 0; i < threads; ++i) workers_.push_back(plat::start_thread([this] { work(); }));
  } else {
    blocks_.resize(1);
  }
}

DelimitedWriter::~DelimitedWriter() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
  }
  work_cv_.notify_all();
  for (std::thread& t : workers_) t.join();
}

std::int64_t DelimitedWriter::block_rows(std::int64_t columns) {
  const std::int64_t bytes_per_row = (columns + 1) * 11 + 1;
  return std::clamp<std::int64_t>((256 << 10) / bytes_per_row, 16, 1 << 16);
}

void DelimitedWriter::format(Block& b) const {
  const std::int64_t k = columns_;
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

void DelimitedWriter::work() {
  for (;;) {
    std::unique_lock<std::mutex> lock(m_);
    work_cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;
    const std::uint64_t seq = queue_.front();
    queue_.pop_front();
    Block& b = blocks_[seq % blocks_.size()];
    lock.unlock();
    format(b);
    lock.lock();
    b.done = true;
    lock.unlock();
    done_cv_.notify_all();
  }
}

bool DelimitedWriter::write_next(std::string& error) {
  Block& b = blocks_[next_write_ % blocks_.size()];
  {
    std::unique_lock<std::mutex> lock(m_);
    done_cv_.wait(lock, [&] { return b.done; });
  }
  const bool ok = out_.write(b.text.data(), b.text.size(), error);
  b.done = false;
  ++next_write_;
  return ok;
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
  while (seq - next_write_ >= blocks_.size() && next_write_ < next_seq_) {
    if (!write_next(error)) return false;
  }
  Block& b = blocks_[seq % blocks_.size()];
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
  if (workers_.empty()) {
    format(b);
    b.done = true;
    return write_next(error);
  }
  {
    std::lock_guard<std::mutex> lock(m_);
    queue_.push_back(seq);
  }
  work_cv_.notify_one();
  // Blocks already formatted go out at once, in order, so that writing
  // overlaps with the formatting of the later ones.
  while (next_write_ < next_seq_) {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (!blocks_[next_write_ % blocks_.size()].done) break;
    }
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
