#pragma once

#include <vector>

#include "core/support/bytes.h"

namespace quarvel::support {

// Puts huge pages behind blocks that someone else allocated and that are about to be filled. Blocks
// too small for a huge page share one with their neighbours, as the columns of one frame do. No
// contents change, and where the system declines nothing happens.
void prepare_pages(const std::vector<MutableBytes>& blocks);

}  // namespace quarvel::support
