/*
 * Tests that stat_entry and its helpers describe file system objects as lstat does, refuse what
 * they must with exact error text, and follow the naming and time rules. Table-driven cases each
 * build an object in a fresh TempDir and return the path to inspect. The stat_entry result is
 * checked field by field against lstat of that same path, and Pinned values then add fixed
 * expectations. Refused cases compare the error string exactly. A batch test checks that
 * stat_entry_statuses_at agrees, name by name, with stat_entry_status_at. The pure functions
 * entry_name_of and modified_nanoseconds are checked against literal tables.
 */
#include "fs/entry_metadata.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/os_error.h"
#include "common/unique_fd.h"
#include "common/utf8.h"
#include "fs/fs_test_support.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

using test::TempDir;
using test::test_name;

// UTF-8 bytes of U+FFFD; the non-UTF-8 case expects one of these for each of its two bad bytes.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

// ---- admitted objects ----

// Values a case pins down; everything else is checked against lstat.
struct Pinned {
  // An empty optional leaves the field checked only against lstat.
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> allocated;
  // Nanoseconds since 1970; unlike the other fields it is never compared with lstat, so it is
  // checked only when pinned.
  std::optional<std::uint64_t> modified;
  std::optional<std::uint64_t> links;
};

// Positional defaults let a case skip a field with {}, as in pin(5, {}, t, 1), which leaves
// allocated unpinned.
Pinned pin(std::optional<std::uint64_t> size = {}, std::optional<std::uint64_t> allocated = {},
           std::optional<std::uint64_t> modified = {}, std::optional<std::uint64_t> links = {}) {
  return Pinned{size, allocated, modified, links};
}

struct AdmittedCase {
  std::string label;
  std::function<std::string(const TempDir&)> make;  // builds the object, returns the path to stat
  // Takes the stat path so whole_path cases can expect exactly the path they built.
  std::function<std::string(const std::string& path)> expected_name;
  // Selects the branch that expects size and allocated to be 0.
  bool directory;
  Pinned pinned;
};

// gtest calls this to print a case, so failures show the label rather than the std::function
// bytes.
void PrintTo(const AdmittedCase& c, std::ostream* out) { *out << c.label; }

// Ignores the path and always expects the fixed name.
std::function<std::string(const std::string&)> named(std::string name) {
  return [name](const std::string&) { return name; };
}
std::string whole_path(const std::string& path) { return path; }

// Content "x" makes every timed file one byte, hence the pinned size 1 in those cases.
std::string file_with_mtime(const TempDir& dir, long long seconds, long nanoseconds) {
  const std::string path = dir.write_file("timed", "x");
  test::set_mtime(path, seconds, nanoseconds);
  return path;
}

std::vector<AdmittedCase> admitted_cases() {
  return {
      {"a regular file carries its size, time and one link",
       [](const TempDir& d) {
         const auto p = d.write_file("file.txt", "hello");
         // 1700000000 s and 123456789 ns combine to the pinned 1700000000123456789 ns.
         test::set_mtime(p, 1700000000, 123456789);
         return p;
       },
       named("file.txt"), false, pin(5, {}, 1700000000123456789ull, 1)},
      {"a directory has size and allocated 0 whatever st_size says",
       [](const TempDir& d) {
         // The link count 3 is dir's entry in its parent, its own ".", and the ".." inside sub.
         d.make_dir("dir/sub");
         return d / "dir";
       },
       named("dir"), true, pin(0, 0, {}, 3)},
      {"an empty file holds no blocks", [](const TempDir& d) { return d.write_file("empty", ""); }, named("empty"),
       false, pin(0, 0)},
      {"a sparse file has its logical size but no allocated bytes",
       [](const TempDir& d) { return d.make_sparse_file("sparse", 1ull << 30); }, named("sparse"), false,
       pin(1ull << 30, 0)},
      {"a name that is not UTF-8 is admitted and named with U+FFFD",
       [](const TempDir& d) { return d.write_file("bad\xFF\xFEname", "abc"); },
       named(std::string("bad") + kReplacement + kReplacement + "name"), false, pin(3)},
      {"the root is named by its whole path", [](const TempDir&) { return std::string("/"); }, whole_path, true,
       pin(0, 0)},
      {"a path ending in dot dot is named by its whole path",
       [](const TempDir& d) {
         d.make_dir("dir/sub");
         // A trailing ".." names no single entry, so the whole path is the name.
         return d / "dir/sub/..";
       },
       whole_path, true, pin(0, 0)},
      {"trailing and repeated separators are ignored in the name",
       [](const TempDir& d) {
         d.make_dir("dir/sub");
         return d / "dir//sub//";
       },
       named("sub"), true, pin()},
      {"trailing dot components are ignored in the name",
       [](const TempDir& d) {
         d.make_dir("dir/sub");
         return d / "dir/sub/./.";
       },
       named("sub"), true, pin()},
      {"a time before 1970 becomes 0", [](const TempDir& d) { return file_with_mtime(d, -100, 0); },
       named("timed"), false, pin(1, {}, 0)},
      {"half a second before 1970 becomes 0", [](const TempDir& d) { return file_with_mtime(d, -1, 500000000); },
       named("timed"), false, pin(1, {}, 0)},
      {"the first nanosecond after 1970 stays", [](const TempDir& d) { return file_with_mtime(d, 0, 1); },
       named("timed"), false, pin(1, {}, 1)},
  };
}

