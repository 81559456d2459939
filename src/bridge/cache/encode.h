// From captured columns to Arrow arrays. Nothing here calls R, so it may run on any thread.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstdint>

#include "bridge/cache/capture.h"
#include "core/cache/assembly.h"

namespace quarvel::bridge {

struct EncodedColumn {
  // It borrows the column's memory wherever that already has Arrow's layout.
  cache::ArrowSaveColumn column;
  // The values that became `.` because the declared Stata storage cannot hold them.
  std::uint64_t replacements = 0;
};

EncodedColumn encode_r_column(ColumnInput input);

}  // namespace quarvel::bridge
