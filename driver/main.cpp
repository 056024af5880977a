// Entry point: reserves the work array, runs the dialogue on it and turns
// the dialogue's result into the exit status.
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "driver/driver.h"
#include "keldar_version.h"
#include "platform/env.h"
#include "platform/interrupt.h"
#include "platform/streams.h"
#include "platform/threads.h"
#include "platform/units.h"
#include "platform/workarray.h"
#include "raf/raf.h"

namespace {

using keldar::plat::kConsoleOut;

const char kUsage[] =
    "usage: keldar [MILLION-WORDS]\n"
    "       keldar --help | -h | --version\n"
    "\n"
    "Extracts the time histories of results from the results database of a\n"
    "dynamic analysis (a .dyn file) and prints or exports them, in a dialogue\n"
    "on the console.\n"
    "\n"
    "MILLION-WORDS is the size of the work array in million 4-byte words\n"
    "(default 200, that is 800 MB; at most 2147). The database must fit it:\n"
    "when it does not, standard error says which size it needs. The\n"
    "database is not named here: the program asks for it.\n"
    "\n"
    "The dialogue, answered one line at a time on standard input:\n"
    "  Give DYN File Name Prefix  the database without .dyn (run7 opens\n"
    "                             run7.dyn); its results are then listed\n"
    "                             with their numbers\n"
    "  Select Operation Code      0 end, 1 open another database,\n"
    "                             2 print one result's time history,\n"
    "                             3 export all results, 4 list the\n"
    "                             processing options\n"
    "  for 2: the step interval n (every n-th pair; empty answer 1), the\n"
    "         processing mode (1 the stored pairs (time, value), 2 the\n"
    "         frequency distribution (frequency, amplitude)), then result\n"
    "         numbers and an output file name for each, 0 back to the menu\n"
    "  for 3: the format and a file prefix; an export ends the run\n"
    "\n"
    "Files written, in the working directory unless a name says otherwise:\n"
    "  the file named for a print  pairs of numbers, layout 1P,2E15.5, after\n"
    "                              a count line when the database asks for one\n"
    "  export 1 (Glimtra)          PREFIX_Glimtra.ts, a time-series file, and\n"
    "                              PREFIX_Glimtra_Contents.txt, its series\n"
    "  export 2 (plot files)       PREFIX_NAME.plo, one per result\n"
    "  export 3 (Brimlo)           PREFIX_brimlo.ts, the series, and\n"
    "                              PREFIX_brimlo.key, their names\n"
    "  fort.17                     the log: messages of printing and exporting\n"
    "  fort.40                     the time-grid report of unevenly stepped\n"
    "                              series\n"
    "\n"
    "Messages: the dialogue and the messages of opening on standard output,\n"
    "those of printing and exporting in fort.17. A failure also says on\n"
    "standard error, in one line starting with \"keldar: \", what failed and\n"
    "where its messages are. Exit status: 0 after a normal end, 1 after any\n"
    "failure.\n"
    "\n"
    "dyn, the companion command line, reads the same databases without a\n"
    "dialogue (dyn --help, the manual page dyn(1)); \"dyn info FILE\" tells\n"
    "the work-array size keldar needs for FILE. The manual page keldar(1)\n"
    "and the guide USING.md (installed in share/doc/keldar) explain the\n"
    "numbers.\n";

// The line on standard error for a first argument that is not a number at
// all: a database name or an option in its place.
const char kArgumentHint[] =
    "keldar: the argument is the work-array size in million words (e.g. keldar 250); the database prefix is asked for";

// The usual text-to-double rule: leading white space, an optional sign,
// digits with an optional point and exponent; conversion stops at the first
// character that does not fit, and a text that does not start like a number
// gives 0. (Hexadecimal forms, "inf" and "nan" are not numbers here.)
// `used` receives the number of characters the conversion consumed: 0 when
// no digit stands before or after the point, so that nothing was converted
// ("", "run7.dyn", "-x", "."); otherwise everything up to the last character
// taken (" 5" consumes 2, "5x" consumes 1, "1e" consumes 1, "1e5x" 3).
double text_to_double(const char* text, std::size_t& used) {
  const char* s = text;
  used = 0;
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  std::string number;
  if (*s == '+' || *s == '-') number += *s++;
  bool digits = false;
  while (std::isdigit(static_cast<unsigned char>(*s))) {
    number += *s++;
    digits = true;
  }
  if (*s == '.') {
    number += *s++;
    while (std::isdigit(static_cast<unsigned char>(*s))) {
      number += *s++;
      digits = true;
    }
  }
  if (!digits) return 0.0;
  if (*s == 'e' || *s == 'E') {
    const char* e = s + 1;
    std::string exponent = "e";
    if (*e == '+' || *e == '-') exponent += *e++;
    if (std::isdigit(static_cast<unsigned char>(*e))) {
      while (std::isdigit(static_cast<unsigned char>(*e))) exponent += *e++;
      number += exponent;
      s = e;
    }
  }
  used = static_cast<std::size_t>(s - text);
  return std::strtod(number.c_str(), nullptr);
}

void say(const std::string& text) {
  keldar::plat::unit_write_raw(kConsoleOut, text.data(), text.size());
}

std::string printf_string(const char* layout, ...) __attribute__((format(printf, 1, 2)));
std::string printf_string(const char* layout, ...) {
  char buffer[256];
  va_list args;
  va_start(args, layout);
  const int n = std::vsnprintf(buffer, sizeof buffer, layout, args);
  va_end(args);
  return std::string(buffer, n < 0 ? 0 : static_cast<std::size_t>(n));
}

int finish(int status) {
  keldar::plat::unit_close_all();
  return status;
}

bool holds_database(int fd) {
  std::string head;
  return keldar::plat::stream_file_head(fd, keldar::raf::kSignature.size(), head) &&
         head == keldar::raf::kSignature;
}

// Standard output and standard error must not be a PERLOX file: the
// program's first line would overwrite a database or extend it. Checked
// before the first byte is written; the refusal goes on a stream that is
// no such file (none when both are).
bool streams_hold_a_database() {
  const bool out = holds_database(1), err = holds_database(2);
  if (!out && !err) return false;
  const std::string line =
      out ? "keldar: standard output is a PERLOX file (a results database); nothing is written to it\n"
          : "keldar: standard error is a PERLOX file (a results database); nothing is written to it\n";
  if (!err) {
    keldar::plat::env().write_stderr(line.data(), line.size());
  } else if (!out) {
    keldar::plat::env().write_stdout(line.data(), line.size());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  keldar::plat::catch_interrupts();
  if (streams_hold_a_database()) return 1;
  // Sizes are worked out in 64 bits: a word count beyond the 32-bit range
  // is refused with the reservation box rather than wrapped.
  std::int64_t nwords = 200000000;
  float product = 2.0e8f;
  bool not_a_number = false;
  if (argc > 1) {
    const std::string_view arg = argv[1];
    if (arg == "--help" || arg == "-h" || arg == "--version") {
      const std::string text = arg == "--version" ? std::string("keldar ") + keldar::kVersion + "\n"
                                                  : std::string(kUsage);
      int rc = keldar::plat::unit_write_raw(kConsoleOut, text.data(), text.size());
      if (rc == 0) rc = keldar::plat::unit_flush(kConsoleOut);
      return finish(rc == 0 ? 0 : 1);
    }
    std::size_t used = 0;
    const double value = text_to_double(argv[1], used) * 1.0e6;
    not_a_number = used == 0;
    product = static_cast<float>(value);
    if (value >= 9.2e18) {
      nwords = std::numeric_limits<std::int64_t>::max();
    } else if (value <= -9.2e18) {
      nwords = std::numeric_limits<std::int64_t>::min();
    } else {
      nwords = static_cast<std::int64_t>(std::trunc(value));
    }
  }
  if (nwords < 1) {
    const long long shown = nwords < std::numeric_limits<std::int32_t>::min()
                                ? std::numeric_limits<std::int32_t>::min()
                                : nwords;
    say(printf_string("\n The nwiwa value (%lld) is zero or negative! \n", shown));
    if (not_a_number) {
      keldar::plat::stderr_line(kArgumentHint);
    } else {
      keldar::plat::stderr_line(printf_string(
          "keldar: the work array must hold at least one word; the argument gives %lld words",
          shown));
    }
    return finish(1);
  }
  const std::int64_t millions = nwords / 1000000;
  keldar::plat::WorkArray w;
  if (!keldar::plat::reserve_work_array(nwords, w)) {
    const std::string stars(53, '*');
    say("\a\n\n " + stars + " " +
        printf_string("\n ******  Allocating %4lld million words failed!  ****** ",
                      static_cast<long long>(millions)) +
        "\n " + stars + " \n\n");
    // Beyond the 32-bit word count no block can be reserved at all.
    if (nwords > std::numeric_limits<std::int32_t>::max())
      keldar::plat::stderr_line("keldar: the largest work array is 2147 million words");
    return finish(1);
  }
  if (millions >= 1) {
    say(printf_string("\n\n %lld million words successfully allocated \n\n",
                      static_cast<long long>(millions)));
  } else {
    say(printf_string("\n\n %.2f million words successfully allocated \n\n",
                      static_cast<double>(product) * 1.0e-6));
  }
  const std::int32_t status = keldar::drv::KELDAR00(w);
  {
    keldar::plat::WorkerGroup group;
    keldar::plat::release_work_array(w, group);
  }
  if (status != 0) {
    say(printf_string("\n Return value from KELDAR00: %d \n", status));
    return finish(1);
  }
  return finish(0);
}
