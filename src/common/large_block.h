#pragma once
// Memory for big tables, in aligned blocks mapped from the system, which it
// may back with large pages where the table is looked up all over.
#include <cstddef>
#include <cstdint>

namespace qm {

// The pages a block asks for.
//
// large: for tables looked up at random (hash tables), where large pages
// spare the translation misses of every lookup.
//
// small: for tables written once from front to back, whose cost is the first
// touch of every page. A large page's first touch is a zeroed 2 MiB run of
// memory, and on a virtual machine that hands freed memory back to its host
// (free page reporting) such runs are the ones handed back, so each costs
// hundreds of host faults: measured there, 90 MB of large pages took 110-230
// ms to touch against 40-45 ms in 4 KiB pages, and a scan of a million
// entries used 3% more CPU with its index in large pages.
enum class PageSize : std::uint8_t { large, small };

// The alignment of a large block, and what its size must be a multiple of.
inline constexpr std::size_t kLargeBlockAlignment = std::size_t{2} << 20;

// A block of `bytes` (a multiple of kLargeBlockAlignment), aligned to it, zero
// until written; nullptr when it cannot be had. It is mapped from the system
// and unmapped by free_large_block, with the same size: whatever the C
// allocator keeps for reuse, a freed table's memory goes back at once.
void* allocate_large_block(std::size_t bytes, PageSize pages = PageSize::large);
void free_large_block(void* block, std::size_t bytes);

// Tells the system that the block's pages are used together (no effect where
// the system has no such hint). Called by allocate_large_block for PageSize::large.
void advise_large_pages(void* block, std::size_t bytes);

}  // namespace qm
