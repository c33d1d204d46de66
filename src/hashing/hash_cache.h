#pragma once
// The process-wide cache of file hashes the duplicate finder computed.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "common/large_block.h"
#include "hashing/digest.h"

namespace qm {

// What a hash covers: the whole content, the three samples, or the head (the
// first kHeadSize bytes; the whole content of a file no larger than that).
enum class HashMode : std::uint8_t { Full, Sampled, Head };

// One file as it was when it was hashed. Size and modification time can be
// put back after a change (touch -r, cp -p, rsync -t all do), so the key also
// holds the status-change time, which every change of content or times moves
// to the present and which no call can set back.
struct HashCacheKey {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // ns since the epoch
  std::uint64_t changed = 0;   // status-change time, ns since the epoch
  HashMode mode = HashMode::Full;

  bool operator==(const HashCacheKey&) const = default;
};

struct HashCacheKeyHash {
  std::size_t operator()(const HashCacheKey& key) const;
};

// What one read of a file produced.
struct FileHashes {
  Digest digest;  // the hash of the read's mode
  // Sampled and head reads: the hash of the whole content, when the read
  // covered all of it (files up to kHeadSize).
  std::optional<Digest> content;
  // Sampled reads of a larger file: the hash of its head (its first
  // kHeadSize bytes), which the read took whole.
  std::optional<Digest> head;

  bool operator==(const FileHashes&) const = default;
};

// Hashes for the life of the process, at most kCapacity of them: inserting
// into a full cache drops the least recently used entry, so a tree larger than
// the cache keeps most of its hashes from one request to the next. The lock is
// held only for one lookup or one insert, never during file I/O.
class HashCache {
 public:
  static constexpr std::size_t kCapacity = 100000;

  HashCache() = default;
  HashCache(const HashCache&) = delete;
  HashCache& operator=(const HashCache&) = delete;

  // The stored hashes, which become the most recently used.
  std::optional<FileHashes> lookup(const HashCacheKey& key);
  // lookup for each key in order, under one lock: found[i] for keys[i].
  void lookup_each(std::span<const HashCacheKey> keys, std::span<std::optional<FileHashes>> found);
  // False when no hash of the file in this mode (of any size or times) is
  // stored, so that a caller can skip examining the file for a lookup; may be
  // true when none is stored.
  bool may_hold(std::uint64_t device, std::uint64_t inode, HashMode mode) const;
  // Stores (or replaces) the key's hashes as the most recently used; when the
  // key is new and the cache full, the least recently used entry goes first.
  void insert(const HashCacheKey& key, const FileHashes& hashes);
  std::size_t size() const;

 private:
  // Entries are numbered in the order they are made and chained from the most
  // to the least recently used; a dropped entry's place takes the next new key.
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  struct Entry {
    HashCacheKey key;
    FileHashes hashes;
    std::uint32_t newer = kNone;
    std::uint32_t older = kNone;
  };

  // Keys are found through an open-addressed table of kSlots slots, probed
  // in order from the slot the key's hash names. A slot is 0 when empty, or
  // holds the low half of its key's hash above the entry's number plus one,
  // so that a probe reaches an entry only when that half matches. With at
  // most kCapacity of 2^18 slots used, runs of taken slots stay short.
  static constexpr std::size_t kSlots = std::size_t{1} << 18;
  static_assert(kSlots > 2 * kCapacity);
  struct SlotsDeleter {
    void operator()(std::uint64_t* slots) const;
  };
  // Entries fill blocks of large pages one after another, each mapped when
  // the one before is full: nothing is copied as the cache grows, memory
  // comes as it is used, and lookups need few page translations.
  static constexpr std::size_t kPerBlock = kLargeBlockAlignment / sizeof(Entry);
  static constexpr std::size_t kBlocks = (kCapacity + kPerBlock - 1) / kPerBlock;
  struct BlockDeleter {
    void operator()(Entry* block) const;
  };
  Entry& entry(std::uint32_t number) { return blocks_[number / kPerBlock][number % kPerBlock]; }
  const Entry& entry(std::uint32_t number) const { return blocks_[number / kPerBlock][number % kPerBlock]; }

  std::optional<FileHashes> lookup_locked(const HashCacheKey& key, std::size_t hash);  // caller holds lock_
  // The slot holding key, or kSlots when none does; the table exists.
  std::size_t find_slot(const HashCacheKey& key, std::size_t hash) const;
  // Empties the slot, moving later slots of its run up so that every key
  // stays reachable from the slot its hash names.
  void erase_slot(std::size_t slot);
  void place(std::uint32_t number, std::size_t hash);
  void unlink(std::uint32_t number);
  void push_newest(std::uint32_t number);
  // Where a file's hashes of one mode count in the filter: filter_storage_[slot] is
  // the number of stored keys that fall there.
  static std::size_t filter_slot(std::uint64_t device, std::uint64_t inode, HashMode mode);

  static constexpr std::size_t kFilterSlots = std::size_t{1} << 16;

  mutable std::mutex lock_;
  // Entries 0 .. count_ - 1 are in use.
  std::array<std::unique_ptr<Entry[], BlockDeleter>, kBlocks> blocks_;  // guarded by lock_
  std::uint32_t count_ = 0;                                             // guarded by lock_
  std::unique_ptr<std::uint64_t[], SlotsDeleter> slots_;                // guarded by lock_; made with the first entry
  std::uint32_t newest_ = kNone;                          // guarded by lock_
  std::uint32_t oldest_ = kNone;                          // guarded by lock_
  // Made with the first entry; counts change under lock_ and are read without it.
  std::unique_ptr<std::atomic<std::uint32_t>[]> filter_storage_;  // guarded by lock_
  std::atomic<const std::atomic<std::uint32_t>*> filter_{nullptr};
};

}  // namespace qm
