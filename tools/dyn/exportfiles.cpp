/*
 * Recognises the program's export files, describes their contents and lists where their layout
 * breaks the rules. export_kind() picks the format, which the caller then passes to
 * describe_export() or check_export(). Both use the same readers, read_tsfile(), read_brimlo() and
 * read_plot(), which fill a small structure with facts and add violations to a list; describing
 * passes no list, so the violations are dropped. The readers carry on after most violations, so
 * that one pass can report several.
 */
#include "tools/dyn/exportfiles.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/env.h"
#include "platform/outputs.h"

namespace keldar::dyn {

namespace {

using std::int32_t;
using std::int64_t;

constexpr int64_t kRecord = 512;
constexpr int kPlotLine = 37;  // F18.8, a tab, E18.8
constexpr std::size_t kMostReported = 20;
constexpr int64_t kMostRead = int64_t{1} << 30;

// The numbers arrive as long long, so layouts must use %lld. Unused arguments are ignored by
// snprintf, and a message needing four numbers is joined from two calls.
std::string text_of(const char* layout, long long a = 0, long long b = 0, long long c = 0) {
  char buf[256];
  std::snprintf(buf, sizeof buf, layout, a, b, c);
  return buf;
}

// A file read through the platform: its size, and bytes by offset.
class File {
 public:
  explicit File(const std::string& path) {
    if (plat::env().open(path, plat::OpenMode::Read, fd_) != 0) fd_ = -1;
    if (fd_ >= 0 && plat::env().file_size(fd_, size_) != 0) size_ = -1;
  }
  ~File() {
    if (fd_ >= 0) plat::env().close(fd_);
  }
  // A file that failed to open or whose size is unknown is not ok, and read() and whole() then
  // return false, so callers may skip this test.
  bool ok() const { return fd_ >= 0 && size_ >= 0; }
  int64_t size() const { return size_; }
  // `n` bytes from `at`; false when the file does not hold them.
  bool read(int64_t at, void* out, std::size_t n) const {
    std::size_t got = 0;
    // A short read counts as a failure, so on success the whole buffer holds bytes from the file.
    return ok() && at >= 0 && plat::env().pread(fd_, out, n, at, got) == 0 && got == n;
  }
  bool whole(std::string& out) const {
    if (!ok() || size_ > kMostRead) return false;
    out.resize(static_cast<std::size_t>(size_));
    return read(0, out.data(), out.size());
  }

 private:
  int fd_ = -1;
  int64_t size_ = -1;
};

// Built by shifts from single bytes, so the result depends neither on the host's byte order nor on
// the alignment of p.
int32_t le32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<std::uint32_t>(p[0]) |
                              static_cast<std::uint32_t>(p[1]) << 8 |
                              static_cast<std::uint32_t>(p[2]) << 16 |
                              static_cast<std::uint32_t>(p[3]) << 24);
}

