// The number of threads changes nothing the program writes: the loading,
// every print mode and every export give the same bytes (files, messages,
// the loaded table) with one thread and with sixteen, on databases large
// enough that each of them splits its work (several packs, many blocks of
// lines, a transform long enough for the threaded passes, resampling).
#include <cstdlib>
#include <string>

#include "faults/fault_fixture.h"

namespace keldar::faults {
namespace {

struct Outcome {
  std::string console;
  Files files;
  std::vector<std::int32_t> all_ts;
};

class ThreadCount : public FaultFixture {
 protected:
  ~ThreadCount() override { unsetenv("KELDAR_THREADS"); }

  // Everything the dispatcher does to the sample, with `threads` threads.
  Outcome run_with(const char* threads) {
    setenv("KELDAR_THREADS", threads, 1);
    clean_up();
    fresh_work_array(16'000'000);
    clear_console();
    Outcome o;
    EXPECT_EQ(open_db(), 0);
    EXPECT_EQ(set_mode(), 0);
    o.all_ts = array("ALL_TS");
    EXPECT_EQ(print(0, 1, "mode0.txt"), 0);
    EXPECT_EQ(print(1, 7, "mode1.txt"), 0);
    EXPECT_EQ(print(2, 12, "mode2.txt"), 0);
    for (std::int32_t format = 1; format <= 3; ++format)
      EXPECT_EQ(export_as(format, "ex" + std::to_string(format)), 0) << console();
    o.console = console();
    o.files = files();
    return o;
  }

  void expect_same(const Outcome& one, const Outcome& many) {
    EXPECT_EQ(one.console, many.console);
    EXPECT_TRUE(one.all_ts == many.all_ts) << "the loaded table differs";
    ASSERT_EQ(one.files.size(), many.files.size());
    for (const auto& [name, bytes] : one.files) {
      const auto it = many.files.find(name);
      ASSERT_NE(it, many.files.end()) << name;
      EXPECT_TRUE(it->second == bytes)
          << name << " differs (" << bytes.size() << " and " << it->second.size() << " bytes)";
    }
  }
};

TEST_F(ThreadCount, OneAndSixteenWriteTheSameBytes) {
  for (const bool uneven : {false, true}) {
    dynbuild::Options o;
    o.results = 12;
    o.steps = 90'000;  // more than 65,536: the transform of 2^17 values is threaded
    o.pack = 700;
    o.dt = 0.0078125;
    o.uneven = uneven;
    o.seed = 5;
    write_sample_as(o);
    const Outcome one = run_with("1");
    const Outcome many = run_with("16");
    SCOPED_TRACE(uneven ? "uneven steps" : "even steps");
    ASSERT_FALSE(one.files.empty());
    EXPECT_EQ(one.all_ts.size(), 13u * static_cast<std::size_t>(o.steps));
    expect_same(one, many);
  }
}

}  // namespace
}  // namespace keldar::faults
