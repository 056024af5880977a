// The source tree itself: every text the program prints can be found by
// searching the source for it. A message literal may be continued by the
// next literal between the items of a layout, never inside a word.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

struct Literal {
  std::string text;  // as written between the quotes, escapes undecoded
  std::size_t line;  // 1-based line of its opening quote
  std::size_t next;  // offset just behind the closing quote
};

// Offset of the first character behind the white space and comments at `at`.
std::size_t skip_space(std::string_view s, std::size_t at) {
  while (at < s.size()) {
    if (std::isspace(static_cast<unsigned char>(s[at]))) {
      ++at;
    } else if (s.compare(at, 2, "//") == 0) {
      const std::size_t end = s.find('\n', at);
      at = end == std::string_view::npos ? s.size() : end;
    } else if (s.compare(at, 2, "/*") == 0) {
      const std::size_t end = s.find("*/", at + 2);
      at = end == std::string_view::npos ? s.size() : end + 2;
    } else {
      break;
    }
  }
  return at;
}

// The ordinary string literal opening at `at` (s[at] is the quote).
Literal read_literal(std::string_view s, std::size_t at, std::size_t line) {
  std::size_t k = at + 1;
  while (k < s.size() && s[k] != '"' && s[k] != '\n') k += s[k] == '\\' ? 2 : 1;
  return Literal{std::string(s.substr(at + 1, k - at - 1)), line, k + 1};
}

// The characters of a literal's text, each with whether it was written as
// an escape (\n, \x7f, \033, ...).
std::vector<std::pair<char, bool>> characters(const std::string& text) {
  std::vector<std::pair<char, bool>> out;
  for (std::size_t k = 0; k < text.size();) {
    if (text[k] != '\\' || k + 1 == text.size()) {
      out.emplace_back(text[k++], false);
      continue;
    }
    std::size_t end = k + 2;
    if (text[k + 1] == 'x') {
      while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
    } else if (text[k + 1] >= '0' && text[k + 1] <= '7') {
      while (end < text.size() && end < k + 4 && text[end] >= '0' && text[end] <= '7') ++end;
    }
    out.emplace_back(text[end - 1], true);
    k = end;
  }
  return out;
}

// Characters of a word: letters and digits written as themselves (an
// escape stands for another character).
bool ends_in_word(const std::string& text) {
  const auto chars = characters(text);
  return !chars.empty() && !chars.back().second &&
         std::isalnum(static_cast<unsigned char>(chars.back().first));
}

bool starts_in_word(const std::string& text) {
  return !text.empty() && std::isalnum(static_cast<unsigned char>(text.front()));
}

bool both_digits(char a, char b) {
  return std::isdigit(static_cast<unsigned char>(a)) && std::isdigit(static_cast<unsigned char>(b));
}

// "line: ...tail|head..." for every pair of adjacent literals (only blanks,
// line ends and comments between them) joined inside a word. Runs of
// digits (tables of digit pairs) are not words.
std::vector<std::string> words_split_between_literals(std::string_view s) {
  std::vector<std::string> found;
  std::size_t line = 1;
  std::size_t k = 0;
  bool have_previous = false;
  Literal previous;
  while (k < s.size()) {
    const std::size_t next = skip_space(s, k);
    for (std::size_t j = k; j < next; ++j) line += s[j] == '\n';
    // Only blanks, line ends and comments lie behind the previous literal.
    const bool adjacent = have_previous;
    k = next;
    if (k >= s.size()) break;
    const char c = s[k];
    if (c == '\'') {  // a character literal
      std::size_t j = k + 1;
      while (j < s.size() && s[j] != '\'' && s[j] != '\n') j += s[j] == '\\' ? 2 : 1;
      k = j + 1;
      have_previous = false;
      continue;
    }
    if (c == 'R' && k + 1 < s.size() && s[k + 1] == '"') {  // a raw literal
      const std::size_t open = s.find('(', k);
      const std::string close = ")" + std::string(s.substr(k + 2, open - k - 2)) + "\"";
      const std::size_t end = s.find(close, open);
      const std::size_t stop = end == std::string_view::npos ? s.size() : end + close.size();
      for (std::size_t j = k; j < stop; ++j) line += s[j] == '\n';
      k = stop;
      have_previous = false;
      continue;
    }
    if (c == '"') {
      Literal lit = read_literal(s, k, line);
      if (adjacent && ends_in_word(previous.text) && starts_in_word(lit.text) &&
          !both_digits(previous.text.back(), lit.text.front())) {
        const std::size_t tail = previous.text.size() > 30 ? previous.text.size() - 30 : 0;
        found.push_back(std::to_string(previous.line) + ": ..." + previous.text.substr(tail) + "|" +
                        lit.text.substr(0, 30) + "...");
      }
      k = lit.next;
      previous = std::move(lit);
      have_previous = true;
      continue;
    }
    ++k;
    have_previous = false;
  }
  return found;
}

TEST(SourceTexts, TheScanFindsAWordSplitBetweenTwoLiterals) {
  const std::string q = "\"";
  // Built at run time, so that this file holds no split itself.
  const std::string split = "write(u, " + q + "5X,'Primary storage addr" + q + "\n   " + q +
                            "ess requested for'" + q + ");";
  EXPECT_EQ(words_split_between_literals(split),
            std::vector<std::string>{"1: ...5X,'Primary storage addr|ess requested for'..."});
  const std::string between_items =
      "write(u, " + q + "'A',/," + q + " " + q + "'B'" + q + ");" + q + "line\\n" + q + " " + q +
      "next" + q + ";" + q + "\\x7f" + q + " " + q + "F" + q + ";" + q + "0123" + q +
      " /* digits */ " + q + "4567" + q + ";" + q + "ab" + q + " + " + q + "cd" + q + ";";
  EXPECT_TRUE(words_split_between_literals(between_items).empty());
}

TEST(SourceTexts, NoLiteralIsContinuedInsideAWord) {
  const fs::path root(KELDAR_SOURCE_DIR);
  std::vector<std::string> found;
  std::size_t files = 0;
  for (const char* dir : {"platform", "driver", "dms", "raf", "resultsdb", "tsfile", "spectral",
                          "export", "tools", "tests", "fuzz", "bench"}) {
    std::error_code ec;
    if (!fs::is_directory(root / dir, ec)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / dir, ec)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      ++files;
      const std::string text = keldar::testsupport::read_file(entry.path().string());
      for (const std::string& f : words_split_between_literals(text))
        found.push_back(fs::relative(entry.path(), root).string() + ":" + f);
    }
  }
  EXPECT_GT(files, 50u);
  EXPECT_TRUE(found.empty()) << [&] {
    std::string all;
    for (const std::string& f : found) all += f + "\n";
    return all;
  }();
}

}  // namespace
