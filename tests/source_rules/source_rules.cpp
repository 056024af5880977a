/*
 * Scans the sources under the ordered folders of a tree and collects the includes, signatures, raw
 * reads and numbers that break the rules. check_tree first has load_rules read the layout headers
 * into a Rules, since values and signatures come from the scanned tree itself, and stops with an
 * error if one is missing. It then lists the files and hands them to check_file, which turns a
 * text into tokens with Lexer, resolves the includes and compares the other tokens with the loaded
 * Rules. Expression serves the loading step by working out constants from tokens. The violations
 * are sorted by file and line at the end.
 */
#include "source_rules/source_rules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>

namespace keldar::source_rules {
namespace {

namespace fs = std::filesystem;

// From the lowest folder to the highest.
constexpr std::array<std::string_view, 13> kOrder = {"platform",  "text",   "dms",      "raf",
                                                     "resultsdb", "tsfile", "spectral", "export",
                                                     "driver",    "reader", "analysis", "python",
                                                     "tools"};
// Folders that may include anything and that no folder of the order includes.
constexpr std::array<std::string_view, 3> kFree = {"tests", "bench", "fuzz"};

// The writer of results databases, which spells the layout it writes.
constexpr std::string_view kWriter = "tools/dynbuild";

// A layout number is at least this large: smaller ones are the counts and
// widths every source has of its own.
constexpr std::uint64_t kSmallestLayoutNumber = 20;

// One format and where its secrets live. An empty signature_header or reader means the format has
// no such rule, and load_rules then skips that step.
struct Format {
  std::string_view name;
  std::vector<std::string_view> folders;  // the first owns it; including any brings its numbers
  std::vector<std::string_view> headers;  // the layout headers, in the order their names build up
  std::string_view signature_header, signature_name;  // the first string literal after the name
  std::string_view reader, reader_source;             // a routine reading raw positions
};

// Built once on the first call and kept until the program ends, so Rules::Owned can hold plain
// pointers into it.
const std::vector<Format>& formats() {
  static const std::vector<Format> all = {
      {"PERLOX",
       {"raf"},
       {"raf/raf.h", "raf/raf_internal.h"},
       "raf/raf.h",
       "kSignature",
       "key_number",
       "raf/inspect.cpp"},
      {"results database",
       {"resultsdb"},
       {"resultsdb/access.h", "resultsdb/params.h"},
       "",
       "",
       "",
       ""},
      {"TS-file",
       {"tsfile", "dms"},
       {"dms/recfile.h", "tsfile/tsfile.h"},
       "tsfile/tsfile.h",
       "kVersionWords",
       "",
       ""},
  };
  return all;
}

// The position in kOrder, 0 for platform and 12 for tools. Folders outside the order, the free
// ones included, give -1.
int rank_of(std::string_view folder) {
  for (std::size_t k = 0; k < kOrder.size(); ++k)
    if (kOrder[k] == folder) return static_cast<int>(k);
  return -1;
}

bool is_free(std::string_view folder) {
  return std::find(kFree.begin(), kFree.end(), folder) != kFree.end();
}

// The first component of a path relative to the root: "raf" for raf/raf.h. A file lying directly
// in the root gives its own name, which is then no folder of the order.
std::string top_folder(const fs::path& rel) {
  return rel.empty() ? std::string() : rel.begin()->string();
}

// ---- The tokens of a source: what the rules look at, comments left out.

enum class Kind { Include, String, Number, Identifier, Punct };

struct Token {
  Kind kind;
  std::string text;  // a string literal's text as written, escapes undecoded
  std::size_t line;
};

// The cast matters: std::isalpha is undefined for a negative char, which a byte above 127 can be.
bool identifier_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Cuts a source into tokens in one pass, with i_ as the shared read position. The helpers start at
// i_ and leave it behind what they consumed, which is what makes the loop in run() end. The tokens
// own their text, so they may outlive the source; the lexer itself holds just a view of it.
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  // Moves the tokens out at the end, so a lexer is good for one run.
  std::vector<Token> run() {
    bool line_start = true;  // nothing but blanks since the last line end
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\n') {
        ++line_;
        ++i_;
        line_start = true;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++i_;
      } else if (c == '/' && at(i_ + 1) == '/') {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else if (c == '/' && at(i_ + 1) == '*') {
        const std::size_t end = s_.find("*/", i_ + 2);
        advance_to(end == std::string_view::npos ? s_.size() : end + 2);
      } else {
        // A # opens a directive when only blanks or comments stand before it on its line;
        // line_start must be read here before it is cleared.
        const bool directive = c == '#' && line_start;
        line_start = false;
        if (directive) {
          directive_at();
        } else if (identifier_start(c)) {
          identifier();
        } else if (c == '"') {
          out_.push_back({Kind::String, quoted('"'), line_});
        } else if (c == '\'') {
          // Still has to be consumed as a unit: the quote inside '"' would otherwise open a string
          // and swallow the code after it.
          quoted('\'');  // a character literal: nothing to check
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && std::isdigit(static_cast<unsigned char>(at(i_ + 1))))) {
          number();
        } else {
          // Operators come out one character at a time: << is two '<' tokens and :: two ':'
          // tokens. The shift test in check_file and the qualified names in Expression count on
          // it.
          out_.push_back({Kind::Punct, std::string(1, c), line_});
          ++i_;
        }
      }
    }
    return std::move(out_);
  }

 private:
  // Gives '\0' past the end, so lookahead needs no bounds check of its own.
  char at(std::size_t k) const { return k < s_.size() ? s_[k] : '\0'; }

  // Jumps over text that may span lines and counts the line ends in it, without which the tokens
  // after a block comment or raw string would carry too small a line.
  void advance_to(std::size_t end) {
    line_ +=
        static_cast<std::size_t>(std::count(s_.begin() + static_cast<std::ptrdiff_t>(i_),
                                            s_.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
    i_ = end;
  }

  // Stops at a line end, so a directive is not continued into the next line.
  void skip_blanks(std::size_t& k) const {
    while (at(k) == ' ' || at(k) == '\t') ++k;
  }

  // An include gives its quoted path and ends the line; another directive
  // gives its tokens as any line does.
  void directive_at() {
    std::size_t k = i_ + 1;
    skip_blanks(k);
    // At this point k is at most the size of the text, which compare accepts as a start; beyond
    // it, it would throw.
    if (s_.compare(k, 7, "include") != 0) {
      // Passes over the # alone. The rest of the line goes through run() as usual, so the 512 of a
      // "#define N 512" is still a number token.
      ++i_;
      return;
    }
    k += 7;
    skip_blanks(k);
    // An include in angle brackets gives no token and so is not checked.
    if (at(k) == '"') {
      // Stopping at the line end as well keeps an unclosed path from reaching into later lines.
      const std::size_t end = s_.find_first_of("\"\n", k + 1);
      if (end != std::string_view::npos && s_[end] == '"')
        out_.push_back({Kind::Include, std::string(s_.substr(k + 1, end - k - 1)), line_});
    }
    while (i_ < s_.size() && s_[i_] != '\n') ++i_;
  }

  void identifier() {
    std::size_t k = i_;
    while (k < s_.size() && identifier_char(s_[k])) ++k;
    const std::string_view word = s_.substr(i_, k - i_);
    // Raw strings are recognised by their prefix, since a backslash or a quote inside them has no
    // special meaning and quoted() would end them in the wrong place.
    const bool raw = word == "R" || word == "LR" || word == "uR" || word == "UR" || word == "u8R";
    const bool prefix = word == "L" || word == "u" || word == "U" || word == "u8";
    if (raw && at(k) == '"') {
      raw_string(k);
    } else if (prefix && (at(k) == '"' || at(k) == '\'')) {
      // Drops the prefix: run() meets the quote next and reads L"x" just as "x".
      i_ = k;  // the literal follows
    } else {
      out_.push_back({Kind::Identifier, std::string(word), line_});
      i_ = k;
    }
  }

  // R"delim( ... )delim" from the quote at `k`.
  void raw_string(std::size_t k) {
    const std::size_t open = s_.find('(', k);
    if (open == std::string_view::npos) {
      advance_to(s_.size());
      return;
    }
    // The delimiter stands between the quote and the parenthesis: R"x( is closed by )x" and not by
    // a bare )".
    const std::string close = ")" + std::string(s_.substr(k + 1, open - k - 1)) + "\"";
    const std::size_t end = s_.find(close, open + 1);
    const std::size_t stop = end == std::string_view::npos ? s_.size() : end;
    // Stored before advance_to moves line_, so the token has the line on which the literal starts,
    // not the one on which it ends.
    out_.push_back({Kind::String, std::string(s_.substr(open + 1, stop - open - 1)), line_});
    advance_to(end == std::string_view::npos ? s_.size() : end + close.size());
  }

  // The text of a literal between two `quote`s on one line, escapes
  // skipped over.
  std::string quoted(char quote) {
    std::size_t k = i_ + 1;
    while (k < s_.size() && s_[k] != quote && s_[k] != '\n') k += s_[k] == '\\' ? 2 : 1;
    // The step of two over a backslash at the very end of the text passes the end by one.
    k = std::min(k, s_.size());
    std::string text(s_.substr(i_ + 1, k - i_ - 1));
    // Without a closing quote the position stays on the line end, which run() must still see to
    // count the line.
    i_ = k < s_.size() && s_[k] == quote ? k + 1 : k;
    return text;
  }

  // A preprocessing number: digits, letters, points, digit separators and
  // the sign of an exponent.
  void number() {
    std::size_t k = i_ + 1;
    for (;;) {
      const char c = at(k);
      const char before = s_[k - 1];
      const bool exponent_sign = (c == '+' || c == '-') &&
                                 (before == 'e' || before == 'E' || before == 'p' || before == 'P');
      // A quote belongs to the number only if a letter, digit or underscore follows: 2'00 is one
      // token.
      const bool separator = c == '\'' && identifier_char(at(k + 1));
      if (!(identifier_char(c) || c == '.' || exponent_sign || separator)) break;
      ++k;
    }
    out_.push_back({Kind::Number, std::string(s_.substr(i_, k - i_)), line_});
    i_ = k;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::vector<Token> out_;
};

// False past the end, so callers may ask about the token after the last.
bool is_punct(const std::vector<Token>& t, std::size_t k, char c) {
  return k < t.size() && t[k].kind == Kind::Punct && t[k].text[0] == c;
}

// The value of a decimal integer literal (digit separators and suffixes
// allowed); none for other numbers (hexadecimal, octal, floating).
std::optional<std::uint64_t> decimal_value(const std::string& text) {
  std::uint64_t v = 0;
  std::size_t k = 0;
  // A leading 0 marks hexadecimal, octal, binary or a fraction such as 0.5. A lone "0" goes on and
  // gives 0.
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  for (; k < text.size(); ++k) {
    const char c = text[k];
    if (c == '\'') continue;
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    // Refuses before the multiplication could overflow: up to this bound, v * 10 + 9 still fits in
    // 64 bits.
    if (v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // What is left must be a suffix of u and l: 512u gives 512, while 25.0f stops at the point and
  // gives none.
  for (; k < text.size(); ++k) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[k])));
    if (c != 'u' && c != 'l') return std::nullopt;
  }
  return v;
}