float lef(const unsigned char* p) {
  const std::uint32_t u = static_cast<std::uint32_t>(le32(p));
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// Words of the TS-file from record `rec` on (1-based), little endian.
bool words_at(const File& f, int64_t rec, int64_t count, std::vector<int32_t>& out) {
  // The count may run over several records, as records follow each other without gaps: record 2
  // starts at byte 512, and 512 words from there cover records 2 to 5.
  std::vector<unsigned char> bytes(static_cast<std::size_t>(count * 4));
  if (rec < 1 || !f.read((rec - 1) * kRecord, bytes.data(), bytes.size())) return false;
  out.resize(static_cast<std::size_t>(count));
  for (int64_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = le32(bytes.data() + 4 * i);
  return true;
}

// Gives the bytes in memory order, which on a little-endian host is their order in the file.
std::string word_text(int32_t w) {
  char c[4];
  std::memcpy(c, &w, 4);
  return std::string(c, 4);
}

// A record holds 128 words of 4 bytes, and a part is rounded up to whole records: 0 words take 0
// records, 128 take 1 and 129 take 2.
int64_t records_for(int64_t words) { return (words + 127) / 128; }

// ---- TS-file ----------------------------------------------------------------

struct TsVersion {
  int32_t series = 0, version = 0, address = 0, nlab = 0, npts = 0;
  float step = 0;
  std::string label;
};

// Reads the TS-file's header, directory and version blocks; violations
// go to `bad` (when given); false when the header cannot be read.
bool read_tsfile(const File& f, std::vector<int32_t>& header, std::vector<TsVersion>& versions,
                 std::vector<std::string>* bad) {
  auto add = [&](const std::string& s) {
    if (bad) bad->push_back(s);
  };
  // This is the one failure that returns false, and nothing has been added to bad by then, so the
  // caller reports it itself.
  if (!words_at(f, 1, 25, header)) return false;
  const int64_t records = f.size() / kRecord;
  if (f.size() % kRecord != 0)
    add(text_of("file: %lld bytes is not a whole number of 512-byte records", f.size()));
  if (header[0] != 2) add(text_of("header: directory address %lld, not 2", header[0]));
  if (word_text(header[1]) != "TSF " || word_text(header[2]) != " 2.1")
    add("header: version words '" + word_text(header[1]) + word_text(header[2]) +
        "', not 'TSF  2.1'");
  // The next free record is one past the last used one, so a file of 10 records allows 6 to 11.
  // Blocks and data areas found below must end before it.
  const int64_t next = header[24];
  if (next < 6 || next > records + 1)
    add(text_of("header: next free record %lld outside 6..%lld", next, records + 1));
  if (header[21] < 0 || (header[21] > 0 && header[20] != 6))
    add(text_of("header: file text of %lld words at record %lld, not at record 6", header[21],
                header[20]));
  std::vector<int32_t> dir;
  // Still true, as the header was read: a description can then show the header with no versions.
  if (!words_at(f, 2, 512, dir)) {
    add("directory: records 2 to 5 are not in the file");
    return true;
  }
  struct Span {
    int64_t from, to;
    std::string what;
  };
  // Each span is a range of records with both ends included, collected for the overlap test at the
  // end. Blocks that fail their own range test are left out.
  std::vector<Span> spans;
  if (header[21] > 0) spans.push_back({6, 6 + records_for(header[21]) - 1, "file text"});
  for (int32_t s = 1; s <= 512; ++s) {
    const int64_t at = dir[static_cast<std::size_t>(s - 1)];
    // Zero marks a directory entry that is not in use; the same holds for the address of a version
    // entry below.
    if (at == 0) continue;
    const std::string series = "series " + std::to_string(s);
    std::vector<int32_t> block;
    // A version block occupies four records and must end before the next free one: with next at
    // 10, a block at 6 ends in 9 and passes, one at 7 does not.
    if (at < 6 || at + 3 >= next || !words_at(f, at, 510, block)) {
      add(series + text_of(": version block at record %lld outside the file's blocks", at));
      continue;
    }
    spans.push_back({at, at + 3, series + " version block"});
    for (int32_t v = 1; v <= 102; ++v) {
      // The block is a table of 102 entries of five words, 510 in all: the address of the data
      // area, then the sizes of its four parts in words.
      const int32_t* e = block.data() + 5 * (v - 1);
      if (e[0] == 0) continue;
      const std::string what = series + " version " + std::to_string(v);
      if (e[1] != 0 || e[2] != 2 || e[3] < 0 || e[4] < 0) {
        add(what + text_of(": part sizes %lld %lld %lld", e[1], e[2], e[3]) +
            text_of(" %lld, not 0 2 NLAB NPTS", e[4]));
        continue;
      }
      // Each part starts on a new record, so they are rounded up one by one: sizes 0, 2, 10 and
      // 1000 take 0 + 1 + 1 + 8 = 10 records, and a data area at 20 ends in 29.
      const int64_t recs =
          records_for(e[1]) + records_for(e[2]) + records_for(e[3]) + records_for(e[4]);
      // The next free record comes from the header and may itself be wrong, so the end is also
      // compared with the records the file really has.
      if (e[0] < 6 || e[0] + recs - 1 >= next || e[0] + recs - 1 > records) {
        add(what + text_of(": data area at record %lld (%lld records) outside the file's blocks",
                           e[0], recs));
        continue;
      }
      spans.push_back({e[0], e[0] + recs - 1, what + " data"});
      TsVersion tv;
      tv.series = s;
      tv.version = v;
      tv.address = e[0];
      tv.nlab = e[3];
      tv.npts = e[4];
      std::vector<int32_t> part2, label;
      // Part 1 is empty, so part 2 starts at the address itself. If it cannot be read, the step
      // stays 0 and the version is still listed.
      if (words_at(f, e[0], 2, part2)) {
        std::memcpy(&tv.step, &part2[0], 4);
        if (part2[1] != 0) add(what + ": the word after the time step is not 0");
        if (!(std::isfinite(tv.step) && tv.step > 0))
          add(what + ": time step is not a positive number");
      }
      // Part 2 fills one record, which puts the label in the record after it. At most 64 words, or
      // 256 characters, are taken.
      if (e[3] > 0 && words_at(f, e[0] + 1, std::min<int32_t>(e[3], 64), label))
        for (int32_t w : label) tv.label += word_text(w);
      // For an empty or blank label find_last_not_of gives npos, and npos + 1 wraps to 0, so the
      // whole text is erased.
      tv.label.erase(tv.label.find_last_not_of(' ') + 1);
      versions.push_back(tv);
    }
  }
  // Once sorted by first record, comparing neighbours is enough to notice that records are shared:
  // if a span reaches into any later one, it also reaches into the one right after it. Ends are
  // inclusive, so 6 to 9 and 9 to 12 overlap.
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.from < b.from; });
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].from <= spans[i - 1].to)
      add(spans[i - 1].what + " and " + spans[i].what + ": records overlap");
  return true;
}

