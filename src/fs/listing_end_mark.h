#pragma once
// Sparing the read that only says a listing is over. A directory's listing
// ends with a read that returns nothing: one system call per directory, on
// top of the one read that holds all of a small directory's entries. Some
// file systems mark the end in the last part itself: its last record's
// offset (where the next read would start) is their end-of-directory
// position, which no entry has. Only a file system known to keep such a mark
// is trusted with it; a part cut short for another reason (a signal, a full
// buffer) does not carry it, so nothing is taken for the end that is not.
#include <cstdint>
#include <optional>

namespace qm {

// The device of the directory open at fd when its file system keeps the
// mark (OpenDirectory::end_at_mark); nullopt when it does not, or cannot be asked.
std::optional<std::uint64_t> end_marked_device(int fd);

}  // namespace qm
