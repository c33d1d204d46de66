#pragma once
// Directories a walk has listed (or is still listing), held open while the
// subdirectories found in them wait their turn: each subdirectory is then
// opened straight from the descriptor its parent was listed (and checked)
// through, instead of the parent being opened again by name and checked again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "fs/directory_reader.h"

namespace qm {

// Keys are those of the walk's directory steps, which grow in the order the
// directories are merged (the ids of a breadth-first walk), so a walk that
// merges a subdirectory of one parent is done with every parent before it.
// The merge holds and lets go, one thread at a time; any thread may find.
class ListedParents {
 public:
  explicit ListedParents(std::size_t capacity) : capacity_(capacity) {}

  std::size_t capacity() const { return capacity_; }

  // Holds the directory listed under key (it may still be being read). False
  // when capacity() are held already, or key is held: this reference is let
  // go, and the subdirectories are opened by name.
  bool hold(std::uint64_t key, std::shared_ptr<const OpenDirectory> directory);

  // The directory held under key, or nullptr; it stays open while the caller keeps it.
  std::shared_ptr<const OpenDirectory> find(std::uint64_t key) const;

  // Closes every directory held under a key below key.
  void release_before(std::uint64_t key);

  std::size_t size() const;

 private:
  struct Held {
    std::uint64_t key;
    std::shared_ptr<const OpenDirectory> directory;
  };

  const std::size_t capacity_;
  mutable std::mutex lock_;
  // By key, from first_ on (the ones before are released); guarded by lock_.
  // A vector searched by halving: a deque's iterators cost several times more.
  std::vector<Held> held_;
  std::size_t first_ = 0;
};

// How many listed parents a walk may hold: at most `most`, and at most half
// of what the process's soft descriptor limit leaves once the walk's other
// descriptors (`others`, at most) are counted, so those and the engine's own
// always fit.
std::size_t listed_parents_capacity(std::size_t most, std::size_t others);

}  // namespace qm
