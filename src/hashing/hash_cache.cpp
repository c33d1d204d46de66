#include "hashing/hash_cache.h"

#include <algorithm>
#include <new>
#include <type_traits>

#include "common/brief_lock.h"
#include "common/large_block.h"

namespace qm {

std::size_t HashCacheKeyHash::operator()(const HashCacheKey& key) const {
  // splitmix-style mixing of the six fields.
  auto mix = [](std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    return h;
  };
  std::uint64_t h = mix(0, key.device);
  h = mix(h, key.inode);
  h = mix(h, key.size);
  h = mix(h, key.modified);
  h = mix(h, key.changed);
  h = mix(h, static_cast<std::uint64_t>(key.mode));
  return static_cast<std::size_t>(h ^ (h >> 29));
}

std::size_t HashCache::filter_slot(std::uint64_t device, std::uint64_t inode, HashMode mode) {
  // splitmix64's finalizer: sequential inode numbers spread over every slot.
  std::uint64_t h = inode + (device * 4 + static_cast<std::uint64_t>(mode)) * 0x9E3779B97F4A7C15ull;
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
  h ^= h >> 31;
  return static_cast<std::size_t>(h) & (kFilterSlots - 1);
}

bool HashCache::may_hold(std::uint64_t device, std::uint64_t inode, HashMode mode) const {
  // No lock: a count read while another thread changes it only makes a
  // lookup that finds nothing, or a lookup skipped that is then a miss.
  const std::atomic<std::uint32_t>* filter = filter_.load(std::memory_order_acquire);
  return filter && filter[filter_slot(device, inode, mode)].load(std::memory_order_relaxed) != 0;
}

namespace {

constexpr std::size_t kSlotMask = (std::size_t{1} << 18) - 1;

std::uint64_t slot_tag(std::size_t hash) { return static_cast<std::uint64_t>(hash) & 0xFFFFFFFFu; }
std::uint32_t slot_entry(std::uint64_t slot) { return static_cast<std::uint32_t>(slot) - 1; }
std::size_t slot_home(std::uint64_t slot) { return static_cast<std::size_t>(slot >> 32) & kSlotMask; }

}  // namespace

void HashCache::SlotsDeleter::operator()(std::uint64_t* slots) const {
  free_large_block(slots, kSlots * sizeof(std::uint64_t));
}

void HashCache::BlockDeleter::operator()(Entry* block) const {
  static_assert(std::is_trivially_destructible_v<Entry>);
  free_large_block(block, kLargeBlockAlignment);
}

std::size_t HashCache::find_slot(const HashCacheKey& key, std::size_t hash) const {
  static_assert(kSlotMask == kSlots - 1);
  const std::uint64_t tag = slot_tag(hash);
  // Never full (kSlots > kCapacity), so a probe always meets an empty slot.
  for (std::size_t at = hash & kSlotMask;; at = (at + 1) & kSlotMask) {
    const std::uint64_t slot = slots_[at];
    if (slot == 0) return kSlots;
    if ((slot >> 32) == tag && entry(slot_entry(slot)).key == key) return at;
  }
}

void HashCache::erase_slot(std::size_t hole) {
  slots_[hole] = 0;
  for (std::size_t at = (hole + 1) & kSlotMask;; at = (at + 1) & kSlotMask) {
    const std::uint64_t slot = slots_[at];
    if (slot == 0) return;
    // A key whose home is not after the hole (going round) would be cut off
    // from its home by the hole: it moves into it.
    const std::size_t home = slot_home(slot);
    if (((at - home) & kSlotMask) >= ((at - hole) & kSlotMask)) {
      slots_[hole] = slot;
      slots_[at] = 0;
      hole = at;
    }
  }
}

void HashCache::place(std::uint32_t number, std::size_t hash) {
  std::size_t at = hash & kSlotMask;
  while (slots_[at] != 0) at = (at + 1) & kSlotMask;
  slots_[at] = slot_tag(hash) << 32 | (std::uint64_t{number} + 1);
}

void HashCache::unlink(std::uint32_t number) {
  Entry& held = entry(number);
  (held.newer != kNone ? entry(held.newer).older : newest_) = held.older;
  (held.older != kNone ? entry(held.older).newer : oldest_) = held.newer;
  held.newer = held.older = kNone;
}

void HashCache::push_newest(std::uint32_t number) {
  Entry& held = entry(number);
  held.newer = kNone;
  held.older = newest_;
  (newest_ != kNone ? entry(newest_).newer : oldest_) = number;
  newest_ = number;
}

std::optional<FileHashes> HashCache::lookup(const HashCacheKey& key) {
  const std::size_t hash = HashCacheKeyHash{}(key);
  const BriefLock guard(lock_);
  return lookup_locked(key, hash);
}

void HashCache::lookup_each(std::span<const HashCacheKey> keys, std::span<std::optional<FileHashes>> found) {
  const std::size_t count = std::min(keys.size(), found.size());
  // Keys are looked up a batch at a time: their slots, then the entries the
  // slots name, are asked of memory for the whole batch before any is
  // compared, so the waits for them overlap.
  constexpr std::size_t kBatch = 32;
  std::size_t hashes[kBatch];
  const BriefLock guard(lock_);
  for (std::size_t first = 0; first < count; first += kBatch) {
    const std::size_t n = std::min(kBatch, count - first);
    for (std::size_t i = 0; i < n; ++i) hashes[i] = HashCacheKeyHash{}(keys[first + i]);
    if (slots_) {
      for (std::size_t i = 0; i < n; ++i) __builtin_prefetch(&slots_[hashes[i] & kSlotMask]);
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t slot = slots_[hashes[i] & kSlotMask];
        if (slot != 0) __builtin_prefetch(&entry(slot_entry(slot)));
      }
    }
    for (std::size_t i = 0; i < n; ++i) found[first + i] = lookup_locked(keys[first + i], hashes[i]);
  }
}

