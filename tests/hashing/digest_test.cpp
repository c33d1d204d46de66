#include "hashing/digest.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// A digest of zeros with the given bytes set.
Digest digest_with(std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
  Digest digest;
  for (const auto& [at, value] : bytes) digest.bytes[at] = value;
  return digest;
}

struct LeadCase {
  const char* name;
  Digest lower;
  Digest higher;
  bool leads_differ;  // whether the first 8 bytes already tell them apart
};

// The leading word orders two digests as their bytes do whenever it differs,
// and is equal only when the first 8 bytes are.
TEST(LeadingWord, OrdersAsTheFirstEightBytes) {
  const LeadCase cases[] = {
      {"first byte", digest_with({{0, 1}}), digest_with({{0, 2}}), true},
      {"first byte outweighs the rest", digest_with({{1, 0xFF}, {7, 0xFF}}), digest_with({{0, 1}}), true},
      {"eighth byte", digest_with({{7, 0x7F}}), digest_with({{7, 0x80}}), true},
      {"ninth byte is past the lead", digest_with({{8, 1}}), digest_with({{8, 2}}), false},
      {"last byte is past the lead", digest_with({{0, 9}, {31, 1}}), digest_with({{0, 9}, {31, 2}}), false},
  };
  for (const LeadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.lower < c.higher);
    if (c.leads_differ) {
      EXPECT_LT(leading_word(c.lower), leading_word(c.higher));
    } else {
      EXPECT_EQ(leading_word(c.lower), leading_word(c.higher));
    }
  }
}

}  // namespace
}  // namespace qm