// ---- The layout numbers of the headers.

// Evaluates `t[k..end)`: integer literals, names known so far (a
// qualified name by its last part), + - * / and parentheses.
class Expression {
 public:
  // Keeps references to the tokens and the map, so both must outlive the object. `k` is the first
  // token, `end` the one after the last.
  Expression(const std::vector<Token>& t, std::size_t k, std::size_t end,
             const std::map<std::string, std::int64_t>& known)
      : t_(t), k_(k), end_(end), known_(known) {}

  // The whole range has to be used up. In 1 << 4 the sum ends at the '<', and the constant gets no
  // value rather than a wrong 1.
  std::optional<std::int64_t> value() {
    const auto v = sum();
    if (!v || k_ != end_) return std::nullopt;
    return v;
  }

 private:
  // sum, product and primary call one another downwards, which gives * and / their precedence; the
  // loops work from the left, so 10 - 4 - 3 is 3. No value anywhere makes the whole expression
  // have none.
  std::optional<std::int64_t> sum() {
    auto v = product();
    while (v && k_ < end_ && (is_punct(t_, k_, '+') || is_punct(t_, k_, '-'))) {
      const bool plus = t_[k_++].text[0] == '+';
      const auto r = product();
      if (!r) return std::nullopt;
      v = plus ? *v + *r : *v - *r;
    }
    return v;
  }
  std::optional<std::int64_t> product() {
    auto v = primary();
    while (v && k_ < end_ && (is_punct(t_, k_, '*') || is_punct(t_, k_, '/'))) {
      const bool times = t_[k_++].text[0] == '*';
      const auto r = primary();
      // A zero divisor gives no value; the division itself would be undefined. Other quotients are
      // cut to integers as in C++.
      if (!r || (!times && *r == 0)) return std::nullopt;
      v = times ? *v * *r : *v / *r;
    }
    return v;
  }
  std::optional<std::int64_t> primary() {
    if (k_ >= end_) return std::nullopt;
    const Token& tok = t_[k_];
    if (is_punct(t_, k_, '(')) {
      ++k_;
      const auto v = sum();
      if (!v || !is_punct(t_, k_, ')')) return std::nullopt;
      ++k_;
      return v;
    }
    if (is_punct(t_, k_, '-')) {
      ++k_;
      const auto v = primary();
      return v ? std::optional<std::int64_t>(-*v) : std::nullopt;
    }
    if (tok.kind == Kind::Number) {
      ++k_;
      const auto v = decimal_value(tok.text);
      // Checked before the cast, since a larger number has no signed 64-bit value.
      if (!v || *v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(*v);
    }
    if (tok.kind != Kind::Identifier) return std::nullopt;
    std::string name = tok.text;
    ++k_;
    // Keeps the last part of a qualified name, as `known` stores bare names: dms::kRecordWords is
    // looked up as kRecordWords.
    while (is_punct(t_, k_, ':') && is_punct(t_, k_ + 1, ':') && k_ + 2 < end_ &&
           t_[k_ + 2].kind == Kind::Identifier) {
      name = t_[k_ + 2].text;
      k_ += 3;
    }
    const auto it = known_.find(name);
    // A name not read yet gives no value, which is why the order of Format::headers matters.
    if (it == known_.end()) return std::nullopt;
    return it->second;
  }

  const std::vector<Token>& t_;
  std::size_t k_, end_;
  const std::map<std::string, std::int64_t>& known_;
};

// Takes the bytes unchanged. An empty file is a success with empty text; false means it could not
// be opened.
bool read_text(const fs::path& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  text = all.str();
  return true;
}

struct LayoutNumber {
  std::string name, header;
};

// The numbers of one format, by value, with their names.
using Numbers = std::multimap<std::uint64_t, LayoutNumber>;

// Adds the constexpr integers "kName = <expression>;" of a header to
// `known` and those of kSmallestLayoutNumber or more to `numbers`.
void read_constants(const std::vector<Token>& t, const std::string& header,
                    std::map<std::string, std::int64_t>& known, Numbers& numbers) {
  for (std::size_t k = 0; k + 1 < t.size(); ++k) {
    const Token& name = t[k];
    // The '=' must follow the name at once, so an array such as kVersionWords[2] = {...} is passed
    // over.
    if (name.kind != Kind::Identifier || name.text.size() < 2 || name.text[0] != 'k' ||
        !std::isupper(static_cast<unsigned char>(name.text[1])) || !is_punct(t, k + 1, '='))
      continue;
    // A constexpr declaration: the keyword since the end of the last one.
    bool declared = false;
    // Walks back to the end of the previous statement or to a brace. j-- > 0 stops at token 0
    // without wrapping the unsigned index.
    for (std::size_t j = k; j-- > 0;) {
      if (is_punct(t, j, ';') || is_punct(t, j, '{') || is_punct(t, j, '}')) break;
      if (t[j].kind == Kind::Identifier && t[j].text == "constexpr") declared = true;
    }
    std::size_t end = k + 2;
    while (end < t.size() && !is_punct(t, end, ';')) ++end;
    if (!declared || end == t.size()) continue;
    const auto v = Expression(t, k + 2, end, known).value();
    // Strings and expressions that Expression cannot work out end here.
    if (!v) continue;
    // Recorded even when below 20, as a later constant may build on it: a 4 is no layout number
    // itself, but 4 * 128 is.
    known[name.text] = *v;
    if (*v >= static_cast<std::int64_t>(kSmallestLayoutNumber))
      numbers.emplace(static_cast<std::uint64_t>(*v), LayoutNumber{name.text, header});
  }
}

// The first string literal after the name `name`.
std::optional<std::string> literal_after(const std::vector<Token>& t, std::string_view name) {
  // Looks up to the next ';' after the name; if no literal comes before it, the search goes on
  // with the next occurrence of the name.
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (t[k].kind != Kind::Identifier || t[k].text != name) continue;
    for (std::size_t j = k + 1; j < t.size() && !is_punct(t, j, ';'); ++j)
      if (t[j].kind == Kind::String) return t[j].text;
  }
  return std::nullopt;
}

