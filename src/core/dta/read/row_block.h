// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>

#include "core/dta/read/transpose.h"

namespace quarvel::dta {

// Consecutive rows as the file holds them, or the same part of each.
struct RowBlock {
  // The decoders load whole words and vectors, so this many bytes can be read past the last cell.
  static constexpr std::size_t SLACK = STRIP_BYTES;

  const std::byte* bytes;
  std::size_t stride;
  std::size_t first_row;  // in the result
  std::size_t rows;
};

}  // namespace quarvel::dta
