// The built program and the files it must not touch: the database it
// reads, the answers it is given, files another run is writing, and what
// a signal leaves behind.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e/session.h"
#include "support/scratch.h"

namespace keldar::e2e {
namespace {

namespace fs = std::filesystem;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;

class Outputs : public testsupport::ScratchTest {
 protected:
  void SetUp() override {
    make_database(scratch.path(), "-q -o run7.dyn --results 4 --steps 20");
    make_database(scratch.path(), "-q -o uneven.dyn --results 2 --steps 400 --uneven");
    run7_ = read_file(scratch.file("run7.dyn"));
    uneven_ = read_file(scratch.file("uneven.dyn"));
  }
  // Removes everything but the databases, and gives those their first
  // bytes again (a failed case must not spoil the next).
  void clean() {
    std::vector<fs::path> doomed;
    for (const auto& entry : fs::directory_iterator(scratch.path())) {
      if (entry.path().extension() != ".dyn") doomed.push_back(entry.path());
    }
    for (const auto& p : doomed) fs::remove(p);
    if (read_file(scratch.file("run7.dyn")) != run7_) write_file(scratch.file("run7.dyn"), run7_);
    if (read_file(scratch.file("uneven.dyn")) != uneven_) {
      write_file(scratch.file("uneven.dyn"), uneven_);
    }
  }
  std::string text_of(const std::string& name) {
    return file_exists(scratch.file(name)) ? read_file(scratch.file(name)) : std::string();
  }
  std::string run7_, uneven_;
};

enum class Link { None, Hard, Soft };

// Every operation, with its outputs aimed at the database or at the
// answers it reads (by name, by a hard link, by a symbolic link): the
// database and the answers keep their bytes, the output is refused and
// named, and the run ends as after a failed open.
TEST_F(Outputs, TheDatabaseAndTheAnswersNeverChange) {
  struct Case {
    const char* what;
    const char* answers;
    const char* output;  // the name that leads to the database or the answers
    Link link;
    const char* target;
    int status;
  };
  const Case cases[] = {
      {"print mode 0 into the database", "run7\n2\n\n0\n1\nrun7.dyn\n", "run7.dyn", Link::None,
       "run7.dyn", 1},
      {"print mode 1 into the answers", "run7\n2\n\n1\n1\nans.txt\n", "ans.txt", Link::None,
       "ans.txt", 1},
      {"print mode 2 into a hard link", "run7\n2\n\n2\n1\ncopy.txt\n", "copy.txt", Link::Hard,
       "run7.dyn", 1},
      {"print mode 1 into a symbolic link", "run7\n2\n\n1\n2\nback.txt\n", "back.txt", Link::Soft,
       "ans.txt", 1},
      {"print mode 2, diagnostics onto the database", "uneven\n2\n\n2\n1\nf.txt\n", "fort.40",
       Link::Hard, "uneven.dyn", 1},
      {"the log onto the answers", "run7\n2\n\n1\n9\nx.txt\n0\n0\n", "fort.17", Link::Soft,
       "ans.txt", 1},
      {"Glimtra TS-file onto the database", "run7\n3\n1\nex\n", "ex_Glimtra.ts", Link::Soft,
       "run7.dyn", 1},
      {"Glimtra contents onto the answers", "run7\n3\n1\nex\n", "ex_Glimtra_Contents.txt",
       Link::Hard, "ans.txt", 1},
      {"plot file onto the database", "run7\n3\n2\nex\n", "ex_Node_12_dx.plo", Link::Hard,
       "run7.dyn", 1},
      {"a later plot file onto the answers", "run7\n3\n2\nex\n", "ex_Node_12_rx.plo", Link::Soft,
       "ans.txt", 1},
      {"Brimlo series onto the answers", "run7\n3\n3\nex\n", "ex_brimlo.ts", Link::Hard, "ans.txt",
       1},
      {"Brimlo key onto the database", "run7\n3\n3\nex\n", "ex_brimlo.key", Link::Soft, "run7.dyn",
       1},
      // Nothing refused: the whole dialogue, then each export.
      {"every print mode and a reopen",
       "run7\n2\n\n0\n1\no0.txt\n0\n2\n\n1\n2\no1.txt\n0\n2\n\n2\n3\no2.txt\n0\n1\n  run7\n0\n",
       nullptr, Link::None, nullptr, 0},
      {"Glimtra export", "run7\n3\n1\nex\n", nullptr, Link::None, nullptr, 0},
      {"plot file export", "run7\n3\n2\nex\n", nullptr, Link::None, nullptr, 0},
      {"Brimlo export", "run7\n3\n3\nex\n", nullptr, Link::None, nullptr, 0},
  };
  for (const Case& c : cases) {
    clean();
    write_file(scratch.file("ans.txt"), c.answers);
    if (c.link == Link::Hard) fs::create_hard_link(scratch.file(c.target), scratch.file(c.output));
    if (c.link == Link::Soft) fs::create_symlink(c.target, scratch.file(c.output));
    const Session s = keldar_reading(scratch.path(), "5", "ans.txt");
    EXPECT_EQ(s.status, c.status) << c.what << "\n" << s.out << s.err;
    EXPECT_EQ(read_file(scratch.file("run7.dyn")), run7_) << c.what;
    EXPECT_EQ(read_file(scratch.file("uneven.dyn")), uneven_) << c.what;
    EXPECT_EQ(read_file(scratch.file("ans.txt")), c.answers) << c.what;
    if (c.output != nullptr) {
      // Named in the log, or on standard error when the log is the file.
      const std::string refused = std::string("utput file refused: ") + c.output + " is ";
      EXPECT_NE((text_of("fort.17") + s.err).find(refused), std::string::npos)
          << c.what << "\n"
          << text_of("fort.17") << s.err;
    }
  }
}

// A link between two files of one export: the later file is refused, the
// earlier keeps the result it was written for.
TEST_F(Outputs, AnExportNeverWritesTwoOfItsFilesIntoOne) {
  const std::string answers = "run7\n3\n2\nex\n";
  write_file(scratch.file("ans.txt"), answers);
  ASSERT_EQ(keldar_reading(scratch.path(), "5", "ans.txt").status, 0);
  const std::string first = read_file(scratch.file("ex_Node_12_dx.plo"));
  for (Link link : {Link::Soft, Link::Hard}) {
    clean();
    write_file(scratch.file("ans.txt"), answers);
    if (link == Link::Soft) {
      fs::create_symlink("ex_Node_12_dx.plo", scratch.file("ex_Node_12_dy.plo"));
    } else {
      write_file(scratch.file("ex_Node_12_dx.plo"), "");
      fs::create_hard_link(scratch.file("ex_Node_12_dx.plo"), scratch.file("ex_Node_12_dy.plo"));
    }
    const Session s = keldar_reading(scratch.path(), "5", "ans.txt");
    EXPECT_EQ(s.status, 1) << s.out << s.err;
    EXPECT_EQ(read_file(scratch.file("ex_Node_12_dx.plo")), first);
    EXPECT_NE(text_of("fort.17").find("  *** Output file refused: ex_Node_12_dy.plo is the same "
                                      "file as ex_Node_12_dx.plo, which this operation writes\n"),
              std::string::npos)
        << text_of("fort.17");
  }
}

// A file another run is writing (it holds the lock) is refused: its bytes
// stay as the other run wrote them.
TEST_F(Outputs, AFileAnotherRunIsWritingIsLeftAlone) {
  struct Case {
    const char* what;
    const char* answers;
    const char* output;
  };
  const Case cases[] = {
      {"print", "run7\n2\n\n1\n1\nout.txt\n", "out.txt"},
      {"Glimtra TS-file", "run7\n3\n1\nex\n", "ex_Glimtra.ts"},
      {"Glimtra contents", "run7\n3\n1\nex\n", "ex_Glimtra_Contents.txt"},
      {"plot file", "run7\n3\n2\nex\n", "ex_Node_12_dy.plo"},
      {"Brimlo series", "run7\n3\n3\nex\n", "ex_brimlo.ts"},
      {"Brimlo key", "run7\n3\n3\nex\n", "ex_brimlo.key"},
  };
  for (const Case& c : cases) {
    clean();
    const std::string other = "bytes of the other run\n";
    write_file(scratch.file(c.output), other);
    const int fd = ::open(scratch.file(c.output).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    write_file(scratch.file("ans.txt"), c.answers);
    const Session s = keldar_reading(scratch.path(), "5", "ans.txt");
    ::close(fd);
    EXPECT_EQ(s.status, 1) << c.what;
    EXPECT_EQ(read_file(scratch.file(c.output)), other) << c.what;
    EXPECT_NE(text_of("fort.17").find(std::string("  *** Output file refused: ") + c.output +
                                      " is locked by another run\n"),
              std::string::npos)
        << c.what << "\n"
        << text_of("fort.17");
  }
}

// Polls (no timing is asserted) until `ready` holds or the process ended.
template <class Ready>
bool wait_until(int pid, Ready ready) {
  for (int k = 0; k < 60000; ++k) {
    if (ready()) return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      return false;
    ::usleep(500);
  }
  return false;
}

// A real signal during a large plot file export: the run ends by that
// signal; the files it completed stay, whole; the one it was writing is
// removed and named on standard error and in the log.
TEST_F(Outputs, ASignalDuringAnExportLeavesOnlyCompleteFiles) {
  constexpr int kResults = 200, kSteps = 20000;
  make_database(scratch.path(), "-q -o big.dyn --results 200 --steps 20000");
  write_file(scratch.file("ans.txt"), "big\n3\n2\nex\n");
  const int in = ::open(scratch.file("ans.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(in, 0);
  const int pid = start_keldar(scratch.path(), "50", in);
  ::close(in);
  ASSERT_GT(pid, 0);
  const auto plot_files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch.path())) {
      if (entry.path().extension() == ".plo") names.push_back(entry.path().filename().string());
    }
    return names;
  };
  const bool started = wait_until(pid, [&] { return !plot_files().empty(); });
  ::kill(pid, SIGTERM);
  const Session s = finish(scratch.path(), pid);
  ASSERT_TRUE(started) << s.out << s.err;
  EXPECT_EQ(s.status, 128 + SIGTERM) << s.err;

  const std::vector<std::string> left = plot_files();
  EXPECT_LT(left.size(), static_cast<std::size_t>(kResults)) << "the export ended first";
  for (const std::string& name : left) {
    const std::string text = read_file(scratch.file(name));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kSteps) << name << " is not complete";
  }
  const std::string head = "keldar: interrupted by SIGTERM; removed the unfinished ex_";
  ASSERT_EQ(s.err.rfind(head, 0), 0u) << s.err;
  EXPECT_EQ(std::count(s.err.begin(), s.err.end(), '\n'), 1) << s.err;
  const std::string removed = s.err.substr(head.size() - 3, s.err.size() - head.size() + 2);
  EXPECT_FALSE(file_exists(scratch.file(removed))) << removed;
  EXPECT_EQ(text_of("fort.17"),
            "  *** Interrupted by SIGTERM; removed the unfinished " + removed + "\n");
}

// A signal while the program waits for an answer ends it at once by that
// signal; what was logged before is in the log.
TEST_F(Outputs, ASignalAtAPromptEndsTheRunWithTheLogComplete) {
  for (int sig : {SIGINT, SIGHUP}) {
    clean();
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const int pid = start_keldar(scratch.path(), "5", fds[0]);
    ::close(fds[0]);
    ASSERT_GT(pid, 0);
    // Result 9 does not exist: the illegal-result box is logged and the
    // question comes again.
    const std::string answers = "run7\n2\n\n1\n9\nout.txt\n";
    ASSERT_EQ(::write(fds[1], answers.data(), answers.size()),
              static_cast<ssize_t>(answers.size()));
    const std::string question = "Select Result number. ( 0 => Quit )";
    const bool waiting = wait_until(pid, [&] {
      const std::string out = text_of(".stdout");
      const std::size_t first = out.find(question);
      return first != std::string::npos && out.find(question, first + 1) != std::string::npos;
    });
    ::kill(pid, sig);
    const Session s = finish(scratch.path(), pid);
    ::close(fds[1]);
    ASSERT_TRUE(waiting) << s.out << s.err;
    EXPECT_EQ(s.status, 128 + sig) << sig;
    EXPECT_EQ(s.err, std::string("keldar: there is no result 9; the database has 4 results\n") +
                         "keldar: interrupted by " + (sig == SIGINT ? "SIGINT" : "SIGHUP") + "\n");
    EXPECT_EQ(text_of("fort.17"),
              "\n**********************************\n** Illegal Result no Specified !**\n"
              "**********************************\n\n");
    EXPECT_FALSE(file_exists(scratch.file("out.txt")));
  }
}

}  // namespace
}  // namespace keldar::e2e