// ---- Brimlo pair ---------------------------------------------------------------

std::string brimlo_base(const std::string& path) {
  if (path.ends_with("_brimlo.ts")) return path.substr(0, path.size() - 3);
  return path.substr(0, path.size() - 4);
}

struct Brimlo {
  int32_t steps = 0, records = 0;
  std::vector<std::string> names;
  float t_first = 0, t_last = 0;
  bool times_rising = true;
};

bool read_brimlo(const std::string& path, Brimlo& b, std::vector<std::string>* bad,
                 std::string& error) {
  auto add = [&](const std::string& s) {
    if (bad) bad->push_back(s);
  };
  const std::string base = brimlo_base(path);
  const std::string ts = base + ".ts", key = base + ".key";
  File series(ts), keys(key);
  // Without a readable series file there is nothing to describe, so this fails with error set. A
  // missing key file is only a violation, and the facts from the series file remain.
  if (!series.ok()) {
    error = ts + " cannot be read";
    return false;
  }
  unsigned char head[8];
  if (!series.read(0, head, 8)) {
    error = ts + ": shorter than its first record";
    return false;
  }
  b.steps = le32(head);
  b.records = le32(head + 4);
  // Each record holds one 4-byte value per step, so 1000 steps and 5 records make 4000 * 5 = 20000
  // bytes. The product is formed in 64 bits, since a damaged step count could overflow 32.
  const int64_t recl = 4 * static_cast<int64_t>(b.steps);
  if (b.steps < 2) add(ts + text_of(": record 1 gives %lld steps, fewer than 2", b.steps));
  if (b.records < 2) add(ts + text_of(": record 1 gives %lld records, fewer than 2", b.records));
  if (b.steps >= 2 && b.records >= 2 && series.size() != recl * b.records)
    add(ts + text_of(": %lld bytes, record 1 asks for %lld records of %lld bytes", series.size(),
                     b.records, recl));
  // Testing the size first also keeps a nonsensical step count from allocating a buffer larger
  // than the file.
  if (b.steps >= 2 && series.size() >= 2 * recl) {
    std::vector<unsigned char> t(static_cast<std::size_t>(recl));
    if (series.read(recl, t.data(), t.size())) {
      b.t_first = lef(t.data());
      b.t_last = lef(t.data() + recl - 4);
      // Written as a negated comparison so that a NaN counts as not rising; equal neighbours fail
      // as well.
      for (int64_t i = 0; i + 1 < b.steps; ++i)
        if (!(lef(t.data() + 4 * (i + 1)) > lef(t.data() + 4 * i)) ||
            !std::isfinite(lef(t.data() + 4 * i)))
          b.times_rising = false;
      if (!b.times_rising) add(ts + ": the times of record 2 are not finite and rising");
    }
  }
  std::string text;
  if (!keys.whole(text)) {
    add(key + ": cannot be read");
    return true;
  }
  std::vector<std::string> lines;
  std::size_t at = 0;
  // A line feed at the very end does not produce an extra empty line, so the last element is the
  // END line in a well-formed file.
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) {
      add(key + ": the last line has no line end");
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  if (lines.empty() || lines.front() != "TIME") add(key + ": line 1 is not TIME");
  if (lines.size() < 2 || lines.back() != "END") add(key + ": the last line is not END");
  // The bound i + 1 < size skips the first and last lines and also holds for an empty list, where
  // size - 1 would wrap. A faulty line still adds a name, so that the numbering of the results
  // stays in step.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    if (lines[i].empty() || lines[i][0] != ' ')
      add(key + text_of(": line %lld does not start with a blank", static_cast<long long>(i + 1)));
    b.names.push_back(lines[i].empty() ? std::string() : lines[i].substr(1));
  }
  // Both files have two entries besides the results: TIME and END here, the counts and the times
  // in the series file. Three results therefore mean 5 lines and 5 records.
  if (b.records >= 2 && static_cast<int64_t>(lines.size()) != b.records)
    add(key + text_of(": %lld lines, the series file has %lld records",
                      static_cast<long long>(lines.size()), b.records));
  return true;
}

