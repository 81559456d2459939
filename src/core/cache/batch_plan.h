// Which rows of which record batches a read wants.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/arrow/body_reader.h"
#include "core/cache/read_options.h"
#include "core/support/interrupt.h"

namespace quarvel::cache {

struct BatchPlan {
  arrow::RecordBatch batch;
  std::size_t batch_index;
  std::uint64_t window_offset;
  std::uint64_t window_rows;
  // The row of the file at which the batch starts, counting from 0.
  std::uint64_t first_row;
};

struct WindowPlan {
  std::vector<BatchPlan> batches;
  std::uint64_t selected = 0;
  // Of the batches that were looked at: all of them, when the options ask for the source's rows.
  std::uint64_t rows_seen = 0;
};

// Reads headers only, and none after the window unless it has to. A batch that the window cuts is
// decoded whole and then sliced, so it costs what a read of the whole batch would, and is refused
// for nothing that such a read would accept.
WindowPlan plan_window(const support::File& file, std::span<const arrow::IpcBlock> blocks,
                       const ArrowReadOptions& options, const support::InterruptPoll& poll);

}  // namespace quarvel::cache
