// Cost of the pattern test on the paths of the benchmark tree (bench/compare.py's default tree:
// 10,000 files round-robin over 1,000 folders three levels deep, every fifth one "*.log", below a
// root like the one compare.py makes).
//
// Usage: pattern_cost [rounds=50] [pattern...]; the default patterns are "\.log$" and "\blog$".
// Prints, per pattern, the matches found and the median time per path over the rounds, then each
// pattern's time as a ratio to the first one. Run the same program built from two revisions to
// compare them; or count instructions: valgrind --tool=callgrind pattern_cost 1 PATTERN.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "pattern/pattern.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> tree_paths() {
  const std::string root = "/home/quarnel-test/bench-12345";
  constexpr int kFiles = 10000, kFolders = 1000, kBranching = 10, kMatching = 2000;
  std::vector<std::string> folders, level = {""};
  while (folders.size() < kFolders && !level.empty()) {
    std::vector<std::string> next;
    for (const std::string& parent : level) {
      for (int i = 0; i < kBranching && folders.size() < kFolders; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "d%03d", i);
        folders.push_back(parent.empty() ? name : parent + "/" + name);
        next.push_back(folders.back());
      }
    }
    level = std::move(next);
  }
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) {
    const bool log = (i + 1) * kMatching / kFiles > i * kMatching / kFiles;
    char name[16];
    std::snprintf(name, sizeof name, "f%06d.%s", i, log ? "log" : "dat");
    paths.push_back(root + "/" + folders[i % folders.size()] + "/" + name);
  }
  return paths;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  std::vector<std::string> sources(argv + std::min(argc, 2), argv + argc);
  if (sources.empty()) sources = {"\\.log$", "\\blog$"};
  const std::vector<std::string> paths = tree_paths();

  std::vector<double> medians;
  for (const std::string& source : sources) {
    auto compiled = quarnel::compile_pattern(source);
    if (auto* reason = std::get_if<std::string>(&compiled)) {
      std::fprintf(stderr, "%s: %s\n", source.c_str(), reason->c_str());
      return 1;
    }
    quarnel::Pattern& pattern = std::get<quarnel::Pattern>(compiled);
    std::vector<double> per_path;
    std::size_t found = 0;
    for (int r = 0; r < rounds; ++r) {
      found = 0;
      const auto start = Clock::now();
      for (const std::string& path : paths) found += pattern.matches(path);
      per_path.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                         static_cast<double>(paths.size()));
    }
    std::nth_element(per_path.begin(), per_path.begin() + per_path.size() / 2, per_path.end());
    medians.push_back(per_path[per_path.size() / 2]);
    std::printf("%-24s %5zu of %zu paths match, %8.1f ns per path\n", source.c_str(), found,
                paths.size(), medians.back());
  }
  for (std::size_t i = 1; i < medians.size(); ++i)
    std::printf("%s / %s: %.2f\n", sources[i].c_str(), sources[0].c_str(), medians[i] / medians[0]);
}
