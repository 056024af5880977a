/*
 * Turns the stored bytes of names into text for XML, JSON, the console listing or a terminal. The
 * XML and JSON forms first make the bytes valid UTF-8 and then deal with control characters, while
 * the terminal forms work on the text as given.
 */
#include "tools/dyn/names.h"

#include <cstdint>
#include <cstdio>

#include "platform/env.h"

#include "reader/reader.h"
#include "resultsdb/listing.h"

namespace keldar::dyn {

std::string printable_utf8(const std::string& bytes) {
  const std::string valid = reader::valid_utf8(bytes);
  std::string out;
  out.reserve(valid.size());
  const auto* s = reinterpret_cast<const unsigned char*>(valid.data());
  for (std::size_t i = 0; i < valid.size();) {
    const unsigned char c = s[i];
    const std::size_t len = utf8_length(c);
    // Decodes one character: for C2 85 the lead gives 2, and (2 << 6) | 5 is 0x85, a control
    // character, so it is replaced. The continuation bytes are read without a bounds check, which
    // relies on `valid` being valid UTF-8.
    std::uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    const bool control = (cp < 0x20 && cp != 0x09) || (cp >= 0x7F && cp <= 0x9F);
    if (control || cp == 0xFFFE || cp == 0xFFFF)
      out += "\xEF\xBF\xBD";
    else
      out.append(valid, i, len);
    i += len;
  }
  return out;
}

std::string as_listed(const std::string& name) { return rdb::shown_on_console(name); }

std::string for_terminal(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const std::string_view rest(text);
  for (std::size_t i = 0; i < text.size();) {
    // The console's rule, and a tab as well.
    const std::size_t hidden = text[i] == '\t' ? 1 : rdb::hidden_on_console(rest.substr(i));
    // A hidden character of several bytes becomes a single '?', as `i` moves past all of them.
    if (hidden == 0) {
      out += text[i++];
    } else {
      out += '?';
      i += hidden;
    }
  }
  return out;
}

std::size_t text_columns(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string json_string(const std::string& bytes) {
  const std::string text = valid_utf8(bytes);
  std::string out = "\"";
  for (char c : plat::env().stdout_is_terminal() ? for_terminal(text) : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 32) {
      // Six characters and the terminating null fit the buffer.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + '"';
}

}  // namespace keldar::dyn
