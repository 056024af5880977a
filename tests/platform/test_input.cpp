/*
 * Checks how typed answers become integers or fixed-width text, and how the program ends when an
 * answer can't be used. The parser is tried alone on a table of strings, then the two readers take
 * scripted console lines one after another. The failure tests catch the end of the program as an
 * exception so that status, message and closed units can be examined, and the last test lets a
 * real process exit.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/context.h"
#include "platform/input.h"
#include "platform/units.h"
#include "support/capture.h"
#include "support/scratch.h"

namespace keldar::plat {
namespace {

using testsupport::ConsoleScript;
using testsupport::ExitTrap;
using testsupport::ProgramExit;

TEST(ParseFreeInt, Table) {
  struct Case {
    const char* text;
    bool ok;
    // Not compared when ok is false; those rows carry 0 as a filler.
    std::int32_t value;
  } cases[] = {
      {"5", true, 5},
      {"   42", true, 42},
      {"\t7", true, 7},
      {"-3", true, -3},
      {"+8", true, 8},
      {"12 and more", true, 12},
      {"12,13", true, 12},
      {"12/", true, 12},
      {"0", true, 0},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"abc", false, 0},
      {"12abc", false, 0},
      {"1.5", false, 0},
      {"-", false, 0},
      {"+ 5", false, 0},
      {",5", false, 0},
  };
  for (const Case& c : cases) {
    // No row expects -99, so finding it afterwards shows that a failed parse left the caller's
    // variable alone.
    std::int32_t v = -99;
    EXPECT_EQ(parse_free_int(c.text, v), c.ok) << "[" << c.text << "]";
    if (c.ok) {
      EXPECT_EQ(v, c.value) << "[" << c.text << "]";
    } else {
      EXPECT_EQ(v, -99) << "[" << c.text << "] changed the value";
    }
  }
}

class InputTest : public testsupport::ScratchTest {};

TEST_F(InputTest, BlankLinesBeforeTheNumberAreSkipped) {
  // Each number uses up its whole line: after "-7,8" the next read gives 3, not 8.
  ConsoleScript console("\n   \n  42 rest of line\n-7,8\n3\n");
  EXPECT_EQ(read_answer_int(kConsoleIn, "an operation code"), 42);
  EXPECT_EQ(read_answer_int(kConsoleIn, "an operation code"), -7);
  EXPECT_EQ(read_answer_int(kConsoleIn, "an operation code"), 3);
  EXPECT_EQ(console.err(), "");
}

TEST_F(InputTest, TextAnswersAreCutAndPadded) {
  ConsoleScript console("run7\n\nabcdefghijk\n");
  std::array<char, 8> field;
  // The filler shows that the padding is really written: "run7" must come back with four blanks,
  // not "run7####".
  field.fill('#');
  read_answer_text(kConsoleIn, field, "a file name");
  EXPECT_EQ(std::string(field.data(), 8), "run7    ");
  // Unlike a number question, a text question takes an empty line as its answer, which gives eight
  // blanks.
  read_answer_text(kConsoleIn, field, "a file name");
  EXPECT_EQ(std::string(field.data(), 8), "        ");
  read_answer_text(kConsoleIn, field, "a file name");
  EXPECT_EQ(std::string(field.data(), 8), "abcdefgh");
}

struct BadInput {
  const char* input;
  const char* message;
};

TEST_F(InputTest, ANonNumberEndsTheProgramWithStatusOne) {
  // The message quotes the offending line with its leading blanks and shows a tab as "?"; blank
  // lines before it are skipped, so input of blank lines only counts as the end of the input.
  const BadInput cases[] = {
      {"abc\n", "keldar: input error: expected an operation code, read \"abc\"\n"},
      {"\n  12x\n", "keldar: input error: expected an operation code, read \"  12x\"\n"},
      {"", "keldar: input error: expected an operation code, read the end of the input\n"},
      {"\n\n  \n", "keldar: input error: expected an operation code, read the end of the input\n"},
      {"a\tb\n", "keldar: input error: expected an operation code, read \"a?b\"\n"},
  };
  for (const BadInput& c : cases) {
    ConsoleScript console(c.input);
    ExitTrap trap;
    ASSERT_EQ(unit_write(17, "log line"), 0);
    ASSERT_EQ(unit_write(kConsoleOut, " Select Operation Code : ", false), 0);
    // Stays -1 if nothing is thrown, so a read that returns normally fails the status check.
    int status = -1;
    try {
      read_answer_int(kConsoleIn, "an operation code");
    } catch (const ProgramExit& e) {
      status = e.status;
    }
    EXPECT_EQ(status, 1) << c.input;
    EXPECT_EQ(console.err(), c.message) << c.input;
    EXPECT_EQ(console.out(), " Select Operation Code : ");
    // Every unit was closed first: the log is complete.
    EXPECT_FALSE(unit_is_open(17));
    // Exactly one line is expected on every pass, so unit 17 must start its file afresh after the
    // previous case closed it.
    EXPECT_EQ(testsupport::read_file("fort.17"), "log line\n");
  }
}

TEST_F(InputTest, TheEndOfTheInputAtATextQuestionEndsTheProgram) {
  ConsoleScript console("");
  ExitTrap trap;
  std::array<char, 4> field;
  int status = -1;
  try {
    read_answer_text(kConsoleIn, field, "a file name");
  } catch (const ProgramExit& e) {
    status = e.status;
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(console.err(),
            "keldar: input error: expected a file name, read the end of the input\n");
}

// The line is named by the program that runs (dyn, a reader of its own),
// not by keldar's name.
TEST_F(InputTest, TheLineStartsWithTheProgramsName) {
  ConsoleScript console("abc\n");
  Context reader;
  // With this context in force the end arrives as a StopRequest, and no ExitTrap is set up.
  ContextScope in(reader);
  set_program_name("reader");
  int status = -1;
  try {
    read_answer_int(kConsoleIn, "an operation code");
  } catch (const StopRequest& e) {
    status = e.status;
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(console.err(), "reader: input error: expected an operation code, read \"abc\"\n");
}

TEST_F(InputTest, RealProcessExitStatus) {
  // The statement runs in a child process without an ExitTrap, so the exit status is the real one;
  // the empty pattern accepts whatever the child prints on standard error.
  EXPECT_EXIT(
      {
        ConsoleScript console("nonsense\n");
        read_answer_int(kConsoleIn, "a number");
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace keldar::plat
