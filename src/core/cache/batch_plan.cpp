/*
 * Walks the record batches in file order, one header at a time, and turns the window's skip and
 * n_max into a slice of each batch that it touches. The running row count places each batch in the
 * file.
 */
#include "core/cache/batch_plan.h"

#include <fmt/core.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "core/cache/error.h"

namespace quarvel::cache {
namespace {

constexpr std::uint64_t NO_LIMIT = std::numeric_limits<std::uint64_t>::max();

// Adds the batch's rows to those seen, and gives the row of the file at which it starts.
std::uint64_t advance(WindowPlan& plan, std::uint64_t rows) {
  const auto end = support::checked_add(plan.rows_seen, rows);
  if (!end) throw ArrowCacheError::invalid_file("row count overflow");
  return std::exchange(plan.rows_seen, *end);
}

}  // namespace

WindowPlan plan_window(const support::File& file, std::span<const arrow::IpcBlock> blocks,
                       const ArrowReadOptions& options, const support::InterruptPoll& poll) {
  const std::uint64_t n_max = options.window.n_max.value_or(NO_LIMIT);
  // Saturates, so a skip with no n_max runs to the end.
  const std::uint64_t end_row = support::checked_add(options.window.skip, n_max).value_or(NO_LIMIT);
  WindowPlan plan;
  for (std::size_t index = 0; index < blocks.size(); ++index) {
    const bool is_full = plan.selected >= n_max;
    if (is_full && !options.source_rows) break;
    poll();
    arrow::RecordBatch batch{blocks[index], arrow::read_batch_header(file, blocks[index])};
    const std::uint64_t batch_start = advance(plan, batch.header.length);
    const std::uint64_t start = std::clamp(options.window.skip, batch_start, plan.rows_seen);
    // With skip 5, n_max 10 and batches of 8 rows, the first batch gives start 5 and 3 rows, the
    // second start 8 and 7 rows.
    const std::uint64_t rows = std::clamp(end_row, start, plan.rows_seen) - start;
    const bool is_partial = rows < batch.header.length;
    // A batch of no rows is not partial, so it is kept until the window is full.
    if (is_full || (is_partial && rows == 0)) continue;
    plan.batches.push_back({std::move(batch), index, start - batch_start, rows, batch_start});
    plan.selected += rows;
  }
  if (plan.selected > options.max_rows.value_or(NO_LIMIT)) {
    throw ArrowCacheError::invalid_file(
        fmt::format("selected row window contains {} rows; the maximum is {}", plan.selected,
                    options.max_rows.value_or(NO_LIMIT)));
  }
  return plan;
}

}  // namespace quarvel::cache
