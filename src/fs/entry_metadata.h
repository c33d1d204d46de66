#pragma once
// The one record of a file-system object, from the listing to the index.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qm {

// What makes an object itself: its file system and its number there. Two names
// with the same FileId are the same object (hard links, a directory reached twice).
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const FileId&) const = default;
};

// One regular file or directory as the engine describes it everywhere. Where
// the object is (its name, path or parent) belongs to whoever holds the record.
struct EntryMetadata {
  FileId file;
  std::uint64_t size = 0;       // regular files only
  std::uint64_t allocated = 0;  // blocks * 512, regular files only
  std::uint64_t modified = 0;   // ns since the epoch, 0 before 1970 or unrepresentable
  std::uint64_t links = 0;
  bool directory = false;
};

// The file flag of a placeholder whose content is not on the local disk.
inline constexpr std::uint32_t kDatalessFlag = 0x40000000;

inline constexpr const char* kNotAdmittedError = "link, placeholder or special file";

// lstat of path (never following links), admitted only as a regular file or directory.
Result<EntryMetadata> stat_entry(std::string_view path);

// The same for path resolved against the directory descriptor `at` (a name in it).
Result<EntryMetadata> stat_entry_at(int at, std::string_view path);

// The same for the object open at fd.
Result<EntryMetadata> stat_descriptor(int fd);

// An object's record with its status-change time (ctime), which a restored
// modification time cannot bring back: what a hash cache compares against.
struct EntryStatus {
  EntryMetadata metadata;
  std::uint64_t changed = 0;  // ns since the epoch, as modified_nanoseconds gives it
};

// stat_entry and stat_entry_at with the status-change time.
Result<EntryStatus> stat_entry_status(std::string_view path);
Result<EntryStatus> stat_entry_status_at(int at, std::string_view path);

// stat_entry_status_at for each of names (NUL-terminated, in the directory
// `at`): the result for names[i] at [i]. The lstat calls follow one another
// with only their results touched between them: on a virtual machine a system
// call can cost a thread the translations of the pages it touches.
std::vector<Result<EntryStatus>> stat_entry_statuses_at(int at, std::span<const char* const> names);

// Modification time in ns since the epoch from (seconds, nanoseconds), 0 when before
// 1970 or not representable. Inline: a scan converts one per entry.
inline std::uint64_t modified_nanoseconds(std::int64_t seconds, std::int64_t nanoseconds) {
  // A negative fraction just before a whole second borrows from the seconds.
  if (seconds <= 0 && seconds != INT64_MIN && nanoseconds > -1000000000 && nanoseconds < 0) {
    seconds -= 1;
    nanoseconds += 1000000000;
  }
  if (nanoseconds < 0 || nanoseconds > 999999999) return 0;
  if (seconds < 0) return 0;
  // Past 2^64 - 1 ns (the year 2554) the time has no value: 0, not the low
  // 64 bits of the count, which would date the file anywhere since 1970.
  const auto whole = static_cast<std::uint64_t>(seconds);
  const auto fraction = static_cast<std::uint64_t>(nanoseconds);
  if (whole > (UINT64_MAX - fraction) / 1000000000ull) return 0;
  return whole * 1000000000ull + fraction;
}

// The final component of a path as the scan names its root ("/", ".." endings and "." give the whole path).
std::string_view entry_name_of(std::string_view path);

}  // namespace qm
