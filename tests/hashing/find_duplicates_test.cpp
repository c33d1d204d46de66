/*
 * Runs find_duplicates end to end over real temporary trees, scanned through the hashing test
 * harness, and checks both the groups it reports and the progress it gives. run_duplicates wraps
 * one search and records every stage report. group_paths turns a report into paths relative to the
 * tree, so cases can compare plain string lists. expect_consistent_report and expect_stage_events
 * check rules that any report must keep. A table of small trees covers candidate choice, ordering
 * and files that change after the scan, and further tests cover cache reuse across searches,
 * continued full reads and a large parallel run.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>

#include "hashing/blake3_hex.h"
#include "hashing/find_duplicates.h"
#include "hashing/hashing_test_support.h"
#include "support/descriptors.h"
#include "support/recording_progress.h"

namespace qm {
namespace {

using test::engine_over;
using test::id_of;
using test::make_old;
using test::pseudo_random_bytes;
using test::TempDir;

// One search's result together with the progress it gave, so checks can compare the two.
struct DuplicatesRun {
  DuplicateReport report;
  std::vector<test::RecordedStage> stages;  // every progress report, in order
};

// Each call uses a fresh recorder, so the stages belong to this search alone. The search must give
// only stage reports and never indexing reports.
DuplicatesRun run_duplicates(test::HashingState& state, std::uint64_t minimum) {
  test::RecordingProgress progress;
  DuplicatesRun run;
  run.report = find_duplicates(state.index, state.hash_cache, state.context(), minimum, progress);
  run.stages = progress.stage_reports();
  EXPECT_TRUE(progress.indexing_reports().empty());
  return run;
}

// Each group as the paths of its files (relative to root), in report order.
std::vector<std::vector<std::string>> group_paths(const DuplicateReport& report, const std::string& root) {
  std::vector<std::vector<std::string>> result;
  for (const DuplicateGroup& group : report.groups) {
    std::vector<std::string> paths;
    for (const Item& file : group.files) {
      std::string path = file.path;
      // rfind from position 0 tests for a prefix: only paths under root + "/" are shortened, and
      // any other path stays whole.
      if (path.rfind(root + "/", 0) == 0) path.erase(0, root.size() + 1);
      paths.push_back(path);
    }
    result.push_back(paths);
  }
  return result;
}

// The report's own consistency: content hash per file, reclaimable, order.
void expect_consistent_report(const DuplicateReport& report) {
  // Starts at the largest value so that the first group always passes the largest-first check.
  std::uint64_t previous_reclaimable = UINT64_MAX;
  for (const DuplicateGroup& group : report.groups) {
    ASSERT_GE(group.files.size(), 2u);
    std::uint64_t reclaimable = 0;
    for (std::size_t i = 0; i < group.files.size(); ++i) {
      EXPECT_EQ(digest_hex(group.hash), test::b3sum_of(group.files[i].path));
      EXPECT_EQ(group.files[i].metadata.links, 1u);
      // Reclaimable sums the allocation of every file after the first, and times may not decrease
      // along the group.
      if (i > 0) {
        reclaimable += group.files[i].metadata.allocated;
        EXPECT_LE(group.files[i - 1].metadata.modified, group.files[i].metadata.modified);
      }
    }
    EXPECT_EQ(group.reclaimable, reclaimable);
    EXPECT_LE(group.reclaimable, previous_reclaimable) << "groups not largest first";
    previous_reclaimable = group.reclaimable;
  }
}

// Sampling then hashing, each starting at 0 and ending at its total.
void expect_stage_events(const DuplicatesRun& run, std::uint64_t sampling_total, std::uint64_t hashing_total) {
  // Slot 0 gathers sampling reports and slot 1 hashing reports, indexed by the bool phase ==
  // "hashing".
  std::vector<test::RecordedStage> stages[2];
  std::uint64_t last_elapsed = 0;
  for (const test::RecordedStage& stage : run.stages) {
    ASSERT_TRUE(stage.phase == "sampling" || stage.phase == "hashing") << stage.phase;
    if (stage.phase == "sampling") {
      // Sampling must finish before hashing starts, so a sampling report after any hashing report
      // fails.
      ASSERT_TRUE(stages[1].empty()) << "sampling report after hashing began";
    }
    stages[stage.phase == "hashing"].push_back(stage);
    // Elapsed times never go backwards across both phases, and the report's own elapsed time
    // bounds them all.
    EXPECT_GE(stage.elapsed_ms, last_elapsed);
    last_elapsed = stage.elapsed_ms;
  }
  EXPECT_LE(last_elapsed, run.report.elapsed_ms);
  const std::uint64_t totals[2] = {sampling_total, hashing_total};
  for (int s = 0; s < 2; ++s) {
    SCOPED_TRACE(s == 0 ? "sampling" : "hashing");
    // Each phase must report at least once even when its total is zero, as in cases whose totals
    // are 0 and 0.
    ASSERT_FALSE(stages[s].empty());
    EXPECT_EQ(stages[s].front().entries, 0u);
    EXPECT_EQ(stages[s].back().entries, totals[s]);
    std::uint64_t previous = 0;
    for (const auto& stage : stages[s]) {
      EXPECT_EQ(stage.total, totals[s]);
      EXPECT_GE(stage.entries, previous);
      previous = stage.entries;
    }
  }
}

// ---- a table of small trees

void write_old(const TempDir& dir, const std::string& path, const std::string& content, long long seconds = 1600000000) {
  // Sets a fixed old modification time on the path that write_file returns, so the file counts as
  // old enough for its hashes to be served from the cache.
  test::set_mtime(dir.write_file(path, content), seconds);
}

// sampling_total counts the files sent to sampling and hashing_total the files read in full, as
// the progress totals must report them.
struct TreeCase {
  const char* name;
  void (*build)(const TempDir& dir);
  void (*after_scan)(const TempDir& dir, test::HashingState& engine);  // may be null
  std::uint64_t minimum;
  std::vector<std::vector<std::string>> groups;
  std::uint64_t sampling_total;
  std::uint64_t hashing_total;
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

// Two 3000-byte contents from different seeds: equal in size only.
const std::string kA = pseudo_random_bytes(3000, 1);
const std::string kB = pseudo_random_bytes(3000, 2);

std::string differing_at(std::string content, std::size_t offset) {
  // XOR with 0x5A flips bits in one byte, so the result keeps its size and differs at exactly that
  // offset.
  content[offset] = static_cast<char>(content[offset] ^ 0x5A);
  return content;
}

const TreeCase kTrees[] = {
    {"equal_files_form_a_group",
     [](const TempDir& dir) {
       // Size 3000 holds a, b and c, so all three are sampled, while d at 3001 bytes has no size
       // partner. Only a and b share a sample and go on to full reads, which gives totals 3 and 2.
       write_old(dir, "a", kA);
       write_old(dir, "sub/deeper/b", kA);
       write_old(dir, "c", kB);
       write_old(dir, "d", kA + "x");
     },
     nullptr, 1024, {{"a", "sub/deeper/b"}}, 3, 2},
    {"equal_size_but_different_content",
     [](const TempDir& dir) {
       write_old(dir, "a", kA);
       write_old(dir, "b", kB);
     },
     nullptr, 1024, {}, 2, 0},
    {"equal_samples_different_elsewhere_are_read_in_full_and_not_grouped",
     [](const TempDir& dir) {
       // For 100000 bytes the samples start at 0, 41808 and 83616 and are 16384 bytes each, so
       // offset 20000 lies in none of them. Both files are read in full, and their hashes differ.
       const std::string content = pseudo_random_bytes(100000, 3);
       write_old(dir, "a", content);
       write_old(dir, "b", differing_at(content, 20000));
     },
     nullptr, 1024, {}, 2, 2},
    {"equal_samples_and_heads_different_further_on_are_read_in_full_and_not_grouped",
     [](const TempDir& dir) {
       // At 300000 bytes the samples start at 0, 141808 and 283616, so offset 100000 lies in no
       // sample. Only the full read tells the two files apart.
       const std::string content = pseudo_random_bytes(300000, 3);
       write_old(dir, "a", content);
       write_old(dir, "b", differing_at(content, 100000));
     },
     nullptr, 1024, {}, 2, 2},
    {"hard_links_are_never_candidates",
     [](const TempDir& dir) {
       write_old(dir, "a", kA);
       // The link gives a two links, which rules out both a and link_to_a. copy is then alone at
       // 3000 bytes, so nothing is sampled.
       ASSERT_EQ(::link((dir / "a").c_str(), (dir / "link_to_a").c_str()), 0);
       write_old(dir, "copy", kA);
     },
     nullptr, 1024, {}, 0, 0},
    {"empty_files_group_with_minimum_zero",
     [](const TempDir& dir) {
       // Empty files stay in only because this case's minimum is 0.
       write_old(dir, "e1", "");
       write_old(dir, "e2", "");
     },
     nullptr, 0, {{"e1", "e2"}}, 2, 2},
    {"default_minimum_is_inclusive_and_leaves_smaller_files_out",
     [](const TempDir& dir) {
       // At minimum 1024 the 1023-byte files are left out and the 1024-byte files stay, so the
       // bound is inclusive.
       write_old(dir, "small1", kA.substr(0, 1023));
       write_old(dir, "small2", kA.substr(0, 1023));
       write_old(dir, "exact1", kA.substr(0, 1024));
       write_old(dir, "exact2", kA.substr(0, 1024));
     },
     nullptr, 1024, {{"exact1", "exact2"}}, 2, 2},
    {"copies_are_listed_oldest_first",
     [](const TempDir& dir) {
       // Written newest first, so the order must come from the times and not from the order of
       // creation.
       write_old(dir, "t3", kA, 1600000003);
       write_old(dir, "t1", kA, 1600000001);
       write_old(dir, "t2", kA, 1600000002);
     },
     nullptr, 1024, {{"t1", "t2", "t3"}}, 3, 3},
    {"equal_times_are_ordered_by_path_bytes",
     [](const TempDir& dir) {
       // All files share one time, so byte order decides: "B" (0x42) before "ab", "ab" before its
       // extension "abc", and the name above the ASCII range last.
       for (const char* name : {"\xC3\xA9", "abc", "B", "ab"}) write_old(dir, name, kA);
     },
     nullptr, 1024, {{"B", "ab", "abc", "\xC3\xA9"}}, 4, 4},
    {"groups_are_ordered_by_reclaimable_bytes",
     [](const TempDir& dir) {
       // Reclaimable counts spare copies: one of 200000 bytes, two of 60000 and one of 100000.
       // With 4096-byte blocks that is 200704, 122880 and 102400, hence the order l, s, m.
       const std::string medium = pseudo_random_bytes(100000, 4), large = pseudo_random_bytes(200000, 5),
                         small = pseudo_random_bytes(60000, 6);
       write_old(dir, "m1", medium);
       write_old(dir, "m2", medium);
       write_old(dir, "s1", small);
       write_old(dir, "s2", small);
       write_old(dir, "s3", small);
       write_old(dir, "l1", large);
       write_old(dir, "l2", large);
     },
     nullptr, 1024, {{"l1", "l2"}, {"s1", "s2", "s3"}, {"m1", "m2"}}, 7, 7},
    {"file_deleted_after_the_scan_drops_out",
     [](const TempDir& dir) {
       // q is counted among the three sampled files, but its read fails, which leaves two files to
       // read in full.
       for (const char* name : {"p", "q", "r"}) write_old(dir, name, kA);
     },
     [](const TempDir& dir, test::HashingState&) { ::unlink((dir / "q").c_str()); }, 1024, {{"p", "r"}}, 3, 2},
    {"group_left_with_one_file_is_not_reported",
     [](const TempDir& dir) {
       // Once q is gone, p's sample matches nothing, so no file is read in full.
       for (const char* name : {"p", "q"}) write_old(dir, name, kA);
     },
     [](const TempDir& dir, test::HashingState&) { ::unlink((dir / "q").c_str()); }, 1024, {}, 2, 0},
    {"forgotten_file_is_never_a_candidate",
     [](const TempDir& dir) {
       // Taken out of the index, q is never sampled, which gives totals 2 and 2.
       for (const char* name : {"p", "q", "r"}) write_old(dir, name, kA);
     },
     [](const TempDir& dir, test::HashingState& engine) { engine.index.take_out(id_of(engine.index, dir / "q")); }, 1024,
     {{"p", "r"}}, 2, 2},
    {"file_replaced_by_a_link_drops_out",
     [](const TempDir& dir) {
       for (const char* name : {"p", "q", "r"}) write_old(dir, name, kA);
     },
     [](const TempDir& dir, test::HashingState&) {
       ::unlink((dir / "q").c_str());
       // q becomes a link to p. Sampling still counts it, but the read refuses it, so only p and r
       // are read in full.
       dir.make_symlink("q", dir / "p");
     },
     1024, {{"p", "r"}}, 3, 2},
    {"file_changed_after_the_scan_drops_out",
     [](const TempDir& dir) {
       // r now holds kB at the same size and the same old time. Its sample no longer matches p and
       // q, so only those two go on to full reads.
       for (const char* name : {"p", "q", "r"}) write_old(dir, name, kA);
     },
     [](const TempDir& dir, test::HashingState&) { write_old(dir, "r", kB); }, 1024, {{"p", "q"}}, 3, 2},
};

class DuplicateTrees : public ::testing::TestWithParam<TreeCase> {};

TEST_P(DuplicateTrees, ReportExactlyTheGroupsOfIdenticalSingleLinkFiles) {
  const TreeCase& c = GetParam();
  TempDir dir;
  c.build(dir);
  auto engine = engine_over(dir.path());
  // after_scan runs after engine_over has scanned, so the index still describes the tree as it was
  // built.
  if (c.after_scan) c.after_scan(dir, *engine);

  const DuplicatesRun run = run_duplicates(*engine, c.minimum);
  EXPECT_EQ(group_paths(run.report, dir.path()), c.groups);
  expect_consistent_report(run.report);
  expect_stage_events(run, c.sampling_total, c.hashing_total);
}

INSTANTIATE_TEST_SUITE_P(Trees, DuplicateTrees, ::testing::ValuesIn(kTrees),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(Duplicates, EmptyFilesFormAGroupThatReclaimsNothing) {
  TempDir dir;
  write_old(dir, "e1", "");
  write_old(dir, "e2", "");
  auto engine = engine_over(dir.path());
  const DuplicatesRun run = run_duplicates(*engine, 0);
  ASSERT_EQ(run.report.groups.size(), 1u);
  // Empty files allocate no blocks, so the group reclaims nothing.
  EXPECT_EQ(run.report.groups[0].reclaimable, 0u);
  // The group's hash is the BLAKE3 hash of no bytes.
  EXPECT_EQ(digest_hex(run.report.groups[0].hash), blake3_hex(""));
}

TEST(Duplicates, GroupIdIsTheHashOfOneFileCheckedOnDisk) {
  TempDir dir;
  write_old(dir, "a", kA);
  write_old(dir, "b", kA);
  auto engine = engine_over(dir.path());
  const DuplicatesRun run = run_duplicates(*engine, 1024);
  ASSERT_EQ(run.report.groups.size(), 1u);
  // A revalidated full hash of a, read straight from disk, must equal the group's hash.
  auto hashed = test::hash_entry(*engine, id_of(engine->index, dir / "a"), HashMode::Full, true);
  ASSERT_TRUE(hashed.ok()) << hashed.error();
  EXPECT_EQ(digest_hex(run.report.groups[0].hash), *hashed);
}

TEST(Duplicates, RepeatedSearchOverAnUnchangedTreeOpensNoFile) {
  TempDir dir;
  // Three equal 300000-byte files, plus two 5000-byte files with different seeds that match only
  // on size.
  for (int i = 0; i < 3; ++i) write_old(dir, "big" + std::to_string(i), pseudo_random_bytes(300000, 8));
  for (int i = 0; i < 2; ++i) write_old(dir, "sampled_only" + std::to_string(i), pseudo_random_bytes(5000, 20 + i));
  auto engine = engine_over(dir.path());
  test::RecordingOpener& opens = engine->files;

  const DuplicatesRun first = run_duplicates(*engine, 1024);
  EXPECT_EQ(opens.take().size(), 5u + 3u);  // every sample (with its head), then the three equal files in full
  const DuplicatesRun second = run_duplicates(*engine, 1024);
  // The second search is served entirely from the hash cache and opens nothing.
  EXPECT_TRUE(opens.take().empty());
  EXPECT_EQ(group_paths(second.report, dir.path()), group_paths(first.report, dir.path()));
  EXPECT_EQ(group_paths(second.report, dir.path()), (std::vector<std::vector<std::string>>{{"big0", "big1", "big2"}}));
  // Progress is still reported when answers come from the cache: 5 sampled and 3 hashed.
  expect_stage_events(second, 5, 3);
}

TEST(Duplicates, RepeatedSearchTakesCachedContentHashesForTheFilesTheyWereReadFrom) {
  TempDir dir;
  const std::string content = pseudo_random_bytes(300000, 12);
  for (const char* name : {"a", "b"}) write_old(dir, name, content);
  // Same size, samples and head: only the full read tells it apart.
  write_old(dir, "differs_past_its_samples", differing_at(content, 100000));
  const std::string other = pseudo_random_bytes(300000, 13);
  for (const char* name : {"c", "d"}) write_old(dir, name, other);
  auto engine = engine_over(dir.path());

  const DuplicatesRun first = run_duplicates(*engine, 1024);
  EXPECT_EQ(engine->files.take().size(), 5u + 5u);  // every sample, then every file in full
  const DuplicatesRun second = run_duplicates(*engine, 1024);
  EXPECT_TRUE(engine->files.take().empty());
  const std::vector<std::vector<std::string>> expected{{"a", "b"}, {"c", "d"}};
  EXPECT_EQ(group_paths(first.report, dir.path()), expected);
  EXPECT_EQ(group_paths(second.report, dir.path()), expected);
  ASSERT_EQ(second.report.groups.size(), 2u);
  // Each cached content hash is keyed to the file it was read from. differs_past_its_samples
  // therefore never takes the hash of a or b, and the second run rebuilds the same groups with the
  // same hashes.
  for (std::size_t g = 0; g < 2; ++g) EXPECT_EQ(second.report.groups[g].hash, first.report.groups[g].hash);
  expect_stage_events(second, 5, 5);
}

TEST(Duplicates, FullReadsGoOnAfterTheHeadTheSampledReadTook) {
  TempDir dir;
  const std::string content = pseudo_random_bytes(300000, 9);
  for (const char* name : {"a", "b"}) write_old(dir, name, content);
  auto engine = engine_over(dir.path());
  std::map<std::string, std::uint64_t> read_in_full;
  std::mutex lock;
  // after_read may run on more than one thread at once, so the map is guarded. Each file keeps the
  // last total reported for it.
  engine->files.after_read = [&](const std::string& path, std::uint64_t total) {
    const std::lock_guard guard(lock);
    read_in_full[path.substr(path.rfind('/') + 1)] = total;
  };
  const DuplicatesRun run = run_duplicates(*engine, 1024);
  EXPECT_EQ(group_paths(run.report, dir.path()), (std::vector<std::vector<std::string>>{{"a", "b"}}));
  // Each full read takes only 300000 − kHeadSize bytes: it goes on from the head that the sampled
  // read already hashed.
  EXPECT_EQ(read_in_full, (std::map<std::string, std::uint64_t>{{"a", 300000 - kHeadSize}, {"b", 300000 - kHeadSize}}));
  EXPECT_EQ(engine->files.take().size(), 4u);  // one sampled read and one full read each
}

TEST(Duplicates, RepeatedSearchReadsRecentlyModifiedFilesAgain) {
  TempDir dir;
  write_old(dir, "old1", kA);
  write_old(dir, "old2", kA);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string young = dir.write_file("young", kA);
  // In the future: its age counts as 0 however slowly the test runs.
  test::set_mtime(young, std::chrono::duration_cast<std::chrono::seconds>(now).count() + 3600);
  auto engine = engine_over(dir.path());
  test::RecordingOpener& opens = engine->files;

  run_duplicates(*engine, 1024);
  opens.take();
  const DuplicatesRun second = run_duplicates(*engine, 1024);
  // old1 and old2 are served from the cache, while young is too recent to be served, so only young
  // is opened again.
  EXPECT_EQ(opens.take(), (std::vector<std::string>{young}));  // the samples read it whole
  // young has the latest time, so it is listed last.
  EXPECT_EQ(group_paths(second.report, dir.path()), (std::vector<std::vector<std::string>>{{"old1", "old2", "young"}}));
}

TEST(Duplicates, ManyGroupsHashedInParallelComeOutComplete) {
  TempDir dir;
  constexpr int kGroups = 40;
  for (int g = 0; g < kGroups; ++g) {
    // Group g is 2000 + 4096·g bytes, so every group has its own size. other differs at byte 0,
    // inside the first sample, so it is sampled but never read in full, giving totals 4·40 and
    // 3·40.
    const std::string content = pseudo_random_bytes(2000 + 4096 * static_cast<std::size_t>(g), 100 + g);
    for (int copy = 0; copy < 3; ++copy) write_old(dir, "g" + std::to_string(g) + "/c" + std::to_string(copy), content);
    write_old(dir, "g" + std::to_string(g) + "/other", differing_at(content, 0));
  }
  auto engine = engine_over(dir.path());
  // Counting open descriptors before and after the search checks that every directory it opened is
  // closed again.
  const int descriptors_before = test::open_descriptor_count();
  // More directories than the search holds open at once, hashed from two workers.
  const DuplicatesRun run = run_duplicates(*engine, 1024);
  EXPECT_EQ(test::open_descriptor_count(), descriptors_before) << "the search left a directory open";
  const auto groups = group_paths(run.report, dir.path());
  ASSERT_EQ(groups.size(), static_cast<std::size_t>(kGroups));
  // Each group a block larger than the one before: reclaimable order is the reverse of creation order.
  for (int g = 0; g < kGroups; ++g) {
    // Index g of the result holds the copies of group 39 − g, so the largest group, 39, comes
    // first.
    const std::string prefix = "g" + std::to_string(kGroups - 1 - g) + "/c";
    EXPECT_EQ(groups[static_cast<std::size_t>(g)],
              (std::vector<std::string>{prefix + "0", prefix + "1", prefix + "2"}));
  }
  expect_consistent_report(run.report);
  expect_stage_events(run, 4 * kGroups, 3 * kGroups);
}

}  // namespace
}  // namespace qm
