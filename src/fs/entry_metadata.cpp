/*
 * Builds EntryMetadata and EntryStatus records from fstatat and fstat, never following a final
 * link and rejecting whatever stat_is_admitted refuses. The path forms all reach
 * stat_entry_status_at, relative to a directory descriptor or AT_FDCWD; status_of turns one result
 * into a record, and the batched form reuses it. entry_name_of is pure string work on a path.
 */
#include "fs/entry_metadata.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "common/os_error.h"
#include "fs/stat_record.h"

namespace qm {

std::string_view entry_name_of(std::string_view path) {
  // Drop trailing separators and "." components (a leading "." stays).
  std::string_view rest = path;
  // Trailing slashes and "/." are stripped in turn until neither is left: "a/b/./" becomes
  // "a/b/.", then "a/b/", then "a/b".
  for (;;) {
    while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
    if (rest.size() >= 2 && rest.substr(rest.size() - 2) == "/.") {
      rest.remove_suffix(1);
      continue;
    }
    break;
  }
  const auto slash = rest.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  // A final component that cannot name an entry gives back the whole path: "/" leaves "" after its
  // slash, and "x/.." ends in "..".
  if (last.empty() || last == "." || last == "..") return path;
  return last;
}

Result<EntryMetadata> stat_entry(std::string_view path) { return stat_entry_at(AT_FDCWD, path); }

namespace {

// What one lstat gave: its status, or why there is none (error, the errno).
Result<EntryStatus> status_of(const struct stat& st, int error) {
  if (error != 0) return CommandError{os_error_text(error)};
  if (!stat_is_admitted(st)) return CommandError{kNotAdmittedError};
  const struct timespec& ctime = stat_ctime(st);
  return EntryStatus{metadata_from_stat(st), modified_nanoseconds(ctime.tv_sec, ctime.tv_nsec)};
}

}  // namespace

Result<EntryStatus> stat_entry_status_at(int at, std::string_view path) {
  // A NUL inside the path would cut the C string short and stat another name, so such a path is
  // refused.
  if (path.find('\0') != std::string_view::npos) return CommandError{kNulByteError};
  const std::string c_path(path);
  struct stat st;
  const int error = ::fstatat(at, c_path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  return status_of(st, error);
}

std::vector<Result<EntryStatus>> stat_entry_statuses_at(int at, std::span<const char* const> names) {
  std::vector<Result<EntryStatus>> statuses;
  statuses.reserve(names.size());
  constexpr std::size_t kBatch = 16;
  struct stat st[kBatch];
  int error[kBatch];
  // Up to sixteen fstatat calls run back to back into stack arrays before any result is converted.
  for (std::size_t first = 0; first < names.size(); first += kBatch) {
    const std::size_t count = std::min(kBatch, names.size() - first);
    for (std::size_t i = 0; i < count; ++i) {
      // errno is captured right after each failed call, before the next call can change it.
      error[i] = ::fstatat(at, names[first + i], &st[i], AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    }
    for (std::size_t i = 0; i < count; ++i) statuses.push_back(status_of(st[i], error[i]));
  }
  return statuses;
}

Result<EntryStatus> stat_entry_status(std::string_view path) { return stat_entry_status_at(AT_FDCWD, path); }

Result<EntryMetadata> stat_entry_at(int at, std::string_view path) {
  auto status = stat_entry_status_at(at, path);
  if (!status) return std::move(status).take_error();
  return status->metadata;
}

}  // namespace qm

namespace qm {

Result<EntryMetadata> stat_descriptor(int fd) {
  struct stat st;
  // Same admission rule as for paths, applied to the open object itself.
  if (::fstat(fd, &st) != 0) return CommandError{last_os_error_text()};
  if (!stat_is_admitted(st)) return CommandError{kNotAdmittedError};
  return metadata_from_stat(st);
}

}  // namespace qm
