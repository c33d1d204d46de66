#include "fs/listing_end_mark.h"

namespace qm {

// getattrlistbulk gives no position: a listing ends when a read returns nothing.
std::optional<std::uint64_t> end_marked_device(int) { return std::nullopt; }

}  // namespace qm
