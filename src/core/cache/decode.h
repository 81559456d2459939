// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <vector>

#include "core/cache/open_file.h"

namespace quarvel::cache {

// For each selected column, its array in each planned batch, on the options' threads and with the
// room that they keep.
std::vector<std::vector<arrow::Array>> decode_columns(const support::File& file,
                                                      const OpenArrowFile& open,
                                                      const ArrowReadOptions& options,
                                                      const support::InterruptPoll& poll);

}  // namespace quarvel::cache
