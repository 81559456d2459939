// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>

#include "core/dta/write/dataset.h"

namespace quarvel::dta {

inline constexpr std::size_t MAX_VALUE_LABEL_BYTES = 32'000;

// Throws the first reason why a file could not hold the dataset's metadata. Whatever passes fits
// its field. Cells are checked as they are written.
void validate_write_dataset(const WriteDataset& dataset);

}  // namespace quarvel::dta
