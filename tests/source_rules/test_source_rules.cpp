// The rules of the source tree on small trees: each finds what it looks for
// and nothing else, and they refuse to run on a tree they no longer fit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "source_rules/source_rules.h"
#include "support/scratch.h"

namespace keldar::source_rules {
namespace {

namespace fs = std::filesystem;

// Gives the tests a small tree in the scratch folder that satisfies load_rules, plus helpers to
// add a file and compare the violations as text.
class SourceRules : public testsupport::ScratchTest {
 protected:
  // Writes what the rules look up in a tree, and little else. It can be called again within a test
  // to put back files that were changed or removed.
  void SetUp() override {
    put("raf/raf.h",
        "namespace keldar::raf {\n"
        "constexpr std::size_t kFileNameLength = 255;\n"
        "inline constexpr std::string_view kSignature = \"PERLOX  \";\n"
        "}\n");
    put("raf/raf_internal.h", "constexpr int kBytesPerRecord = 512;\n");
    // A declaration is enough: load_rules looks for the name followed by a parenthesis.
    put("raf/inspect.cpp", "std::int64_t key_number(std::string_view key, int pos, int width);\n");
    // kHeaderArray is 101 only if kBase was read before it, and kHeaderWords sits exactly on the
    // lower limit of 20.
    put("resultsdb/access.h",
        "constexpr std::int32_t kBase = 100;\n"
        "constexpr std::int32_t kHeaderArray = kBase + 1;\n"
        "constexpr std::int32_t kHeaderWords = 20;\n");
    put("resultsdb/params.h", "constexpr std::int32_t kFixedParameters = 200;\n");
    put("dms/recfile.h", "constexpr std::int32_t kRecordWords = 128;\n");
    // kDirectoryRecords is 512 / 128 = 4, which needs kRecordWords from dms/recfile.h. Being below
    // 20, it is not a layout number, so a 4 in tools/ passes.
    put("tsfile/tsfile.h",
        "constexpr std::int32_t kDirectoryWords = 512;\n"
        "constexpr std::int32_t kDirectoryRecords = kDirectoryWords / dms::kRecordWords;\n"
        "constexpr int kHeaderNextFree = 25;\n"
        "constexpr std::string_view kVersionWords[2] = {\"TSF \", \" 2.1\"};\n");
    // Not a layout header, but it lies in tsfile/, so including it brings the numbers of the
    // TS-file into play.
    put("tsfile/inspect.h", "#include \"tsfile/tsfile.h\"\n");
    // Empty files do for these, as an include is resolved by whether its target exists.
    put("export/glimtra.h", "");
    put("platform/units.h", "");
    put("tools/dyn/z.h", "");
    put("tests/support/scratch.h", "");
  }

  // Creates the parent folders first, so a case may name a folder the tree does not have yet.
  void put(const std::string& file, const std::string& text) {
    const fs::path p = fs::path(scratch.path()) / file;
    fs::create_directories(p.parent_path());
    testsupport::write_file(p.string(), text);
  }

  // A refusal by check_tree fails the test with its error as the message, but does not end it.
  std::vector<std::string> found() {
    std::vector<Violation> v;
    std::string error;
    EXPECT_TRUE(check_tree(scratch.path(), v, error)) << error;
    std::vector<std::string> out;
    for (const Violation& x : v) out.push_back(to_string(x));
    return out;
  }

  // A file to add and the complete list of violations expected from it, in order.
  struct Case {
    const char* file;
    const char* text;
    std::vector<std::string> found;
  };

  // Takes the file away after its case so that it cannot add to the next one. A case must
  // therefore not name a file of the base tree, which would be gone afterwards.
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      put(c.file, c.text);
      EXPECT_EQ(found(), c.found) << c.file;
      fs::remove(fs::path(scratch.path()) / c.file);
    }
  }
};

// The other tests build on this: with no violation in the base tree, what they see comes from the
// file they add.
TEST_F(SourceRules, TheBaseTreeKeepsThem) { EXPECT_TRUE(found().empty()); }

// The paths in parentheses show where resolve() found the header: support/scratch.h is reached
// through tests/, ../export/glimtra.h from the including file. keldar_version.h is not in the tree
// and so passes unchecked.
TEST_F(SourceRules, AnIncludeGoesDownTheOrderOnly) {
  check({
      {"platform/a.cpp",
       "#include \"export/glimtra.h\"\n",
       {"platform/a.cpp:1: includes \"export/glimtra.h\" (export/glimtra.h): export/ is above "
        "platform/"}},
      {"platform/a.cpp",
       "#include \"../export/glimtra.h\"\n",
       {"platform/a.cpp:1: includes \"../export/glimtra.h\" (export/glimtra.h): export/ is above "
        "platform/"}},
      {"python/a.cpp",
       "\n  #  include \"tools/dyn/z.h\"\n",
       {"python/a.cpp:2: includes \"tools/dyn/z.h\" (tools/dyn/z.h): tools/ is above python/"}},
      {"raf/a.cpp",
       "#include \"support/scratch.h\"\n",
       {"raf/a.cpp:1: includes \"support/scratch.h\" (tests/support/scratch.h): tests/ is not "
        "included by the folders of the order"}},
      // Down the order, beside the file, generated, system headers.
      {"export/a.cpp",
       "#include \"platform/units.h\"\n#include \"keldar_version.h\"\n#include <vector>\n",
       {}},
      {"tools/dyn/a.cpp", "#include \"z.h\"\n#include \"export/glimtra.h\"\n", {}},
      // Free folders include anything.
      {"tests/a.cpp", "#include \"tools/dyn/z.h\"\n", {}},
      // Comments and literals hold no include.
      {"platform/a.cpp",
       "// #include \"export/glimtra.h\"\n/* #include \"export/glimtra.h\" */\n"
       "const char* s = \"#include \\\"export/glimtra.h\\\"\";\n",
       {}},
  });
}

