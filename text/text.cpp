/*
 * Finds the used part of blank-padded fields, appends to them in place and spells the clock as
 * one-character words. APPSTR takes its span from FRSTNB and LASTNB; DATSTR and TIMSTR read the
 * clock through DATTIM and share one word layout.
 */
#include "text/text.h"

#include <cmath>
#include <cstring>
#include <string>

#include "platform/env.h"

namespace keldar::txt {

std::int32_t LASTNB(std::string_view text) {
  std::int64_t n = static_cast<std::int64_t>(text.size());
  if (n <= 0) return 0;
  // Probes shorten the scan of long, mostly blank fields; the result is the
  // same as that of the plain backward scan.
  static constexpr double kFractions[] = {0.1, 0.2, 0.3, 0.4, 0.7};
  for (const double f : kFractions) {
    const std::int64_t k = std::llround(static_cast<double>(n) * f);
    if (k > 1 && k <= n) {
      bool blank = true;
      for (std::int64_t j = k; j <= n; ++j) {
        if (text[static_cast<std::size_t>(j - 1)] != ' ') {
          blank = false;
          break;
        }
      }
      if (blank) {
        // In a field of 80 with 5 characters used, the first probe finds 8 to 80 blank, so the
        // scan starts at 8. The fractions rise, so the first hit is the shortest.
        n = k;
        break;
      }
    }
  }
  for (std::int64_t j = n; j >= 1; --j) {
    if (text[static_cast<std::size_t>(j - 1)] != ' ') return static_cast<std::int32_t>(j);
  }
  return 0;
}

std::int32_t FRSTNB(std::string_view text) {
  for (std::size_t j = 0; j < text.size(); ++j) {
    if (text[j] != ' ') return static_cast<std::int32_t>(j + 1);
  }
  return 0;
}

void APPSTR(std::span<char> text, std::string_view suffix) {
  const std::size_t n = text.size();
  if (n == 0) return;
  const std::string_view cur(text.data(), n);
  const std::int32_t f = FRSTNB(cur);
  const std::int32_t l = LASTNB(cur);
  // Built in a work buffer, as the suffix may share storage with the text.
  std::string work;
  work.reserve(n);
  if (f != 0 && l != 0)
    work.append(cur.substr(static_cast<std::size_t>(f - 1), static_cast<std::size_t>(l - f + 1)));
  // In a field of 8, "  AB" and "CDEFGHI" give "ABCDEFGH": the leading blanks go and the suffix is
  // cut to 6.
  if (work.size() < n) work.append(suffix.substr(0, n - work.size()));
  std::memcpy(text.data(), work.data(), work.size());
  if (work.size() < n) std::memset(text.data() + work.size(), ' ', n - work.size());
}

void DATTIM(std::int32_t& year, std::int32_t& month, std::int32_t& day, std::int32_t& hour,
            std::int32_t& minute, std::int32_t& second) {
  // One reading fills all six fields, so they belong to the same moment.
  const plat::DateTime t = plat::env().now();
  year = t.year;
  month = t.month;
  day = t.day;
  hour = t.hour;
  minute = t.minute;
  second = t.second;
}

namespace {

// One character left-justified in a word: the character and three blanks.
std::int32_t char_word(char c) {
  const char bytes[4] = {c, ' ', ' ', ' '};
  std::int32_t w;
  // Copying bytes keeps the character first in memory on any byte order.
  std::memcpy(&w, bytes, 4);
  return w;
}

std::int32_t digit_word(std::int32_t d) {
  static const char kDigits[] = "0123456789";
  // Keeps the index within 0 to 9 for negative numbers too: -3 gives 7.
  return char_word(kDigits[((d % 10) + 10) % 10]);
}

// Needs room for 8 words; a, b and c show their last two digits.
void fill_words(plat::IVec words, std::int32_t a, char sep, std::int32_t b, std::int32_t c) {
  words.set(1, digit_word(a / 10));
  words.set(2, digit_word(a));
  words.set(3, char_word(sep));
  words.set(4, digit_word(b / 10));
  words.set(5, digit_word(b));
  words.set(6, char_word(sep));
  words.set(7, digit_word(c / 10));
  words.set(8, digit_word(c));
}

}  // namespace

void DATSTR(plat::IVec words) {
  std::int32_t y, mo, d, h, mi, s;
  DATTIM(y, mo, d, h, mi, s);
  fill_words(words, y % 100, '-', mo, d);
}

void TIMSTR(plat::IVec words) {
  std::int32_t y, mo, d, h, mi, s;
  DATTIM(y, mo, d, h, mi, s);
  fill_words(words, h, ':', mi, s);
}

}  // namespace keldar::txt
