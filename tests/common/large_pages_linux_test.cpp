#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/large_block.h"

namespace qm {
namespace {

// The VmFlags line of the mapping that holds address, from /proc/self/smaps
// ("hg" marks memory advised for huge pages); empty when none holds it.
std::string mapping_flags(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    // A mapping's first line starts with its range; the lines about it
    // start with a key and a colon.
    const std::string first_word = line.substr(0, line.find(' '));
    if (first_word.empty() || first_word.back() != ':') {
      unsigned long long start = 0;
      unsigned long long end = 0;
      inside = std::sscanf(first_word.c_str(), "%llx-%llx", &start, &end) == 2 && start <= at && at < end;
      continue;
    }
    if (inside && first_word == "VmFlags:") return line;
  }
  return {};
}

bool advised_huge(const std::string& flags) {
  std::istringstream words(flags);
  std::string word;
  while (words >> word) {
    if (word == "hg") return true;
  }
  return false;
}

TEST(LargePages, OnlyBlocksForLargePagesAreAdvisedSo) {
  struct Case {
    PageSize pages;
    bool advised;
  };
  for (const Case c : {Case{PageSize::large, true}, Case{PageSize::small, false}}) {
    void* block = allocate_large_block(kLargeBlockAlignment, c.pages);
    ASSERT_NE(block, nullptr);
    const std::string flags = mapping_flags(block);
    EXPECT_FALSE(flags.empty()) << "the block's mapping is in smaps";
    EXPECT_EQ(advised_huge(flags), c.advised) << flags;
    free_large_block(block, kLargeBlockAlignment);
  }
}

}  // namespace
}  // namespace qm