class StatEntryAdmits : public ::testing::TestWithParam<AdmittedCase> {};

TEST_P(StatEntryAdmits, DescribesTheObjectAsLstatSeesIt) {
  const AdmittedCase& c = GetParam();
  const TempDir dir;
  const std::string path = c.make(dir);
  // Read before stat_entry so both describe the same, unchanged object.
  const struct stat st = test::lstat_of(path);

  auto result = stat_entry(path);
  ASSERT_TRUE(result.ok()) << result.error();
  const EntryMetadata& m = *result;
  // The name a scan gives an object at its root.
  EXPECT_EQ(lossy_utf8(entry_name_of(path)), c.expected_name(path));
  // Identity is the device and inode pair, widened to 64 bits.
  EXPECT_EQ(m.file, (FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}));
  EXPECT_EQ(m.directory, c.directory);
  EXPECT_EQ(m.links, static_cast<std::uint64_t>(st.st_nlink));
  if (c.directory) {
    EXPECT_EQ(m.size, 0u);
    EXPECT_EQ(m.allocated, 0u);
  } else {
    EXPECT_EQ(m.size, static_cast<std::uint64_t>(st.st_size));
    // st_blocks counts 512-byte units, so allocated is that count times 512.
    EXPECT_EQ(m.allocated, static_cast<std::uint64_t>(st.st_blocks) * 512);
  }
  // Pinned values are checked on top of the lstat comparison, so a case can fix a number that
  // lstat alone would merely echo.
  if (c.pinned.size) {
    EXPECT_EQ(m.size, *c.pinned.size);
  }
  if (c.pinned.allocated) {
    EXPECT_EQ(m.allocated, *c.pinned.allocated);
  }
  if (c.pinned.modified) {
    EXPECT_EQ(m.modified, *c.pinned.modified);
  }
  if (c.pinned.links) {
    EXPECT_EQ(m.links, *c.pinned.links);
  }
}

// test_name turns each label into a name gtest accepts as a test name.
INSTANTIATE_TEST_SUITE_P(Objects, StatEntryAdmits, ::testing::ValuesIn(admitted_cases()),
                         [](const auto& param) { return test_name(param.param.label); });

TEST(StatEntry, AFileTakesWholeBlocksForItsFewBytes) {
  const TempDir dir;
  const std::string path = dir.write_file("ten", "0123456789");
  auto result = stat_entry(path);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->size, 10u);
  // Ten bytes still occupy whole 512-byte units, at least one.
  EXPECT_GE(result->allocated, 512u);
  EXPECT_EQ(result->allocated % 512, 0u);
}

// ---- refusals ----

struct RefusedCase {
  std::string label;
  std::function<std::string(const TempDir&)> make;
  std::string error;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.label; }