std::optional<FileHashes> HashCache::lookup_locked(const HashCacheKey& key, std::size_t hash) {
  if (!slots_) return std::nullopt;
  const std::size_t at = find_slot(key, hash);
  if (at == kSlots) return std::nullopt;
  const std::uint32_t number = slot_entry(slots_[at]);
  if (number != newest_) {
    unlink(number);
    push_newest(number);
  }
  return entry(number).hashes;
}

void HashCache::insert(const HashCacheKey& key, const FileHashes& hashes) {
  const std::size_t hash = HashCacheKeyHash{}(key);
  const BriefLock guard(lock_);
  if (!slots_) {
    static_assert(kSlots * sizeof(std::uint64_t) % kLargeBlockAlignment == 0);
    // One block of zero pages: no slot is written until a key takes it.
    slots_.reset(static_cast<std::uint64_t*>(allocate_large_block(kSlots * sizeof(std::uint64_t))));
    if (!slots_) throw std::bad_alloc();
  }
  if (const std::size_t at = find_slot(key, hash); at != kSlots) {
    const std::uint32_t number = slot_entry(slots_[at]);
    entry(number).hashes = hashes;
    unlink(number);
    push_newest(number);
    return;
  }
  if (!filter_storage_) {
    filter_storage_ = std::make_unique<std::atomic<std::uint32_t>[]>(kFilterSlots);
    filter_.store(filter_storage_.get(), std::memory_order_release);
  }
  std::uint32_t number;
  if (count_ >= kCapacity && oldest_ != kNone) {
    // The least recently used entry's place takes the new key.
    number = oldest_;
    Entry& victim = entry(number);
    unlink(number);
    if (const std::size_t at = find_slot(victim.key, HashCacheKeyHash{}(victim.key)); at != kSlots) erase_slot(at);
    filter_storage_[filter_slot(victim.key.device, victim.key.inode, victim.key.mode)].fetch_sub(
        1, std::memory_order_relaxed);
    victim.key = key;
    victim.hashes = hashes;
  } else {
    auto& block = blocks_[count_ / kPerBlock];
    if (!block) {
      block.reset(static_cast<Entry*>(allocate_large_block(kLargeBlockAlignment)));
      if (!block) throw std::bad_alloc();
    }
    number = count_++;
    new (&entry(number)) Entry{key, hashes};
  }
  place(number, hash);
  filter_storage_[filter_slot(key.device, key.inode, key.mode)].fetch_add(1, std::memory_order_relaxed);
  push_newest(number);
}

std::size_t HashCache::size() const {
  std::lock_guard guard(lock_);
  return count_;
}

}  // namespace qm