// Needs k < t.size(). The whole identifier must match, so my_key_number( does not count, but a
// declaration does, since it has the same two tokens.
bool calls(const std::vector<Token>& t, std::size_t k, std::string_view routine) {
  return t[k].kind == Kind::Identifier && t[k].text == routine && is_punct(t, k + 1, '(');
}

// The formats with what load_rules found in the tree. check_file keeps pointers to the elements
// while it works, so the vector must not change during the checks.
struct Rules {
  struct Owned {
    const Format* format;
    Numbers numbers;
    std::string signature;
  };
  std::vector<Owned> formats;
};

bool load_rules(const fs::path& root, Rules& rules, std::string& error) {
  // Shared by the formats, so a header can use names from headers read before it. A name defined
  // twice keeps its last value.
  std::map<std::string, std::int64_t> known;
  for (const Format& f : formats()) {
    Rules::Owned owned{&f, {}, {}};
    for (std::string_view h : f.headers) {
      std::string text;
      if (!read_text(root / h, text)) return error = "no layout header " + std::string(h), false;
      read_constants(Lexer(text).run(), std::string(h), known, owned.numbers);
    }
    // An empty set would match nothing in check_file and so switch the number rule off without a
    // word.
    if (owned.numbers.empty())
      return error = "the headers of the " + std::string(f.name) + " define no layout number",
             false;
    if (!f.signature_header.empty()) {
      std::string text;
      const auto sig = read_text(root / f.signature_header, text)
                           ? literal_after(Lexer(text).run(), f.signature_name)
                           : std::nullopt;
      // An empty signature is refused too, because check_file takes it to mean that the format has
      // none.
      if (!sig || sig->empty())
        return error = "no signature " + std::string(f.signature_name) + " in " +
                       std::string(f.signature_header),
               false;
      owned.signature = *sig;
    }
    if (!f.reader.empty()) {
      std::string text;
      bool found = false;
      if (read_text(root / f.reader_source, text)) {
        const std::vector<Token> t = Lexer(text).run();
        // Proves that the routine is still spelled this way in its source; after a renaming the
        // rule would find no call at all.
        for (std::size_t k = 0; k < t.size() && !found; ++k) found = calls(t, k, f.reader);
      }
      if (!found)
        return error =
                   "no routine " + std::string(f.reader) + " in " + std::string(f.reader_source),
               false;
    }
    rules.formats.push_back(std::move(owned));
  }
  return true;
}

