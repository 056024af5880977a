// The TS-file read back by offset: header, directory, version blocks and
// the parts of the data areas that describe a version.
#include "tsfile/inspect.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "platform/file_reader.h"
#include "text/printed.h"

namespace keldar::tsf {

namespace {

using std::int32_t;
using std::int64_t;
using txt::printed;

// The words of a label and of the file text that are read, at most.
constexpr int32_t kShownWords = 64;

using plat::le32;

// `count` words of the file from record `rec` (1-based) on, little endian.
bool words_at(const plat::FileReader& f, int64_t rec, int64_t count, std::vector<int32_t>& out) {
  // The buffer is sized from count before anything is checked, so a count that comes from the file
  // has to be capped by the caller. A record below 1 or a failed read gives false and leaves out
  // as it was.
  std::vector<unsigned char> bytes(static_cast<std::size_t>(count * 4));
  if (rec < 1 || !f.read((rec - 1) * dms::kRecordBytes, bytes.data(), bytes.size())) return false;
  out.resize(static_cast<std::size_t>(count));
  for (int64_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = le32(bytes.data() + 4 * i);
  return true;
}

// Copies the bytes of the word as they lie in memory, so on a little-endian host the characters
// come out in file order, undoing le32.
std::string word_text(int32_t w) {
  char c[4];
  std::memcpy(c, &w, 4);
  return std::string(c, 4);
}

// Rounds up to whole records; 0 words take 0 records. With 128-word records, 128 words need 1
// record and 129 words need (129 + 127) / 128 = 2.
int64_t records_for(int64_t words) { return (words + dms::kRecordWords - 1) / dms::kRecordWords; }

}  // namespace

// The order of the && chain matters: the words are looked at once the read has filled them. The
// second version word is not compared, so a file that differs only there still passes.
bool has_tsfile_header(const std::string& path) {
  const plat::FileReader f(path);
  std::vector<int32_t> header;
  return f.ok() && f.size() >= dms::kRecordBytes && words_at(f, 1, kHeaderVersion, header) &&
         header[kHeaderDirectory - 1] == kDirectoryAddress &&
         word_text(header[kHeaderVersion - 1]) == kVersionWords[0];
}

// Walks from the header to the directory, the version blocks and their data areas. A fault goes
// through add and the walk continues with whatever can still be checked; false is returned only
// before anything is stored in ts. The file text and the versions are appended, so ts should come
// in fresh.
bool inspect_tsfile(const std::string& path, TsFileImage& ts, std::vector<std::string>* bad) {
  auto add = [&](const std::string& s) {
    if (bad) bad->push_back(s);
  };
  const plat::FileReader f(path);
  std::vector<int32_t> words;
  if (!words_at(f, 1, kHeaderWords, words)) return false;
  std::copy(words.begin(), words.end(), ts.header.begin());
  ts.file_bytes = f.size();
  auto h = [&](int k) { return ts.header_word(k); };

  const int64_t records = f.size() / dms::kRecordBytes;
  if (f.size() % dms::kRecordBytes != 0)
    add(printed("file: %lld bytes is not a whole number of %d-byte records",
                static_cast<long long>(f.size()), dms::kRecordBytes));
  if (h(kHeaderDirectory) != kDirectoryAddress)
    add(printed("header: directory address %d, not %d", h(kHeaderDirectory), kDirectoryAddress));
  const std::string version = word_text(h(kHeaderVersion)) + word_text(h(kHeaderVersion + 1));
  if (word_text(h(kHeaderVersion)) != kVersionWords[0] ||
      word_text(h(kHeaderVersion + 1)) != kVersionWords[1])
    add("header: version words '" + version + "', not 'TSF  2.1'");
  const int64_t next = h(kHeaderNextFree);
  // In a file of N records the next free record may be N + 1, the place right behind the last one.
  if (next < kFirstBlockAddress || next > records + 1)
    add(printed("header: next free record %lld outside %d..%lld", static_cast<long long>(next),
                kFirstBlockAddress, static_cast<long long>(records + 1)));
  const int32_t text_at = h(kHeaderText), text_words = h(kHeaderText + 1);
  if (text_words < 0 || (text_words > 0 && text_at != kFirstBlockAddress))
    add(printed("header: file text of %d words at record %d, not at record %d", text_words, text_at,
                kFirstBlockAddress));
  std::vector<int32_t> text;
  if (text_words > 0 && words_at(f, text_at, std::min(text_words, kShownWords), text))
    for (int32_t w : text) ts.file_text += word_text(w);
  // The length 2 is given because the literal would otherwise end at its zero byte. When no other
  // character is found, npos + 1 wraps to 0 and the whole text is erased.
  ts.file_text.erase(ts.file_text.find_last_not_of(std::string(" \0", 2)) + 1);

  std::vector<int32_t> dir;
  // The header is already stored in ts, so an unreadable directory is reported as a fault and the
  // result stays true.
  if (!words_at(f, kDirectoryAddress, kDirectoryWords, dir)) {
    add(printed("directory: records %d to %d are not in the file", kDirectoryAddress,
                kFirstBlockAddress - 1));
    return true;
  }
  struct Span {
    int64_t from, to;
    std::string what;
  };
  // Gathered for the overlap check at the end. The header and the directory need no span, because
  // each span added starts at kFirstBlockAddress or later.
  std::vector<Span> spans;
  if (text_words > 0)
    spans.push_back({kFirstBlockAddress, kFirstBlockAddress + records_for(text_words) - 1,
                     "file text"});
  for (int32_t s = 1; s <= kMaxSeries; ++s) {
    const int64_t at = dir[static_cast<std::size_t>(s - 1)];
    if (at == 0) continue;
    const std::string series = "series " + std::to_string(s);
    const int64_t block_last = at + kVersionBlockRecords - 1;
    std::vector<int32_t> block;
    // The bound next is itself a header word and may be wrong, so the read must succeed as well.
    if (at < kFirstBlockAddress || block_last >= next ||
        !words_at(f, at, kVersionBlockWords, block)) {
      add(series + printed(": version block at record %lld outside the file's blocks",
                           static_cast<long long>(at)));
      continue;
    }
    spans.push_back({at, block_last, series + " version block"});
    for (int32_t v = 1; v <= kMaxVersions; ++v) {
      const int32_t* e = block.data() + kEntryWords * (v - 1);
      if (e[0] == 0) continue;
      const std::string what = series + " version " + std::to_string(v);
      // An entry holds the address and then four part sizes: an empty part, the time step, the
      // label and the values. Negative sizes must stop here, since they serve as counts below.
      if (e[1] != 0 || e[2] != kStepWords || e[3] < 0 || e[4] < 0) {
        add(what + printed(": part sizes %d %d %d %d, not 0 %d NLAB NPTS", e[1], e[2], e[3], e[4],
                           kStepWords));
        continue;
      }
      // Each part starts on a record of its own, so the rounding is done per part. With 128-word
      // records, a label of 10 words and 300 values take 0 + 1 + 1 + 3 = 5 records.
      const int64_t recs =
          records_for(e[1]) + records_for(e[2]) + records_for(e[3]) + records_for(e[4]);
      const int64_t last = e[0] + recs - 1;
      // Both upper bounds are needed: next comes from the header and may point beyond the records
      // the file really has.
      if (e[0] < kFirstBlockAddress || last >= next || last > records) {
        add(what + printed(": data area at record %d (%lld records) outside the file's blocks",
                           e[0], static_cast<long long>(recs)));
        continue;
      }
      spans.push_back({e[0], last, what + " data"});
      SeriesVersion sv;
      sv.series = s;
      sv.version = v;
      sv.address = e[0];
      sv.nlab = e[3];
      sv.npts = e[4];
      std::vector<int32_t> part2, label;
      if (words_at(f, e[0], kStepWords, part2)) {
        // The word carries the bits of a float, so they are copied, not converted.
        std::memcpy(&sv.step, &part2[0], 4);
        if (part2[1] != 0) add(what + ": the word after the time step is not 0");
        if (!(std::isfinite(sv.step) && sv.step > 0))
          add(what + ": time step is not a positive number");
      }
      // The time step fills one record, so the label starts at the next. Widening to 64 bits first
      // keeps the addition from overflowing.
      if (e[3] > 0 && words_at(f, int64_t{e[0]} + 1, std::min(e[3], kShownWords), label))
        for (int32_t w : label) sv.label += word_text(w);
      sv.label.erase(sv.label.find_last_not_of(' ') + 1);
      ts.versions.push_back(std::move(sv));
    }
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.from < b.from; });
  // With the spans sorted by their start, comparing neighbours is enough to tell whether there is
  // any overlap: if no neighbours overlap, no two spans do.
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].from <= spans[i - 1].to)
      add(spans[i - 1].what + " and " + spans[i].what + ": records overlap");
  return true;
}

}  // namespace keldar::tsf
