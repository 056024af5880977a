// The console dialogue: banner, menus, questions, and the loop that hands
// each chosen operation to KELDAR2.
#include <algorithm>
#include <array>
#include <string>

#include "driver/driver.h"
#include "platform/fmt.h"
#include "platform/input.h"
#include "platform/units.h"

namespace keldar::drv {
namespace {

constexpr std::int32_t kIn = plat::kConsoleIn;
constexpr std::int32_t kOut = plat::kConsoleOut;

constexpr std::string_view kDashes48 = "------------------------------------------------";
constexpr std::string_view kBlank48 = "                                                ";

void line(std::string_view text) { plat::write(kOut, "A", {text}); }
// One blank followed by a 48-character text: the menu and header lines.
void menu_line(std::string_view text48) { plat::write(kOut, "1X,A", {text48}); }
void blank_menu_line() { menu_line(kBlank48); }

void banner() {
  plat::write(kOut, "/");
  for (int k = 0; k < 3; ++k) line(kDashes48);
  line("-----            K E L D A R              ------");
  line("-----      Extracts Time Histories        ------");
  line("-----               from                  ------");
  line("-----           QUARN.dyn  files.         ------");
  line("-----   Version 1.7 / May 26, 2011        ------");
  for (int k = 0; k < 3; ++k) line(kDashes48);
}

void contents_header() {
  blank_menu_line();
  blank_menu_line();
  menu_line("              ----------------------            ");
  menu_line("              --  C O N T E N T S --            ");
  menu_line("              ----------------------            ");
  blank_menu_line();
  blank_menu_line();
}

void menu_separator() { plat::write(kOut, "/,A", {" "}); }

struct MenuItem {
  std::string_view label;
  int code;
};

// One blank, nine blanks, the label in 20 columns, a colon, three blanks,
// the code and 14 blanks (a literal: trailing X positions write nothing).
void item_line(const MenuItem& item) {
  // A20 right-justifies a shorter text, so the label is padded first.
  std::string label(item.label);
  label.resize(20, ' ');
  plat::write(kOut, "1X,9X,A20,':',3X,I1,'              '", {label, item.code});
}

void menu(std::string_view title48, std::initializer_list<MenuItem> items) {
  blank_menu_line();
  menu_line("        -------------------------------------   ");
  menu_line(title48);
  menu_line("        -------------------------------------   ");
  blank_menu_line();
  for (const MenuItem& item : items) item_line(item);
  blank_menu_line();
  blank_menu_line();
}

void operation_menu() {
  menu("        -- S E L E C T   O P E R A T I O N --   ", {{"Terminate", 0},
                                                            {"Open New dyn file", 1},
                                                            {"Print Time History", 2},
                                                            {"Export Dynamic Res", 3},
                                                            {"Print Orvik Options", 4}});
}

void export_menu() {
  menu("        -- E X P O R T   F O R M A T S ------   ",
       {{"Glimtra", 1}, {"ASCII Plot Files", 2}, {"Brimlo", 3}});
}

// Asks a question and reads a line of text into the blanked name field.
void ask_text(std::string_view question, std::span<char> field, std::string_view what) {
  std::fill(field.begin(), field.end(), ' ');
  PROMPT(kOut, question);
  plat::read_answer_text(kIn, field, what);
}

// Asks for a file name or prefix whose non-blank part may have at most
// `longest` characters: an answer that would be cut into another name is
// an input error.
void ask_name(std::string_view question, std::span<char> field, std::size_t longest,
              std::string_view what) {
  std::fill(field.begin(), field.end(), ' ');
  PROMPT(kOut, question);
  plat::read_answer_name(kIn, field, longest, what);
}

std::int32_t ask_int(std::string_view question, std::string_view what) {
  PROMPT(kOut, question);
  return plat::read_answer_int(kIn, what);
}

// The step answer: two leading blanks (an empty answer) mean 1, otherwise
// the first number of the answer. An interval below 1 would print nothing
// sensible, so it is taken as 1.
std::int32_t ask_step_interval() {
  std::array<char, 8> answer;
  ask_text("print every n\"th step. Give n  /1/       : ", answer, "a step interval n");
  std::int32_t n = 1;
  if (!(answer[0] == ' ' && answer[1] == ' ')) {
    const std::string_view text(answer.data(), answer.size());
    if (!plat::parse_free_int(text, n)) {
      // Worded as the input layer's own errors for the other answers.
      std::string message = "input error: expected a step interval n, read \"";
      message.append(text.substr(
          0, static_cast<std::size_t>(
                 std::find_if(text.rbegin(), text.rend(), [](char c) { return c != ' '; }).base() -
                 text.begin())));
      message += "\"";
      plat::program_line(message);
      plat::stop_program(1);
    }
  }
  if (n < 1) n = 1;
  plat::write(kOut, "A,I3,A", {"  ..prints every", n, "'th step"});
  return n;
}

// Opening and setting the mode write their messages on the console; the
// reason comes first when it is known.
void opening_failed(std::string_view prefix) {
  plat::show_failure_note();
  plat::program_line("opening " + database_file(prefix) + " failed");
}

// A print or an export failed: its reason when it is known, then what
// failed and where its messages are, or that the log could not take them
// (then `log_lost` is set, so that the end does not say it again).
void operation_failed(bool printing, std::int32_t result, bool& log_lost) {
  plat::show_failure_note();
  const int e = plat::unit_flush(kUnitLog);
  log_lost = e != 0;
  if (printing && e == 0) {
    plat::program_line("printing result " + std::to_string(result) +
                       " failed; the messages are in fort.17");
  } else if (printing) {
    plat::program_line("printing result " + std::to_string(result) +
                       " failed; the messages could not be written to fort.17: " +
                       plat::reason_text(e));
  } else if (e == 0) {
    plat::program_line("the export failed; the messages are in fort.17");
  } else {
    plat::program_line("the export failed; the messages could not be written to fort.17: " +
                       plat::reason_text(e));
  }
}

}  // namespace

void PROMPT(std::int32_t unit, std::string_view text) {
  std::array<char, 80> buffer;
  buffer.fill(' ');
  const std::size_t n = std::min<std::size_t>(text.size(), buffer.size());
  std::copy_n(text.begin(), n, buffer.begin());
  plat::write(unit, "' ',A,$", {std::string_view(buffer.data(), n)});
}

std::int32_t KELDAR00(plat::WorkArray& w) {
  std::array<char, kNameLength> name;
  name.fill(' ');
  const std::string_view name_text(name.data(), name.size());
  Ipar ipar = {0, 0, 0, 0};
  std::int32_t ierr = 0;
  bool log_lost = false;

  enum class State { Start, SetMode, Menu, TimeHistory, Export, End };
  State state = State::Start;
  while (state != State::End) {
    switch (state) {
      case State::Start:
        banner();
        ask_name("Give DYN File Name Prefix         :  ", name,
                 kDatabaseNameLength - kDatabaseSuffix.size(), "a file name prefix");
        ipar[0] = 1;
        contents_header();
        KELDAR2(w, name_text, kOpOpen, ipar, kUnitDatabase, kOut, ierr);
        if (ierr != 0) opening_failed(name_text);
        state = ierr != 0 ? State::End : State::SetMode;
        break;

      case State::SetMode:
        ipar[0] = 1;
        KELDAR2(w, "IKELDMOD", kOpSetParameter, ipar, kUnitDatabase, kOut, ierr);
        if (ierr != 0) opening_failed(name_text);
        state = ierr != 0 ? State::End : State::Menu;
        break;

      case State::Menu: {
        menu_separator();
        operation_menu();
        std::int32_t code =
            ask_int("Select Operation Code                    : ", "an operation code");
        if (code == 2) ipar[3] = ask_step_interval();
        if (code == 0) {
          state = State::End;
          break;
        }
        if (code == 2) {
          ipar[1] = ask_int("Select how to process the time series    : ", "a processing mode");
        }
        if (code >= 1 && code <= 4) code += 136;
        if (code == kOpOpen) {
          state = State::Start;
        } else if (code == kOpOptions) {
          KELDAR2(w, name_text, kOpOptions, ipar, kUnitDatabase, kOut, ierr);
          state = ierr == 0 ? State::Menu : State::End;
        } else if (code == kOpPrint) {
          state = State::TimeHistory;
        } else if (code == kOpExport) {
          state = State::Export;
        } else {
          state = State::End;
        }
        break;
      }

      case State::TimeHistory: {
        const std::int32_t r =
            ask_int("Select Result number. ( 0 => Quit )      : ", "a result number");
        if (r == 0) {
          state = State::Menu;
          break;
        }
        ask_name("Give output file name                    : ", name, kNameLength,
                 "an output file name");
        ipar[0] = r;
        // Operation 138 typed directly skips the step question.
        if (ipar[3] < 1) ipar[3] = 1;
        KELDAR2(w, name_text, kOpPrint, ipar, kUnitDatabase, kUnitLog, ierr);
        if (ierr != 0) operation_failed(true, r, log_lost);
        state = ierr == 0 ? State::TimeHistory : State::End;
        break;
      }

      case State::Export: {
        export_menu();
        const std::int32_t f =
            ask_int("Select Output Format                     : ", "an output format");
        ask_name("Give File Prefix                         : ", name,
                 kNameLength - kLongestExportSuffix.size(), "a file prefix");
        ipar[0] = f;
        KELDAR2(w, name_text, kOpExport, ipar, kUnitDatabase, kUnitLog, ierr);
        if (ierr != 0) operation_failed(false, 0, log_lost);
        state = State::End;
        break;
      }

      case State::End: break;
    }
  }
  // A failed close of the log means messages were lost: that is a failure,
  // and standard error says so (a refused log has said why already).
  const int e = plat::unit_close(kUnitLog);
  if (e != 0 && !log_lost && e != plat::kErrSameFile && e != plat::kErrInUse &&
      e != plat::kErrLocked) {
    plat::program_line("cannot write fort.17: " + plat::reason_text(e));
  }
  if (e != 0 && ierr == 0) ierr = -1;
  return ierr;
}

}  // namespace keldar::drv