// ---- The checks of one source.

// The file an include names, relative to the root, as the compiler finds
// it: beside the including file, from the root, from tests/.
std::optional<fs::path> resolve(const fs::path& root, const fs::path& file,
                                const std::string& inc) {
  for (const fs::path& base : {root / file.parent_path(), root, root / "tests"}) {
    // Folds ".." by text alone: "../export/x.h" included from platform/a.cpp becomes export/x.h
    // under the root.
    const fs::path p = (base / inc).lexically_normal();
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) continue;
    const fs::path rel = p.lexically_relative(root);
    // The first hit decides. If it lies outside the root it is not checked, and the later bases
    // are not tried.
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    return rel;
  }
  return std::nullopt;
}

// Names that share a value are listed with " or " between them, since the number alone does not
// tell which one is meant.
std::string joined(const Numbers& numbers, std::uint64_t v) {
  std::string out;
  const auto [first, last] = numbers.equal_range(v);
  for (auto it = first; it != last; ++it)
    out += (out.empty() ? "" : " or ") + it->second.name + " of " + it->second.header;
  return out;
}

// `file` is relative to the root and lies in a folder of the order, so its rank is not -1.
void check_file(const fs::path& root, const fs::path& file, const Rules& rules,
                std::vector<Violation>& found) {
  std::string text;
  if (!read_text(root / file, text)) {
    found.push_back({file.generic_string(), 0, "cannot be read"});
    return;
  }
  const std::string folder = top_folder(file);
  const int rank = rank_of(folder);
  const std::string name = file.generic_string();
  // The slash is part of the comparison, so a folder tools/dynbuild2/ would still be checked.
  const bool numbers_checked =
      folder == "tools" && name.compare(0, kWriter.size() + 1, std::string(kWriter) + "/") != 0;
  auto add = [&](std::size_t line, std::string what) {
    found.push_back({name, line, std::move(what)});
  };
  const std::vector<Token> t = Lexer(text).run();
  std::vector<const Rules::Owned*> included;  // formats whose folders the file includes
  // A pass of its own over the includes, so that `included` is complete before the first number is
  // judged.
  for (const Token& tok : t) {
    if (tok.kind != Kind::Include) continue;
    const auto target = resolve(root, file, tok.text);
    if (!target) continue;
    const std::string to = top_folder(*target);
    const int to_rank = rank_of(to);
    const std::string shown = "includes \"" + tok.text + "\" (" + target->generic_string() + ")";
    // Has to come before the rank test: the free folders have rank -1 as well and would get the
    // wrong message.
    if (is_free(to)) {
      add(tok.line, shown + ": " + to + "/ is not included by the folders of the order");
    } else if (to_rank < 0) {
      add(tok.line, shown + ": " + to + "/ is no folder of the order");
    } else if (to_rank > rank) {
      add(tok.line, shown + ": " + to + "/ is above " + folder + "/");
    }
    // A header from one of the format's folders is enough, not just a layout header, since it may
    // pass the names on. The second find keeps a format from being entered twice.
    for (const Rules::Owned& f : rules.formats) {
      const auto& folders = f.format->folders;
      if (std::find(folders.begin(), folders.end(), to) != folders.end() &&
          std::find(included.begin(), included.end(), &f) == included.end())
        included.push_back(&f);
    }
  }
  for (const Rules::Owned& f : rules.formats) {
    // The exemption is for the first folder alone: dms/ belongs to the TS-file's folders, yet may
    // not spell its signature.
    if (folder == f.format->folders.front()) continue;
    const std::string format(f.format->name);
    for (std::size_t k = 0; k < t.size(); ++k) {
      const Token& tok = t[k];
      // A signature inside a longer literal counts too. Both sides are text as written, so they
      // compare alike.
      if (!f.signature.empty() && tok.kind == Kind::String &&
          tok.text.find(f.signature) != std::string::npos) {
        add(tok.line, "the " + format + " signature \"" + f.signature +
                          "\" is spelled here: " + std::string(f.format->folders.front()) +
                          "/ has it (" + std::string(f.format->signature_name) + " of " +
                          std::string(f.format->signature_header) + ")");
      }
      if (!f.format->reader.empty() && calls(t, k, f.format->reader)) {
        add(tok.line, std::string(f.format->reader) + " reads the " + format +
                          " at raw positions: only " + std::string(f.format->folders.front()) +
                          "/ does (" + std::string(f.format->reader_source) + ")");
      }
      if (!numbers_checked || tok.kind != Kind::Number ||
          std::find(included.begin(), included.end(), &f) == included.end())
        continue;
      const auto v = decimal_value(tok.text);
      if (!v || f.numbers.count(*v) == 0) continue;
      // In 1 << 25 the two tokens before the 25 are '<', so it is a shift count. In 25 << 1 the 25
      // is still reported.
      const bool shift = k >= 2 && ((is_punct(t, k - 1, '<') && is_punct(t, k - 2, '<')) ||
                                    (is_punct(t, k - 1, '>') && is_punct(t, k - 2, '>')));
      if (shift) continue;
      add(tok.line, tok.text + " is a layout number of the " + format + " (" +
                        joined(f.numbers, *v) + "): use its name");
    }
  }
}

