/*
 * Copies the picked rows of x or y into a plan's output at the column's own cell width and adds up
 * the missing cells written. Both entry points end in gather_block(), which settles the cell type
 * once, so the inner loop has little to test but the sign of the pick. The batch version makes
 * each column a task and cuts it into blocks; the single-column version leaves the splitting to
 * its caller, who passes the offset.
 */
#include "core/columns/gather.h"

#include <utility>
#include <vector>

#include "core/support/interrupt.h"
#include "core/support/memory.h"
#include "core/support/pages.h"
#include "core/support/workers.h"

namespace quarvel::columns {
namespace {

template <class Cell, class Pick, class FetchX>
void fetch_cells(FetchX fetch_x, const CompactNumeric& y, Cell fill, std::span<const Pick> picks,
                 Cell* out) {
  for (const Pick pick : picks) {
    // A negative pick is NO_ROW or an encoded row of y: -2 stands for row 0 of y and -5 for row 3,
    // as -2 - (-5) = 3.
    if (pick >= 0) [[likely]] {
      *out++ = fetch_x(pick);
    } else {
      *out++ = pick == NO_ROW ? fill : cell_at<Cell>(y, pick_from_y(pick));
    }
  }
}

template <class Cell, class Pick>
std::span<const Cell> gather_cells(const CompactGatherPlan& plan, Cell fill,
                                   std::span<const Pick> picks, std::size_t offset) {
  // The offset is added after the cast, so it counts cells and not bytes.
  Cell* const out = reinterpret_cast<Cell*>(plan.output) + offset;
  if (const OwnedNumericStorage* const owner = plan.x.owner) {
    // The lambda keeps its own Rows, so a store through `out` does not force the storage's fields
    // to be read again for the next pick.
    const auto fetch = [rows = owner->rows()](Pick row) {
      return support::load<Cell>(rows.run_from(row).data());
    };
    fetch_cells(fetch, plan.y, fill, picks, out);
  } else {
    const auto* const cells = reinterpret_cast<const Cell*>(plan.x.cells);
    fetch_cells([cells](Pick row) { return cells[row]; }, plan.y, fill, picks, out);
  }
  return {out, picks.size()};
}

template <class Pick>
void gather_block(CompactGatherPlan& plan, std::span<const Pick> picks, std::size_t offset) {
  // R's doubles take the tagged NA as their fill, and plan.missing stays as it was.
  if (!is_compact(plan.x.kind)) {
    gather_cells(plan, stata::tagged_na_from_code(stata::SYSTEM_MISSING), picks, offset);
    return;
  }
  visit_coding(plan.x, [&]<class Coding>(Coding) {
    const auto cells =
        gather_cells(plan, Coding::missing_cell(stata::SYSTEM_MISSING), picks, offset);
    plan.missing += static_cast<std::int64_t>(count_missing<Coding>(cells));
  });
}

}  // namespace

void gather_compact_column(CompactGatherPlan& plan, std::span<const std::int64_t> picks,
                           std::size_t offset) {
  gather_block(plan, picks, offset);
}

void gather_compact_columns(std::span<CompactGatherPlan> plans,
                            std::span<const std::int32_t> picks) {
  std::vector<support::MutableBytes> outputs =
      support::allocate_vector<support::MutableBytes>(plans.size(), "the gathered columns' cells");
  for (std::size_t column = 0; column < plans.size(); ++column) {
    outputs[column] = {plans[column].output, picks.size() * plans[column].x.width()};
  }
  support::prepare_pages(outputs);

  const support::Workload work{.tasks = plans.size(), .pieces = plans.size() * picks.size()};
  support::run_tasks(
      plans.size(), support::worker_count(support::GATHER_WORKERS, 0, work),
      [&](support::Task task) {
        // In blocks, so that the missing cells are counted while they are in the cache.
        support::for_each_block(
            picks.size(), support::never_interrupted, [&](std::size_t begin, std::size_t end) {
              // The block's begin is both the first pick and the first output cell. One task
              // handles the whole column, so its plan.missing needs no lock.
              gather_block(plans[task.index], picks.subspan(begin, end - begin), begin);
            });
      });
}

}  // namespace quarvel::columns
