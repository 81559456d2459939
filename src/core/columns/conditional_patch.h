#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/columns/compact_numeric.h"
#include "core/columns/comparison.h"

namespace quarvel::columns {

struct PatchCounts {
  std::int64_t rows = 0;
  std::int64_t missing_change = 0;  // the missing cells written, less those overwritten
};

// Writes the replacement into the rows of `target`, which has no owner, where the condition holds.
// The target may be any of the operands: each row is read before it is written.
//
// Gives nothing when the rows have no order or a replacement does not fit. Some cells may then have
// been written, and are the caller's to restore.
std::optional<PatchCounts> engine_fused_compare_patch(const CompactNumeric& target,
                                                      const Comparison& condition,
                                                      const Operand& replacement,
                                                      std::size_t threads);

}  // namespace quarvel::columns