// ---- Plot file ----------------------------------------------------------------

// The field is a number in fixed or scientific form, right-aligned, or
// asterisks (a number that did not fit).
bool number_field(std::string_view f, double& v, bool& stars) {
  // Asterisks count as a valid field but leave v unset, so callers must look at stars before using
  // v.
  stars = f.find_first_not_of('*') == std::string_view::npos;
  if (stars) return true;
  const std::size_t first = f.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  const std::string s(f.substr(first));
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  // The number has to reach the end of the field, so blanks or other characters after it make the
  // field invalid.
  return end == s.c_str() + s.size();
}

struct Plot {
  int64_t lines = 0;
  double t_first = 0, t_last = 0, v_min = 0, v_max = 0;
};

void read_plot(const std::string& text, Plot& p, std::vector<std::string>* bad,
               const std::string& path) {
  std::vector<std::string> faults;
  int64_t faulty = 0;
  std::size_t at = 0;
  double previous = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    const std::string_view line(text.data() + at,
                                (nl == std::string::npos ? text.size() : nl) - at);
    ++p.lines;
    std::string fault;
    double t = 0, v = 0;
    bool ts = false, vs = false;
    // Only the first fault of a line is kept, and the order matters: the length is tested before
    // character 18 is read and before the line is cut into fields.
    if (nl == std::string::npos)
      fault = "no line end";
    else if (line.size() != kPlotLine || line[18] != '\t')
      fault = "not laid out as F18.8, a tab, E18.8";
    else if (!number_field(line.substr(0, 18), t, ts) || !number_field(line.substr(19), v, vs))
      fault = "not two numbers";
    else if (!ts && p.lines > 1 && !(t >= previous))
      fault = "time below the time of the line before";
    if (fault.empty()) {
      if (!ts) {
        if (p.lines == 1) p.t_first = t;
        p.t_last = t;
        previous = t;
      }
      if (!vs) {
        if (p.lines == 1 || v < p.v_min) p.v_min = v;
        if (p.lines == 1 || v > p.v_max) p.v_max = v;
      }
    } else {
      ++faulty;
      // Faults past the limit are only counted: 25 faulty lines give 20 messages and one saying
      // that 5 more are like these.
      if (faults.size() < kMostReported)
        faults.push_back(path + text_of(": line %lld: ", p.lines) + fault);
    }
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  if (bad) {
    bad->insert(bad->end(), faults.begin(), faults.end());
    if (faulty > static_cast<int64_t>(faults.size()))
      bad->push_back(path + text_of(": %lld more lines like these",
                                    faulty - static_cast<int64_t>(faults.size())));
  }
}

std::string g(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.8g", v);
  return buf;
}

}  // namespace