std::vector<RefusedCase> refused_cases() {
  // Copied once into a std::string so every refused case compares against the same text.
  const std::string not_admitted = kNotAdmittedError;
  return {
      {"a symbolic link to a directory",
       [](const TempDir& d) {
         d.make_dir("target");
         // The link is refused itself; its directory target is not followed.
         return d.make_symlink("link", d / "target");
       },
       not_admitted},
      {"a dangling symbolic link", [](const TempDir& d) { return d.make_symlink("link", d / "nowhere"); },
       not_admitted},
      {"a FIFO",
       [](const TempDir& d) {
         test::make_fifo(d / "fifo");
         return d / "fifo";
       },
       not_admitted},
      {"a socket",
       [](const TempDir& d) {
         test::make_socket(d / "sock");
         return d / "sock";
       },
       not_admitted},
      {"a character device",
       [](const TempDir& d) {
         test::make_char_device(d / "null");
         return d / "null";
       },
       not_admitted},
      {"an empty path", [](const TempDir&) { return std::string(); }, "No such file or directory (os error 2)"},
      {"a missing path", [](const TempDir& d) { return d / "missing"; }, "No such file or directory (os error 2)"},
      {"a path through a file", [](const TempDir& d) { return d.write_file("file", "x") + "/inside"; },
       "Not a directory (os error 20)"},
      {"a NUL byte inside the path", [](const TempDir& d) { return d.write_file("f", "x") + std::string("\0x", 2); },
       kNulByteError},
  };
}

class StatEntryRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(StatEntryRefuses, WithTheExpectedText) {
  const RefusedCase& c = GetParam();
  const TempDir dir;
  auto result = stat_entry(c.make(dir));
  // Success fails at once, so error() is never read from an ok result.
  ASSERT_FALSE(result.ok()) << c.label;
  EXPECT_EQ(result.error(), c.error) << c.label;
}

INSTANTIATE_TEST_SUITE_P(Objects, StatEntryRefuses, ::testing::ValuesIn(refused_cases()),
                         [](const auto& param) { return test_name(param.param.label); });

TEST(StatEntry, ReportsPermissionDeniedForAnUnsearchableParent) {
  const TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  // 0700 on locked, set below, leaves search on it to the owner alone.
  dir.make_dir("locked");
  const std::string path = dir.write_file("locked/file", "x");
  ::chmod((dir / "locked").c_str(), 0700);
  // A success maps to "admitted" so it shows up as a mismatched text instead of an empty one.
  const std::string text = test::run_unprivileged([&] {
    auto result = stat_entry(path);
    return result.ok() ? std::string("admitted") : result.error();
  });
  EXPECT_EQ(text, "Permission denied (os error 13)");
}

// Many names at once give what one lstat of each gives, in their order, across
// the batches the calls are made in, failures and refusals included.
TEST(StatEntryStatuses, MatchEachNameStatedAlone) {
  const TempDir dir;
  std::vector<std::string> names;
  // 37 names span several batches, so results must keep their order across batch boundaries.
  for (int i = 0; i < 37; ++i) {
    const std::string name = "f" + std::to_string(i);
    // By i % 9, 3 makes a symlink, 5 a directory, 7 nothing, and the rest files. Among 0..36 that
    // is 4 links (3, 12, 21, 30) and 4 missing names (7, 16, 25, 34).
    switch (i % 9) {
      case 3:
        dir.make_symlink(name, dir / "f0");
        break;
      case 5:
        dir.make_dir(name);
        break;
      case 7:
        break;  // never made: missing
      default:
        // A file of i bytes lets its size identify it, e.g. f36 holds 36 bytes.
        dir.write_file(name, std::string(static_cast<std::size_t>(i), 'x'));
    }
    names.push_back(name);
  }
  // Both the batch and the single calls resolve names relative to this descriptor.
  const UniqueFd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(directory.get(), 0);
  // The pointers borrow from names, which stays unchanged while they are used.
  std::vector<const char*> pointers;
  for (const std::string& name : names) pointers.push_back(name.c_str());

  const auto statuses = stat_entry_statuses_at(directory.get(), pointers);
  ASSERT_EQ(statuses.size(), names.size());
  int admitted = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    // The single-name call is the reference each batch result must match.
    const auto alone = stat_entry_status_at(directory.get(), names[i]);
    ASSERT_EQ(statuses[i].ok(), alone.ok());
    if (!alone.ok()) {
      EXPECT_EQ(statuses[i].error(), alone.error());
      continue;
    }
    ++admitted;
    EXPECT_EQ(statuses[i]->metadata.file, alone->metadata.file);
    EXPECT_EQ(statuses[i]->metadata.size, alone->metadata.size);
    EXPECT_EQ(statuses[i]->metadata.directory, alone->metadata.directory);
    EXPECT_EQ(statuses[i]->changed, alone->changed);
  }
  EXPECT_EQ(admitted, 29);  // 4 links and 4 missing names of 37 are not
  EXPECT_EQ(statuses[3].error(), kNotAdmittedError);
  EXPECT_EQ(statuses[7].error(), "No such file or directory (os error 2)");
  EXPECT_EQ(statuses[36]->metadata.size, 36u);
  // An empty batch gives an empty result, not an error.
  EXPECT_TRUE(stat_entry_statuses_at(directory.get(), {}).empty());
}