TEST_F(SourceRules, LayoutNumbersStayInTheirLibraries) {
  check({
      {"tools/dyn/a.cpp",
       "bool ts = memcmp(p, \"TSF \", 4) == 0;\n",
       {"tools/dyn/a.cpp:1: the TS-file signature \"TSF \" is spelled here: tsfile/ has it "
        "(kVersionWords of tsfile/tsfile.h)"}},
      {"export/a.cpp",
       "auto s = R\"x(\nPERLOX  )x\";\n",
       {"export/a.cpp:1: the PERLOX signature \"PERLOX  \" is spelled here: raf/ has it "
        "(kSignature of raf/raf.h)"}},
      {"tools/dyn/a.cpp",
       "// key_number(k, 117, 8)\nint n = key_number(k, 117, 8);\nint m = "
       "my_key_number(k);\nint key_number = 0;\n",
       {"tools/dyn/a.cpp:2: key_number reads the PERLOX at raw positions: only raf/ does "
        "(raf/inspect.cpp)"}},
      {"tools/dyn/a.cpp",
       "#include \"tsfile/inspect.h\"\nint a = h.header_word(25);\nint b = 1 << 25, c = 0x19;\n"
       "float d = 25.0f;\nconst char* e = \"25\";\nint f = x25, g = 4;\nint h = 512u;\n",
       {"tools/dyn/a.cpp:2: 25 is a layout number of the TS-file (kHeaderNextFree of "
        "tsfile/tsfile.h): use its name",
        "tools/dyn/a.cpp:7: 512u is a layout number of the TS-file (kDirectoryWords of "
        "tsfile/tsfile.h): use its name"}},
      {"tools/dyn/a.cpp",
       "#include \"resultsdb/access.h\"\nint a = 101, b = 2'00;\n",
       {"tools/dyn/a.cpp:2: 101 is a layout number of the results database (kHeaderArray of "
        "resultsdb/access.h): use its name",
        "tools/dyn/a.cpp:2: 2'00 is a layout number of the results database (kFixedParameters of "
        "resultsdb/params.h): use its name"}},
      // The owner, the free folders, the writer, a file that uses no
      // format, a library outside tools/.
      {"tsfile/a.cpp", "const char* s = \"TSF \"; int n = 512;\n", {}},
      {"tests/a.cpp", "#include \"tsfile/tsfile.h\"\nconst char* s = \"TSF \"; int n = 512;\n", {}},
      {"tools/dynbuild/a.cpp", "#include \"tsfile/tsfile.h\"\nint n = 512;\n", {}},
      {"tools/dyn/a.cpp", "int n = 512;\n", {}},
      {"export/a.cpp", "#include \"tsfile/tsfile.h\"\nint n = 512;\n", {}},
  });
}

TEST_F(SourceRules, TheyRefuseATreeTheyNoLongerFit) {
  struct Edit {
    const char* file;
    const char* text;  // nullptr: the file is removed
  };
  // The two kSmall cases belong together: with 3 as the one constant of params.h the format still
  // has the numbers of access.h, and it is refused once that header is empty too. In the
  // kSignature case 255 stays defined, so the missing signature is what fails.
  const struct {
    std::vector<Edit> edits;
    const char* error;  // nullptr: the rules apply
  } cases[] = {
      {{{"tsfile/tsfile.h", nullptr}}, "no layout header tsfile/tsfile.h"},
      {{{"resultsdb/params.h", "constexpr int kSmall = 3;\n"}}, nullptr},
      {{{"resultsdb/params.h", "constexpr int kSmall = 3;\n"}, {"resultsdb/access.h", ""}},
       "the headers of the results database define no layout number"},
      {{{"raf/raf.h", "constexpr int kFileNameLength = 255;\n"}},
       "no signature kSignature in raf/raf.h"},
      {{{"raf/inspect.cpp", "int key_field(int pos);\n"}},
       "no routine key_number in raf/inspect.cpp"},
  };
  for (const auto& c : cases) {
    // Undoes the edits of the case before; without it the removed tsfile.h would make the later
    // cases fail with its error.
    SetUp();
    for (const Edit& e : c.edits) {
      if (e.text == nullptr) {
        fs::remove(fs::path(scratch.path()) / e.file);
      } else {
        put(e.file, e.text);
      }
    }
    std::vector<Violation> v;
    std::string error;
    EXPECT_EQ(check_tree(scratch.path(), v, error), c.error == nullptr) << c.edits[0].file;
    // On success check_tree leaves the error alone, so there is nothing to compare.
    if (c.error != nullptr) {
      EXPECT_EQ(error, c.error);
    }
  }
  std::vector<Violation> v;
  std::string error;
  // A root that does not exist is refused before a header is looked for.
  EXPECT_FALSE(check_tree(fs::path(scratch.path()) / "nothing", v, error));
}

}  // namespace
}  // namespace keldar::source_rules
