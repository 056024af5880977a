// Words of a file's bytes, read and changed by the test itself (not
// through the units), for checking what the program wrote and for
// damaging a file on purpose. Words are four bytes in the machine's order;
// the files of this system are made of records of 512 bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace keldar::testsupport {

// The word at byte offset `at`.
inline std::int32_t word_at(const std::string& img, std::size_t at) {
  std::int32_t v;
  std::memcpy(&v, img.data() + at, 4);
  return v;
}
inline void set_word_at(std::string& img, std::size_t at, std::int32_t v) {
  std::memcpy(img.data() + at, &v, 4);
}

// Word k (from 1) of record r (from 1); 0, and ok = false, when it lies
// outside the bytes.
inline std::int32_t record_word(const std::string& img, std::int64_t r, std::int64_t k, bool& ok) {
  const std::int64_t off = (r - 1) * 512 + (k - 1) * 4;
  if (r < 1 || k < 1 || off + 4 > static_cast<std::int64_t>(img.size())) {
    ok = false;
    return 0;
  }
  return word_at(img, static_cast<std::size_t>(off));
}
inline std::int32_t record_word(const std::string& img, std::int64_t r, std::int64_t k) {
  bool ok = true;
  return record_word(img, r, k, ok);
}
inline float record_real(const std::string& img, std::int64_t r, std::int64_t k) {
  const std::int32_t w = record_word(img, r, k);
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}
// The characters of n words from word k of record r.
inline std::string record_text(const std::string& img, std::int64_t r, std::int64_t k,
                               std::int64_t n) {
  const std::int64_t off = (r - 1) * 512 + (k - 1) * 4;
  return img.substr(static_cast<std::size_t>(off), static_cast<std::size_t>(4 * n));
}
inline void set_record_word(std::string& img, std::int64_t r, std::int64_t k, std::int32_t v) {
  set_word_at(img, static_cast<std::size_t>((r - 1) * 512 + (k - 1) * 4), v);
}
// The word that holds four characters.
inline std::int32_t text_word(const char* four) {
  std::int32_t w;
  std::memcpy(&w, four, 4);
  return w;
}

}  // namespace keldar::testsupport
