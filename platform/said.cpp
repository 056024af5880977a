/*
 * Keeps, for the current context, the first useful message line and the routine named by a banner,
 * for a one-line report. While a Framing is alive, note_message ignores text; the Framing's banner
 * supplies the routine instead. Both keep their first find until forget_said clears them.
 */
#include "platform/said.h"

#include "platform/context.h"

namespace keldar::plat {

namespace {

struct SaidState {
  Said said;
  int framing = 0;  // the Framings alive
};

SaidState& state() { return current_context().part<SaidState>(); }

// The line as a one-line report shows it.
std::string tidy(std::string_view line) {
  const auto lead = [](char c) { return c == ' ' || c == '*' || c == '\t'; };
  const auto trail = [](char c) { return c == ' ' || c == '*' || c == '\r'; };
  while (!line.empty() && lead(line.front())) line.remove_prefix(1);
  while (!line.empty() && trail(line.back())) line.remove_suffix(1);
  std::string out;
  for (char c : line) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

// The routine a banner names: its word after "ERROR IN".
std::string banner_routine(std::string_view banner) {
  constexpr std::string_view kLead = "ERROR IN ";
  const std::size_t at = banner.find(kLead);
  if (at == std::string_view::npos) return {};
  std::string_view rest = banner.substr(at + kLead.size());
  // Without a following space, find returns npos and the whole rest is kept.
  rest = rest.substr(0, rest.find(' '));
  return std::string(rest);
}

}  // namespace

const Said& said() { return state().said; }

// The framing count must stay: Framings still alive will decrement it.
void forget_said() { state().said = Said{}; }

Framing::Framing(std::string_view banner) {
  SaidState& s = state();
  ++s.framing;
  // A banner without "ERROR IN " leaves the routine empty, so a later one can still fill it.
  if (!banner.empty() && s.said.routine.empty()) s.said.routine = banner_routine(banner);
}

Framing::~Framing() { --state().framing; }

void note_too_large() { state().said.too_large = true; }

namespace detail {

void note_message(std::string_view text) {
  SaidState& s = state();
  if (s.framing > 0 || !s.said.detail.empty()) return;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string line = tidy(text.substr(0, nl));
    // Lines of only stars or blanks tidy to nothing and are passed over: "***\n* Bad  step *"
    // gives "Bad step".
    if (!line.empty()) {
      s.said.detail = std::move(line);
      return;
    }
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace detail

}  // namespace keldar::plat
