/*
 * The system's open and read behind FileOpener's virtual methods, with one shared instance that
 * system_file_opener hands out.
 */
#include "fs/file_opener.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qm {

int FileOpener::open_for_reading(int at, const std::string& path) const {
  return ::openat(at, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

ssize_t FileOpener::read_some(int fd, unsigned char* buffer, std::size_t length) const {
  ssize_t n;
  // Any error but EINTR, and any count including 0, ends the loop and goes back to the caller
  // unchanged.
  do {
    n = ::read(fd, buffer, length);
  } while (n < 0 && errno == EINTR);
  return n;
}

const FileOpener& system_file_opener() {
  // Built once, on the first call, and the same object for every caller after that.
  static const FileOpener opener;
  return opener;
}

}  // namespace qm
