#include "index/listed_parents.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/descriptor_limit.h"

namespace qm {
namespace {

bool key_below(const auto& held, std::uint64_t key) { return held.key < key; }

}  // namespace

bool ListedParents::hold(std::uint64_t key, std::shared_ptr<const OpenDirectory> directory) {
  if (capacity_ == 0) return false;
  const std::lock_guard guard(lock_);
  if (held_.size() - first_ >= capacity_) return false;  // the reference goes after the lock
  // Keys come in increasing order; one that does not still lands in order.
  const auto held_from = held_.begin() + static_cast<std::ptrdiff_t>(first_);
  const auto at = std::lower_bound(held_from, held_.end(), key, key_below<Held>);
  if (at != held_.end() && at->key == key) return false;
  held_.insert(at, {key, std::move(directory)});
  return true;
}

std::shared_ptr<const OpenDirectory> ListedParents::find(std::uint64_t key) const {
  const std::lock_guard guard(lock_);
  const auto held_from = held_.begin() + static_cast<std::ptrdiff_t>(first_);
  const auto at = std::lower_bound(held_from, held_.end(), key, key_below<Held>);
  if (at == held_.end() || at->key != key) return nullptr;
  return at->directory;
}

void ListedParents::release_before(std::uint64_t key) {
  std::vector<std::shared_ptr<const OpenDirectory>> closing;  // closed once the lock is let go
  const std::lock_guard guard(lock_);
  while (first_ < held_.size() && held_[first_].key < key) {
    closing.push_back(std::move(held_[first_].directory));
    ++first_;
  }
  // The released ones at the front go once they are half the vector, so
  // every entry is moved a bounded number of times.
  if (first_ > 0 && first_ * 2 >= held_.size()) {
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(first_));
    first_ = 0;
  }
}

std::size_t ListedParents::size() const {
  const std::lock_guard guard(lock_);
  return held_.size() - first_;
}

std::size_t listed_parents_capacity(std::size_t most, std::size_t others) {
  const std::uint64_t soft = soft_descriptor_limit();
  if (soft <= others) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(most, (soft - others) / 2));
}

}  // namespace qm
