// The seeds of a fuzz target (fuzz/corpus/<target>/), for the unit tests that replay them: the
// inputs the fuzzers found interesting, and every crash they found once fixed, run again on
// each test run with the ordinary build.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace xelb::test {

struct FuzzSeed {
  std::string name;  // file name, to say which seed failed
  std::string data;
};

// Every seed of the target, in name order (empty when the folder is missing: callers assert
// that they got some).
inline std::vector<FuzzSeed> FuzzCorpus(const std::string& target) {
  std::filesystem::path folder = std::filesystem::path(XELB_SOURCE_DIR) / "fuzz" / "corpus" / target;
  std::vector<FuzzSeed> seeds;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::ifstream in(entry.path(), std::ios::binary);
    seeds.push_back({entry.path().filename().string(),
                     std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())});
  }
  std::sort(seeds.begin(), seeds.end(), [](const FuzzSeed& a, const FuzzSeed& b) { return a.name < b.name; });
  return seeds;
}

}  // namespace xelb::test
