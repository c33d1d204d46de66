/*
 * Checks reserve_descriptor_table against the kernel's own record of the table length (FDSize). It
 * checks that the table grows to a requested count, that a count past the soft limit is clamped,
 * and that zero does nothing. In every case no descriptor may be left open.
 */
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "common/descriptor_limit.h"
#include "support/descriptors.h"

namespace qm {
namespace {

// The length of this process's descriptor table (FDSize in /proc/self/status).
std::uint64_t descriptor_table_size() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "FDSize:") {
      std::uint64_t size = 0;
      status >> size;
      return size;
    }
    // The rest of each other line is skipped, so a value word is never read as a key. A line
    // longer than 4096 bytes would be split.
    status.ignore(1 << 12, '\n');
  }
  // Zero when FDSize is absent, which the first test rejects.
  return 0;
}

TEST(DescriptorTable, IsGrownToTheCountAskedAndNoDescriptorStaysOpen) {
  const std::uint64_t before = descriptor_table_size();
  ASSERT_GT(before, 0u) << "FDSize is read";
  const std::uint64_t limit = soft_descriptor_limit();
  // Four times the current length always needs growth. The test is skipped when the soft limit
  // could not allow that much.
  const std::uint64_t wanted = before * 4;
  if (wanted > limit) GTEST_SKIP() << "the soft limit leaves no room to grow the table";
  const int open_before = test::open_descriptor_count();

  reserve_descriptor_table(wanted);
  EXPECT_GE(descriptor_table_size(), wanted);
  EXPECT_EQ(test::open_descriptor_count(), open_before);
}

TEST(DescriptorTable, ACountBeyondTheLimitStopsAtTheLimit) {
  const std::uint64_t limit = soft_descriptor_limit();
  if (limit > (1u << 20)) GTEST_SKIP() << "no small soft limit to stop at";
  const int open_before = test::open_descriptor_count();

  // No limit can reach UINT64_MAX. The table must reach the soft limit, and reserving may not open
  // anything to get there.
  reserve_descriptor_table(UINT64_MAX);
  EXPECT_GE(descriptor_table_size(), limit);
  EXPECT_EQ(test::open_descriptor_count(), open_before);
  reserve_descriptor_table(0);  // nothing to do
  EXPECT_EQ(test::open_descriptor_count(), open_before);
}

}  // namespace
}  // namespace qm
