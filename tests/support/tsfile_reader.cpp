/*
 * Decodes a file image by following record numbers from record 1 through the directory to each
 * series. Records have 512 bytes, or 128 words of 4 bytes, and both records and words count from
 * 1. An address goes through record_word with the shared flag ok before bytes are copied from it.
 */
#include "support/tsfile_reader.h"

#include <cstring>

#include "support/file_image.h"
#include "support/scratch.h"

namespace keldar::testsupport {

TsContents read_ts(const std::string& path) {
  TsContents c;
  const std::string b = read_file(path);
  bool ok = true;
  c.version = b.substr(4, 8);
  c.created_date = record_word(b, 1, 4, ok);
  c.next_free = record_word(b, 1, 25, ok);
  const std::int32_t text_rec = record_word(b, 1, 21, ok), text_len = record_word(b, 1, 22, ok);
  if (text_rec > 0 && text_len > 0 && text_len <= 128) {
    // Probes the last word of the text, so that ok covers its whole length before substr copies
    // it.
    record_word(b, text_rec, text_len, ok);
    if (ok) c.text = b.substr(static_cast<std::size_t>(text_rec - 1) * 512, 4u * text_len);
  }
  const std::int32_t dir = record_word(b, 1, 1, ok);
  for (int s = 1; s <= 512 && ok; ++s) {
    // Series 130 is word 2 of the second directory record: 129 / 128 = 1 and 129 % 128 + 1 = 2.
    const std::int32_t block = record_word(b, dir + (s - 1) / 128, (s - 1) % 128 + 1, ok);
    if (block == 0) break;
    TsSeries out;
    const std::int32_t area = record_word(b, block, 1, ok);
    const std::int32_t w2 = record_word(b, block, 3, ok), nlab = record_word(b, block, 4, ok),
                       npts = record_word(b, block, 5, ok);
    // Returning here leaves c.ok false, and the series read so far stay in c.
    if (!ok || area <= 0 || w2 != 2 || nlab < 0 || npts < 0) return c;
    const std::int32_t w = record_word(b, area, 1, ok);
    std::memcpy(&out.dt, &w, 4);
    const std::int64_t lab_rec = area + 1;
    // The labels fill whole records: 128 words take one, 129 take two, none take no record.
    const std::int64_t val_rec = lab_rec + (nlab + 127) / 128;
    if (nlab > 0) record_word(b, lab_rec, nlab, ok);
    // Probes the last value: for 300 points that is word 44 of the third record.
    if (npts > 0) record_word(b, val_rec + (npts - 1) / 128, (npts - 1) % 128 + 1, ok);
    if (!ok) return c;
    out.label = b.substr(static_cast<std::size_t>(lab_rec - 1) * 512, 4u * nlab);
    out.values.resize(static_cast<std::size_t>(npts));
    std::memcpy(out.values.data(), b.data() + (val_rec - 1) * 512, 4u * npts);
    c.series.push_back(std::move(out));
  }
  c.ok = ok;
  return c;
}

}  // namespace keldar::testsupport
