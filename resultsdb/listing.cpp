// Texts one character per word: packing, unpacking, squeezing and the two
// listings of a block of rows.
#include "resultsdb/listing.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/fmt.h"
#include "platform/units.h"
#include "text/banner.h"
#include "text/text.h"

namespace keldar::rdb {
namespace {

using std::int32_t;
using std::int64_t;

// The block must lie inside the caller's view and its rows must fit the
// listing buffers; otherwise the listing refuses with a message (banner
// first, then the detail) and ierr - 1. A block of no rows (NSTR 0 or
// below) has nothing to check: its listing is the header alone.
bool block_fits(plat::IVec iarr, int32_t ndim, int32_t nstr, int32_t lu, std::string_view banner,
                int32_t& ierr) {
  if (nstr <= 0) return true;
  if (ndim > kListingWidth) {
    txt::error_banner(lu, banner);
    plat::write(lu,
                "/,2X,'    Row longer than the listing buffer  :',I10,/,"
                "2X,'    Longest row that can be listed      :',I10",
                {ndim, kListingWidth});
    ierr -= 1;
    return false;
  }
  if (ndim > 0 && static_cast<int64_t>(ndim) * nstr > iarr.size()) {
    txt::error_banner(lu, banner);
    plat::write(lu,
                "/,2X,'    Rows of the block                   :',I10,/,"
                "2X,'    Words per row                       :',I10,/,"
                "2X,'    Words in the array                  :',I10",
                {nstr, ndim, static_cast<long long>(iarr.size())});
    ierr -= 1;
    return false;
  }
  return true;
}

// Squeezes row `row` (ndim words) into `buf`: runs of blanks become one
// blank, the row ends at its first word 0, the rest of `buf` is blank.
void squeeze(plat::IVec row, int32_t ndim, std::array<int32_t, kListingWidth>& buf) {
  buf.fill(32);
  int32_t out = 0;
  bool blank = false;
  for (int32_t i = 1; i <= ndim; ++i) {
    const int32_t c = row(i);
    if (c == 0) break;
    if (c == 32) {
      if (blank) continue;
      blank = true;
    } else {
      blank = false;
    }
    buf[out++] = c;
  }
}

// Steps shared by both listings: squeeze every row in place and return
// the width (longest text). False after a failure of INT2CH (banner, ierr
// lowered).
bool squeeze_block(plat::IVec iarr, int32_t ndim, int32_t nstr, int32_t lu, std::string_view banner,
                   int32_t& width, int32_t& ierr) {
  std::array<char, kListingWidth> text;
  width = 0;
  squeeze_rows(iarr, ndim, nstr);
  for (int32_t k = 1; k <= nstr; ++k) {
    plat::IVec row =
        ndim > 0 ? iarr.sub(static_cast<int64_t>(k - 1) * ndim + 1, ndim) : plat::IVec();
    int32_t flag = 0;
    INT2CH(std::span<char>(text), row, ndim, lu, flag);
    if (flag != 0) {
      txt::error_banner(lu, banner);
      ierr -= 1;
      return false;
    }
    const int32_t l = txt::LASTNB(std::string_view(text.data(), text.size()));
    if (l > width) width = l;
  }
  return true;
}

// Text of row k, up to its last non-blank; false after a failure of INT2CH.
bool row_text(plat::IVec iarr, int32_t ndim, int32_t k, int32_t lu, std::string_view banner,
              std::array<char, kListingWidth>& text, std::string_view& out, int32_t& ierr) {
  plat::IVec row = ndim > 0 ? iarr.sub(static_cast<int64_t>(k - 1) * ndim + 1, ndim) : plat::IVec();
  int32_t flag = 0;
  INT2CH(std::span<char>(text), row, ndim, lu, flag);
  if (flag != 0) {
    txt::error_banner(lu, banner);
    ierr -= 1;
    return false;
  }
  out = txt::trimmed(std::string_view(text.data(), text.size()));
  return true;
}

// A row's text as the listing writes it: on the console every control
// character is shown as '?' (hidden_on_console). On any other unit the
// text is written as it is. The rows themselves keep their bytes.
std::string_view as_listed(int32_t lu, std::string_view text,
                           std::array<char, kListingWidth>& shown) {
  if (lu != plat::kConsoleOut) return text;
  const std::string s = shown_on_console(text);
  std::copy(s.begin(), s.end(), shown.begin());
  return std::string_view(shown.data(), s.size());
}

constexpr std::string_view kBannerA = "*** ERROR IN XWRI04_A ***";
constexpr std::string_view kBannerB = "*** ERROR IN XWRI04_B ***";

}  // namespace

std::size_t hidden_on_console(std::string_view text) {
  if (text.empty()) return 0;
  const auto c = static_cast<unsigned char>(text[0]);
  if ((c < 32 && c != 9) || c == 127) return 1;
  if (c == 0xC2 && text.size() > 1) {
    const auto next = static_cast<unsigned char>(text[1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

std::string shown_on_console(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t k = 0; k < text.size();) {
    const std::size_t hidden = hidden_on_console(text.substr(k));
    if (hidden == 0) {
      out += text[k++];
    } else {
      out += '?';
      k += hidden;
    }
  }
  return out;
}

void CH2INT(std::string_view str, plat::IVec iarr, int32_t ndim, int32_t nstr, int32_t lu,
            int32_t& ierr) {
  const int64_t words = static_cast<int64_t>(ndim < 0 ? 0 : ndim) * (nstr < 0 ? 0 : nstr);
  if (words > iarr.size()) {
    plat::write(lu, "/,/,'   Error in routine *CH2INT*              '");
    plat::write(lu,
                "/,/,'   Integer array shorter than the rows        ',/,"
                "'   Words required   :                         : ',I10,/,"
                "'   Length of array  :                         : ',I10",
                {static_cast<long long>(words), static_cast<long long>(iarr.size())});
    ierr -= 1;
    return;
  }
  for (int64_t i = 1; i <= words; ++i) iarr.set(i, 0);
  if (nstr <= 0) return;
  const std::size_t len = str.size() / static_cast<std::size_t>(nstr);
  for (int32_t k = 1; k <= nstr; ++k) {
    std::string_view text = str.substr((k - 1) * len, len);
    const int32_t l = txt::LASTNB(text);
    if (l > ndim) {
      plat::write(lu, "/,/,'   Error in routine *CH2INT*              '");
      plat::write(lu,
                  "/,/,'   Character string longer than integer  array ',/,"
                  "'   Length of string :                         : ',I10,/,"
                  "'   Length of array  :                         : ',I10",
                  {l, ndim});
      ierr -= 1;
      return;
    }
    const int64_t base = static_cast<int64_t>(k - 1) * ndim;
    for (int32_t i = 1; i <= l; ++i) iarr.set(base + i, static_cast<unsigned char>(text[i - 1]));
  }
}

void INT2CH(std::span<char> str, plat::IVec iarr, int32_t n, int32_t lu, int32_t& ierr) {
  for (char& c : str) c = ' ';
  if (n <= 0) {
    plat::write(lu, "/,/,'   Error in routine *INT2CH*              '");
    plat::write(lu, "/,/,'   Inpus string has illegal length            :',I10", {n});
    ierr -= 1;
    return;
  }
  int64_t m = n;
  if (m > static_cast<int64_t>(str.size())) m = static_cast<int64_t>(str.size());
  if (m > iarr.size()) m = iarr.size();
  for (int64_t i = 1; i <= m; ++i) {
    const int32_t c = iarr(i);
    if (c == 0) break;
    str[i - 1] = static_cast<char>(static_cast<unsigned char>(c & 0xFF));
  }
}

void squeeze_rows(plat::IVec iarr, int32_t ndim, int32_t nstr) {
  if (ndim < 1 || ndim > kListingWidth) return;
  std::array<int32_t, kListingWidth> buf;
  for (int32_t k = 1; k <= nstr; ++k) {
    plat::IVec row = iarr.sub(static_cast<int64_t>(k - 1) * ndim + 1, ndim);
    squeeze(row, ndim, buf);
    for (int32_t i = 1; i <= ndim; ++i) row.set(i, buf[i - 1]);
  }
}

std::string listed_text(plat::IVec row, int32_t ndim) {
  if (ndim < 1) return {};
  const int32_t n = ndim < kListingWidth ? ndim : kListingWidth;
  std::array<int32_t, kListingWidth> buf;
  squeeze(row.sub(1, n), n, buf);
  std::string text;
  for (int32_t i = 0; i < n; ++i)
    text += static_cast<char>(static_cast<unsigned char>(buf[i] & 0xFF));
  return std::string(txt::trimmed(text));
}

void XWRI04_A(plat::IVec iarr, int32_t ndim, int32_t nstr, int32_t lu, int32_t& ierr) {
  if (lu < 6) return;
  if (!block_fits(iarr, ndim, nstr, lu, kBannerA, ierr)) return;
  int32_t width = 0;
  if (!squeeze_block(iarr, ndim, nstr, lu, kBannerA, width, ierr)) return;
  plat::write(lu, "A,I3,A,I3", {"$DATA", nstr, " CHARACTER*", width});
  std::array<char, kListingWidth> text, shown;
  for (int32_t k = 1; k <= nstr; ++k) {
    std::string_view t;
    if (!row_text(iarr, ndim, k, lu, kBannerA, text, t, ierr)) return;
    plat::write(lu, "A", {as_listed(lu, t, shown)});
  }
}

void XWRI04_B(plat::IVec iarr, int32_t ndim, int32_t nstr, int32_t lu, int32_t& ierr) {
  if (lu < 6) return;
  if (!block_fits(iarr, ndim, nstr, lu, kBannerB, ierr)) return;
  int32_t width = 0;
  if (!squeeze_block(iarr, ndim, nstr, lu, kBannerB, width, ierr)) return;
  std::array<char, kListingWidth> text, shown;
  for (int32_t k = 1; k <= nstr; ++k) {
    std::string_view t;
    if (!row_text(iarr, ndim, k, lu, kBannerB, text, t, ierr)) return;
    plat::write(lu, "I6,A,A", {k, " :  ", as_listed(lu, t, shown)});
  }
}

}  // namespace keldar::rdb
