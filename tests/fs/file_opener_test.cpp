#include "fs/file_opener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/unique_fd.h"

namespace qm {
namespace {

// What a child that leads a new session, with no terminal yet, ends up with
// after opening a terminal through the opener: a terminal opened without
// O_NOCTTY there becomes the session's controlling terminal, and the engine
// would then take the terminal's signals. A file swapped for a terminal
// between the listing and the read must not do that.
enum class ChildResult { kNoTerminalTaken = 0, kTerminalTaken = 1, kNoSetUp = 2 };

ChildResult open_terminal_in_new_session() {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setsid() < 0) ::_exit(2);
    const UniqueFd main_side(::posix_openpt(O_RDWR | O_NOCTTY));
    if (main_side.get() < 0 || ::grantpt(main_side.get()) != 0 || ::unlockpt(main_side.get()) != 0) ::_exit(2);
    const char* terminal = ::ptsname(main_side.get());
    if (!terminal) ::_exit(2);
    const UniqueFd opened(system_file_opener().open_for_reading(AT_FDCWD, terminal));
    if (opened.get() < 0) ::_exit(2);
    // /dev/tty opens only for a process that has a controlling terminal.
    const UniqueFd controlling(::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC));
    ::_exit(controlling.get() >= 0 ? 1 : 0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return ChildResult::kNoSetUp;
  return static_cast<ChildResult>(WEXITSTATUS(status));
}

TEST(FileOpener, OpeningATerminalNeverMakesItTheControllingTerminal) {
  const ChildResult result = open_terminal_in_new_session();
  if (result == ChildResult::kNoSetUp) GTEST_SKIP() << "no pseudo-terminal can be made here";
  EXPECT_EQ(result, ChildResult::kNoTerminalTaken);
}

}  // namespace
}  // namespace qm
