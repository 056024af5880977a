// The exports read back by export/inspect.h in pieces: files larger than a
// piece, with what matters on either side of a boundary between pieces.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "export/inspect.h"
#include "platform/fmt.h"
#include "support/scratch.h"

namespace {

using keldar::testsupport::write_file;
namespace exp = keldar::exp;

constexpr std::size_t kPiece = std::size_t{1} << 20;

class ExportInspect : public keldar::testsupport::ScratchTest {};

// A plot line of the layout the export writes.
std::string plot_line(double t, double v) {
  std::string line;
  keldar::plat::format(line, "F18.8,A,1P,E18.8", {t, "\t", v});
  return line + "\n";
}

TEST_F(ExportInspect, PlotFileLargerThanAPiece) {
  std::string text;
  std::int64_t n = 0;
  while (text.size() < kPiece + 5000) text += plot_line(0.5 * static_cast<double>(n++), 1.0);
  // The line that holds the boundary between the pieces: its time is
  // below the one before it, and a later line is too long.
  const std::int64_t boundary_line = static_cast<std::int64_t>(kPiece / 38) + 1;
  text.replace(static_cast<std::size_t>(boundary_line - 1) * 38, 38, plot_line(-1, 7.0));
  text.insert(text.size() - 38, std::string(3 * kPiece / 2, 'x') + "\n");
  text.pop_back();  // the last line without its line end
  const std::string path = scratch.file("big.plo");
  write_file(path, text);
  exp::PlotFile p;
  std::vector<std::string> bad;
  ASSERT_TRUE(exp::inspect_plot_file(path, p, &bad));
  EXPECT_EQ(p.lines, n + 1);
  EXPECT_EQ(p.t_first, 0.0);
  EXPECT_EQ(p.t_last, 0.5 * static_cast<double>(n - 2));
  EXPECT_EQ(p.v_min, 1.0);
  EXPECT_EQ(p.v_max, 1.0);
  const std::vector<std::string> expected = {
      path + ": line " + std::to_string(boundary_line) + ": time below the time of the line before",
      path + ": line " + std::to_string(n) + ": not laid out as F18.8, a tab, E18.8",
      path + ": line " + std::to_string(n + 1) + ": no line end",
  };
  EXPECT_EQ(bad, expected);
}

// Record 1 and the times of record 2 of a series file, little endian.
std::string series_file(std::int32_t steps, std::int32_t records, const std::vector<float>& t) {
  std::string bytes(static_cast<std::size_t>(steps) * 4 * static_cast<std::size_t>(records), '\0');
  std::memcpy(bytes.data(), &steps, 4);
  std::memcpy(bytes.data() + 4, &records, 4);
  std::memcpy(bytes.data() + 4 * static_cast<std::size_t>(steps), t.data(), 4 * t.size());
  return bytes;
}

TEST_F(ExportInspect, BrimloPairLargerThanAPiece) {
  // More times than a piece holds; the key file's lines cross pieces too.
  const std::int32_t steps = static_cast<std::int32_t>(kPiece / 4) + 1000;
  std::vector<float> t(static_cast<std::size_t>(steps));
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<float>(i);
  std::string key = "TIME\n";
  std::int32_t names = 0;
  while (key.size() < kPiece + 100) key += " r" + std::to_string(++names) + "\n";
  key += "END\n";
  const std::int32_t records = names + 2;
  // A short series file (no full records for the results) is a fault of
  // its own; the times still are read.
  write_file(scratch.file("x_brimlo.ts"), series_file(steps, 2, t));
  write_file(scratch.file("x_brimlo.key"), key);
  exp::BrimloPair b;
  std::vector<std::string> bad;
  std::string error;
  ASSERT_TRUE(exp::inspect_brimlo(scratch.file("x_brimlo.key"), b, &bad, error)) << error;
  EXPECT_EQ(b.steps, steps);
  EXPECT_EQ(b.t_first, 0.0f);
  EXPECT_EQ(b.t_last, static_cast<float>(steps - 1));
  EXPECT_TRUE(b.times_rising);
  ASSERT_EQ(b.names.size(), static_cast<std::size_t>(names));
  EXPECT_EQ(b.names.front(), "r1");
  EXPECT_EQ(b.names.back(), "r" + std::to_string(names));
  EXPECT_EQ(bad,
            std::vector<std::string>{scratch.file("x_brimlo.key") + ": " + std::to_string(records) +
                                     " lines, the series file has 2 records"});

  // A time that does not rise, the first of the second piece.
  t[kPiece / 4] = -1.0f;
  write_file(scratch.file("x_brimlo.ts"), series_file(steps, 2, t));
  exp::BrimloPair c;
  ASSERT_TRUE(exp::inspect_brimlo(scratch.file("x_brimlo.ts"), c, nullptr, error));
  EXPECT_FALSE(c.times_rising);
}

// Lines of a key file without the blank: the first 20 named, the others
// counted.
TEST_F(ExportInspect, KeyLinesWithoutTheBlankAreNamedTwentyTimes) {
  std::string key = "TIME\n";
  for (int k = 1; k <= 25; ++k) key += "r" + std::to_string(k) + "\n";
  key += "END\n";
  write_file(scratch.file("k_brimlo.key"), key);
  write_file(scratch.file("k_brimlo.ts"), series_file(2, 27, {0.0f, 1.0f}));
  exp::BrimloPair b;
  std::vector<std::string> bad;
  std::string error;
  ASSERT_TRUE(exp::inspect_brimlo(scratch.file("k_brimlo.ts"), b, &bad, error));
  ASSERT_EQ(bad.size(), 21u);
  EXPECT_EQ(bad[0], scratch.file("k_brimlo.key") + ": line 2 does not start with a blank");
  EXPECT_EQ(bad[19], scratch.file("k_brimlo.key") + ": line 21 does not start with a blank");
  EXPECT_EQ(bad[20], scratch.file("k_brimlo.key") + ": 5 more lines like these");
  EXPECT_EQ(b.names.size(), 25u);
}

// Record 1 claiming the most steps and records: the size they ask for is
// beyond 64 bits, and only the file's own bytes are read.
TEST_F(ExportInspect, BrimloRecordOneClaimingTheMostIsAFault) {
  std::string series = series_file(2, 2, {0.0f, 1.0f});
  const std::int32_t most = 2147483647;
  std::memcpy(series.data(), &most, 4);
  std::memcpy(series.data() + 4, &most, 4);
  write_file(scratch.file("m_brimlo.ts"), series);
  write_file(scratch.file("m_brimlo.key"), "TIME\nEND\n");
  exp::BrimloPair b;
  std::vector<std::string> bad;
  std::string error;
  ASSERT_TRUE(exp::inspect_brimlo(scratch.file("m_brimlo.ts"), b, &bad, error));
  ASSERT_FALSE(bad.empty());
  EXPECT_EQ(bad[0], scratch.file("m_brimlo.ts") +
                        ": 16 bytes, record 1 asks for 2147483647 records of 8589934588 bytes");
  EXPECT_EQ(b.t_first, 0.0f) << "record 2 is not in the file";
}

}  // namespace
