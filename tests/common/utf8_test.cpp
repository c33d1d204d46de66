/*
 * Table checks of is_valid_utf8 and lossy_utf8. Each case gives the bytes, whether they are strict
 * UTF-8, and the text after each maximal invalid subpart is replaced by one U+FFFD. A second test
 * puts valid and invalid sequences at every position of ASCII names of 0 to 24 bytes, so a byte at
 * the start, the end or a word's edge is never skipped.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

struct Utf8Case {
  std::string bytes;
  bool valid;
  std::string lossy;
};

// gtest prints a failing parameter with this: each byte in hex, so invalid sequences stay
// readable.
void PrintTo(const Utf8Case& c, std::ostream* os) {
  for (const unsigned char b : c.bytes) *os << std::hex << static_cast<int>(b) << ' ';
}

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, IsValidatedStrictlyAndRepairedByMaximalSubparts) {
  EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid);
  EXPECT_EQ(lossy_utf8(GetParam().bytes), GetParam().lossy);
}

const std::string R = "\xef\xbf\xbd";  // U+FFFD
const std::string kAscii = "0123456789abcdef";  // longer than the 8-byte fast path

// Overlong (c0 af), surrogate (ed a0 80), past U+10FFFF (f4 90 80 80) and f5 sequences give one
// U+FFFD per byte, as no prefix of them can start a valid sequence. A truncated but valid prefix
// such as e2 82 gives a single U+FFFD, and the x after it is kept. The last case puts a stray 80
// at offset 7, inside the first 8-byte word.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8,
    ::testing::Values(Utf8Case{"", true, ""}, Utf8Case{kAscii, true, kAscii},
                      Utf8Case{"caf\xc3\xa9", true, "caf\xc3\xa9"}, Utf8Case{"\xe2\x82\xac", true, "\xe2\x82\xac"},
                      Utf8Case{"\xf0\x9f\x98\x80", true, "\xf0\x9f\x98\x80"},
                      Utf8Case{"\xf4\x8f\xbf\xbf", true, "\xf4\x8f\xbf\xbf"},
                      Utf8Case{std::string("a\0b", 3), true, std::string("a\0b", 3)},
                      Utf8Case{kAscii + "\xc3\xa9" + kAscii, true, kAscii + "\xc3\xa9" + kAscii},
                      Utf8Case{"\xc0\xaf", false, R + R}, Utf8Case{"\xc1\xbf", false, R + R},
                      Utf8Case{"\xe0\x80\xaf", false, R + R + R}, Utf8Case{"\xed\xa0\x80", false, R + R + R},
                      Utf8Case{"\xf4\x90\x80\x80", false, R + R + R + R}, Utf8Case{"\xf5\x80", false, R + R},
                      Utf8Case{"\xff", false, R}, Utf8Case{"\x80", false, R},
                      Utf8Case{"\xe2\x82", false, R}, Utf8Case{"\xe2\x82x", false, R + "x"},
                      Utf8Case{"\xf0\x9f\x98" + kAscii, false, R + kAscii},
                      Utf8Case{kAscii + "\xff", false, kAscii + R},
                      Utf8Case{kAscii.substr(0, 7) + "\x80" + kAscii, false, kAscii.substr(0, 7) + R + kAscii}));

// Names of every length around the word size, with one non-ASCII sequence at
// every position: a byte missed at the start, the end or a word's edge shows.
TEST(Utf8Positions, EveryPositionOfEveryShortLengthIsLookedAt) {
  struct Insert {
    std::string bytes;
    bool valid;
  };
  for (const Insert& insert : {Insert{"\xff", false}, Insert{"\x80", false}, Insert{"\xc3\xa9", true},
                               Insert{"\xe2\x82\xac", true}, Insert{"\xe2\x82", false}}) {
    // Lengths up to 24 cover names shorter than, equal to and spanning up to three 8-byte words.
    for (std::size_t length = 0; length <= 24; ++length) {
      const std::string ascii(length, 'n');
      EXPECT_TRUE(is_valid_utf8(ascii)) << length;
      for (std::size_t at = 0; at <= length; ++at) {
        const std::string name = ascii.substr(0, at) + insert.bytes + ascii.substr(at);
        EXPECT_EQ(is_valid_utf8(name), insert.valid) << "length " << length << " at " << at;
      }
    }
  }
}

}  // namespace
}  // namespace qm