ExportKind export_kind(const std::string& path) {
  // Decided by name alone, before the file is opened, so a pair with a missing file is still
  // recognised and the problem is reported by its reader.
  if (path.ends_with("_brimlo.ts") || path.ends_with("_brimlo.key")) return ExportKind::Brimlo;
  File f(path);
  if (!f.ok()) return ExportKind::None;
  std::vector<int32_t> header;
  // The content is tested before the .plo ending, so a TS-file with that name is still taken as a
  // TS-file.
  if (f.size() >= kRecord && words_at(f, 1, 3, header) && header[0] == 2 &&
      word_text(header[1]) == "TSF ")
    return ExportKind::TsFile;
  if (path.ends_with(".plo")) return ExportKind::Plot;
  char line[kPlotLine + 1];
  // Reads one whole plot line of 37 characters and its line feed; a shorter file without the .plo
  // ending is no export.
  if (f.read(0, line, sizeof line) && line[18] == '\t' && line[kPlotLine] == '\n')
    return ExportKind::Plot;
  return ExportKind::None;
}

bool describe_export(const std::string& path, ExportKind kind, std::string& out,
                     std::string& error) {
  if (kind == ExportKind::TsFile) {
    File f(path);
    std::vector<int32_t> header;
    std::vector<TsVersion> versions;
    if (!read_tsfile(f, header, versions, nullptr)) {
      error = "shorter than a TS-file header";
      return false;
    }
    std::vector<int32_t> text;
    std::string file_text;
    if (header[21] > 0 && words_at(f, header[20], std::min<int32_t>(header[21], 64), text))
      for (int32_t w : text) file_text += word_text(w);
    // The length 2 is needed because the set of characters to strip contains a NUL, at which a
    // plain C string would end.
    file_text.erase(file_text.find_last_not_of(std::string(" \0", 2)) + 1);
    out += "Glimtra TS-file " + path + text_of(" (%lld bytes)\n", f.size());
    out += "created     " + text_of("%06lld %06lld", header[3], header[4]) +
           text_of("\nlast write  %06lld %06lld\n", header[5], header[6]);
    out += "file text   '" + file_text + "'\n";
    out +=
        text_of("series      %lld (versions written)\n", static_cast<long long>(versions.size()));
    for (const TsVersion& v : versions)
      out += text_of("%5lld v%-3lld", v.series, v.version) +
             text_of(" %10lld values, step ", v.npts) + g(v.step) + ", label '" + v.label + "'\n";
    return true;
  }
  if (kind == ExportKind::Brimlo) {
    Brimlo b;
    if (!read_brimlo(path, b, nullptr, error)) return false;
    const std::string base = brimlo_base(path);
    out += "Brimlo pair " + base + ".ts and " + base + ".key\n";
    // The first two records hold the counts and the times, so the results are two fewer than the
    // records.
    out += text_of("steps       %lld\nresults     %lld\n", b.steps, b.records - 2);
    out += "times       " + g(b.t_first) + " to " + g(b.t_last) + "\n";
    for (std::size_t i = 0; i < b.names.size(); ++i)
      out += text_of("%5lld ", static_cast<long long>(i + 1)) + b.names[i] + "\n";
    return true;
  }
  if (kind == ExportKind::Plot) {
    File f(path);
    std::string text;
    if (!f.whole(text)) {
      error = "cannot be read";
      return false;
    }
    Plot p;
    read_plot(text, p, nullptr, path);
    out += "ASCII plot file " + path + "\n";
    out += text_of("lines       %lld\n", p.lines);
    out += "times       " + g(p.t_first) + " to " + g(p.t_last) + "\n";
    out += "values      " + g(p.v_min) + " to " + g(p.v_max) + "\n";
    return true;
  }
  error = "not an export of the program";
  return false;
}

void check_export(const std::string& path, ExportKind kind, std::vector<std::string>& bad) {
  if (kind == ExportKind::TsFile) {
    File f(path);
    std::vector<int32_t> header;
    std::vector<TsVersion> versions;
    // The violations of a TS-file are added without the path, unlike those of the other two kinds.
    if (!read_tsfile(f, header, versions, &bad))
      bad.push_back(path + ": shorter than a TS-file header");
    return;
  }
  if (kind == ExportKind::Brimlo) {
    Brimlo b;
    std::string error;
    if (!read_brimlo(path, b, &bad, error)) bad.push_back(error);
    return;
  }
  File f(path);
  std::string text;
  if (!f.whole(text)) {
    bad.push_back(path + ": cannot be read");
    return;
  }
  Plot p;
  read_plot(text, p, &bad, path);
}

}  // namespace keldar::dyn
