#pragma once
// A BLAKE3 digest as its 32 bytes. Grouping, sorting and the hash cache work on
// these; hex text is made only where a reply shows one.
#include <array>
#include <cstdint>
#include <cstring>

namespace qm {

struct Digest {
  std::array<std::uint8_t, 32> bytes{};

  friend bool operator==(const Digest& a, const Digest& b) { return a.bytes == b.bytes; }
  // Byte order, as of the hex text. Written out: not every standard library
  // this builds with compares std::array three ways.
  friend bool operator<(const Digest& a, const Digest& b) {
    return std::memcmp(a.bytes.data(), b.bytes.data(), a.bytes.size()) < 0;
  }
};

// The digest's first 8 bytes as a number that orders as those bytes do: a
// sort key that settles most comparisons of digests without the other 24.
inline std::uint64_t leading_word(const Digest& digest) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < 8; ++i) word = word << 8 | digest.bytes[i];
  return word;
}

}  // namespace qm
