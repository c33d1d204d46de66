// Listings that end at their file system's end mark: which file systems are
// trusted with it, and that the read after a marked part asks the system
// nothing, while every part before it still does.
#include "fs/listing_end_mark.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>

#include "common/unique_fd.h"
#include "fs/directory_reader.h"
#include "support/temp_dir.h"
#include "support/test_name.h"

namespace qm {
namespace {

using test::TempDir;

constexpr long kExtMagic = 0xEF53;

bool on_ext(const std::string& path) {
  struct statfs fs;
  return ::statfs(path.c_str(), &fs) == 0 && fs.f_type == kExtMagic;
}

UniqueFd open_directory(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

TEST(EndMarkedDevice, NamesTheDeviceOfAnExtDirectoryAndNoOtherFileSystem) {
  const TempDir dir;
  if (!on_ext(dir.path())) GTEST_SKIP() << "the temporary directory is not on ext2/3/4";
  const UniqueFd here = open_directory(dir.path());
  struct stat st;
  ASSERT_EQ(::fstat(here.get(), &st), 0);
  EXPECT_EQ(end_marked_device(here.get()), static_cast<std::uint64_t>(st.st_dev));

  const UniqueFd proc = open_directory("/proc");
  ASSERT_GE(proc.get(), 0);
  EXPECT_EQ(end_marked_device(proc.get()), std::nullopt);
  EXPECT_EQ(end_marked_device(-1), std::nullopt);
}

struct MarkCase {
  std::string label;
  std::function<void(const TempDir&)> fill;
  std::size_t least_parts;
};

void PrintTo(const MarkCase& c, std::ostream* out) { *out << c.label; }

class EndAtMark : public ::testing::TestWithParam<MarkCase> {};

// The listing is read part by part as far as its last part with entries.
// Then a regular file takes the directory's descriptor number: a read that
// asks the system fails there (not a directory), one that knows the end has
// come does not ask.
TEST_P(EndAtMark, TheReadAfterTheMarkedPartAsksNothingAndOnlyWhenTheMarkIsTrusted) {
  const TempDir dir;
  if (!on_ext(dir.path())) GTEST_SKIP() << "the temporary directory is not on ext2/3/4";
  GetParam().fill(dir);
  const std::string path = dir / "listed";
  const std::string plain = dir.write_file("plain", "not a directory");

  std::size_t parts = 0;
  {
    const auto directory = fast_directory_reader().open(AT_FDCWD, path);
    ASSERT_TRUE(directory);
    RawPart raw;
    while (directory->read_part(raw) && raw.filled > 0) ++parts;
  }
  ASSERT_GE(parts, GetParam().least_parts);

  for (const bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "mark trusted" : "mark not trusted");
    const auto directory = fast_directory_reader().open(AT_FDCWD, path);
    ASSERT_TRUE(directory);
    if (trusted) directory->end_at_mark();
    RawPart raw;
    for (std::size_t i = 0; i < parts; ++i) {
      ASSERT_TRUE(directory->read_part(raw));
      ASSERT_GT(raw.filled, 0) << "part " << i;
    }
    const UniqueFd file(::open(plain.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::dup2(file.get(), directory->descriptor()), directory->descriptor());
    EXPECT_EQ(directory->read_part(raw), trusted);
    EXPECT_EQ(raw.filled, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Directories, EndAtMark,
    ::testing::Values(MarkCase{"empty", [](const TempDir& d) { d.make_dir("listed"); }, 1},
                      MarkCase{"one file", [](const TempDir& d) { d.write_file("listed/only", "x"); }, 1},
                      MarkCase{"several parts",
                               [](const TempDir& d) {
                                 const std::string padding(200, 'p');
                                 for (int i = 0; i < 1500; ++i) d.write_file("listed/" + std::to_string(i) + padding, "");
                               },
                               3}),
    [](const auto& param) { return test::test_name(param.param.label); });

}  // namespace
}  // namespace qm