bool is_source(const fs::path& p) {
  const std::string ext = p.extension().string();
  return ext == ".h" || ext == ".hpp" || ext == ".c" || ext == ".cc" || ext == ".cpp" ||
         ext == ".inc";
}

}  // namespace

std::string to_string(const Violation& v) {
  return v.file + ":" + std::to_string(v.line) + ": " + v.text;
}

// When it returns false, `found` is empty, since the files are checked after the last step that
// can fail.
bool check_tree(const std::filesystem::path& root_given, std::vector<Violation>& found,
                std::string& error) {
  found.clear();
  fs::path root = fs::absolute(root_given).lexically_normal();
  // A root given as "." or with a trailing slash ends in an empty component here; it is dropped so
  // that the root has one form.
  if (root.filename().empty()) root = root.parent_path();
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return error = root.string() + " is no directory", false;
  Rules rules;
  if (!load_rules(root, rules, error)) return false;
  std::vector<fs::path> files;
  for (std::string_view folder : kOrder) {
    const fs::path dir = root / folder;
    // A tree need not have each folder of the order; missing ones are skipped.
    if (!fs::is_directory(dir, ec)) continue;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file(ec) && is_source(it->path()))
        files.push_back(it->path().lexically_relative(root));
    }
    // increment(ec) resets ec on success, so what is left here is a failure to open or walk the
    // folder, not that of a single entry's type query.
    if (ec) return error = "cannot list " + dir.string() + ": " + ec.message(), false;
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) check_file(root, f, rules, found);
  // check_file reports includes first and then format by format, so the lines of one file come out
  // mixed. The stable sort keeps that order among violations on the same line.
  std::stable_sort(found.begin(), found.end(), [](const Violation& a, const Violation& b) {
    return a.file != b.file ? a.file < b.file : a.line < b.line;
  });
  return true;
}

}  // namespace keldar::source_rules