// ---- the pure rules ----

struct NameCase {
  std::string path;
  std::string name;
};

// Quotes make paths such as "." or "./" readable in failure output.
void PrintTo(const NameCase& c, std::ostream* out) { *out << '"' << c.path << '"'; }

class EntryNameOf : public ::testing::TestWithParam<NameCase> {};

// Trailing separators and "." components are dropped. If what remains ends in "/", "." or "..",
// the whole path is kept, so "a/.." stays "a/..", while "a/../b" gives "b".
TEST_P(EntryNameOf, PicksTheLastOrdinaryComponent) {
  EXPECT_EQ(entry_name_of(GetParam().path), GetParam().name) << "path: " << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(Paths, EntryNameOf,
                         ::testing::Values(NameCase{"/", "/"}, NameCase{"//", "//"}, NameCase{"/a", "a"},
                                           NameCase{"a", "a"}, NameCase{"a/b", "b"}, NameCase{"a/b/", "b"},
                                           NameCase{"a//b//", "b"}, NameCase{"a/b/.", "b"},
                                           NameCase{"a/b/./", "b"}, NameCase{"a/./b", "b"},
                                           NameCase{"./a", "a"}, NameCase{".", "."}, NameCase{"./", "./"},
                                           NameCase{"./.", "./."}, NameCase{"/.", "/."}, NameCase{"..", ".."},
                                           NameCase{"a/..", "a/.."}, NameCase{"a/../", "a/../"},
                                           NameCase{"a/../b", "b"}, NameCase{".hidden", ".hidden"},
                                           NameCase{"a/...", "..."}, NameCase{"a/b.", "b."}));

struct TimeCase {
  std::int64_t seconds;
  std::int64_t nanoseconds;
  std::uint64_t modified;
};

void PrintTo(const TimeCase& c, std::ostream* out) { *out << c.seconds << " s " << c.nanoseconds << " ns"; }

class ModifiedNanoseconds : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ModifiedNanoseconds, FollowsTheTimeRule) {
  const TimeCase& c = GetParam();
  // The tested rule: seconds * 10^9 + nanoseconds when nanoseconds lie in [0, 10^9) and the sum
  // lies in [0, 2^64); otherwise 0.
  EXPECT_EQ(modified_nanoseconds(c.seconds, c.nanoseconds), c.modified) << c.seconds << "s " << c.nanoseconds << "ns";
}

// 18446744073 s * 10^9 + 709551615 ns = 18446744073709551615 = 2^64 - 1, and one nanosecond more
// overflows to 0.
INSTANTIATE_TEST_SUITE_P(
    Times, ModifiedNanoseconds,
    ::testing::Values(TimeCase{0, 0, 0}, TimeCase{0, 1, 1}, TimeCase{1, 999999999, 1999999999},
                      TimeCase{1700000000, 5, 1700000000000000005ull},
                      // A negative fraction borrows a second: -1 s - 0.5 s... lies before 1970.
                      TimeCase{0, -500000000, 0}, TimeCase{-1, 500000000, 0}, TimeCase{-100, 0, 0},
                      // Out-of-range nanoseconds cannot be a time.
                      TimeCase{5, 1000000000, 0}, TimeCase{5, -1, 0}, TimeCase{0, -1000000000, 0},
                      TimeCase{INT64_MIN, -1, 0},
                      // The last representable nanosecond, 2^64 - 1 (in 2554).
                      TimeCase{18446744073, 709551615, UINT64_MAX},
                      // Past 2^64 ns a time is not representable: 0, never the wrapped low bits.
                      TimeCase{18446744073, 709551616, 0}, TimeCase{18446744074, 0, 0},
                      TimeCase{INT64_MAX, 7, 0}));

}  // namespace
}  // namespace qm
