#pragma once

#include <vector>

#include "core/support/bytes.h"

namespace quarvel::support {

// Puts huge pages behind the parts of blocks that someone else allocated and that are about to be
// filled. A huge page that a block shares with others keeps small pages: once any of them is in
// memory, the only way to a huge page is a copy by the calling thread, which costs more than the
// threads that fill the block spend on faulting in the small ones. No contents change, and where
// the system declines nothing happens.
void prepare_pages(const std::vector<MutableBytes>& blocks);

}  // namespace quarvel::support
