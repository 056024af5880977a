// source_rules ROOT: the rules of the source tree (source_rules.h) applied
// to the tree at ROOT. Prints every violation, one a line; the status is 0
// without any, 1 with some, 2 when the rules cannot be applied.
#include <cstdio>
#include <string>
#include <vector>

#include "source_rules/source_rules.h"

int main(int argc, char** argv) {
  namespace rules = keldar::source_rules;
  if (argc != 2) {
    std::fprintf(stderr, "usage: source_rules ROOT\n");
    return 2;
  }
  std::vector<rules::Violation> found;
  std::string error;
  if (!rules::check_tree(argv[1], found, error)) {
    std::fprintf(stderr, "source_rules: %s\n", error.c_str());
    return 2;
  }
  for (const rules::Violation& v : found) std::printf("%s\n", rules::to_string(v).c_str());
  if (!found.empty()) {
    std::fprintf(stderr,
                 "source_rules: %zu violations of the folder order or of the formats' layout\n",
                 found.size());
    return 1;
  }
  std::printf("source_rules: no violation\n");
  return 0;
}
