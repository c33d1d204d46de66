#include <sys/stat.h>
#include <sys/vfs.h>

#include "fs/listing_end_mark.h"

namespace qm {

namespace {
// ext2, ext3 and ext4 share it. The ext4 driver gives the last part of a
// hashed directory (every directory of one block, and every indexed one) the
// end position of a 64-bit reader, which its name hash never takes; ext2's
// own driver and unindexed directories of several blocks use byte offsets,
// which never reach it, so their listings end with an empty read as before.
constexpr decltype(statfs::f_type) kExtMagic = 0xEF53;
}  // namespace

std::optional<std::uint64_t> end_marked_device(int fd) {
  struct statfs fs;
  struct stat st;
  if (::fstatfs(fd, &fs) != 0 || fs.f_type != kExtMagic || ::fstat(fd, &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_dev);
}

}  // namespace qm
