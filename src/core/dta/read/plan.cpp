#include "core/dta/read/plan.h"

#include <algorithm>
#include <numeric>

#include "core/dta/read/error.h"
#include "core/dta/read/transpose.h"
#include "core/support/workers.h"

namespace quarvel::dta {
namespace {

// Small enough to stay in a core's own cache between the read and the decoding.
constexpr std::size_t BLOCK_BYTES = 256 << 10;

std::vector<std::uint32_t> select_columns(std::size_t variable_count, const ReadRequest& request) {
  std::vector<std::uint32_t> selected;
  if (!request.projection) {
    selected.resize(variable_count);
    std::iota(selected.begin(), selected.end(), std::uint32_t{0});
    return selected;
  }
  std::vector<bool> taken(variable_count);
  for (const std::uint32_t variable : *request.projection) {
    if (variable >= variable_count) {
      throw DtaReadError("column index {} is out of bounds for {} variables", variable,
                         variable_count);
    }
    if (!taken[variable]) selected.push_back(variable);
    taken[variable] = true;
  }
  return selected;
}

// Whole tiles, and at least one even of wide rows, so that every column gets a run of cells.
std::size_t rows_per_block(std::size_t row_width) {
  const std::size_t tiles = std::max<std::size_t>(BLOCK_BYTES / row_width / TILE_ROWS, 1);
  return std::max<std::size_t>(std::min(tiles * TILE_ROWS, MAX_BLOCK_BYTES / row_width), 1);
}

// A row wider than a block is read cell by cell, on one thread.
std::size_t row_workers(std::size_t requested, std::size_t rows, std::size_t row_width) {
  const support::Workload work{.tasks = row_width > MAX_BLOCK_BYTES ? 1 : support::Workload{}.tasks,
                               .pieces = rows,
                               .piece_size = row_width};
  return support::worker_count(support::DTA_READ_WORKERS, requested, work);
}

std::size_t strl_workers(std::size_t requested, std::size_t rows) {
  const support::Workload work{.tasks = support::ceil_div(rows, support::STRL_LOOKUP_ROWS),
                               .pieces = rows};
  return support::worker_count(support::STRL_LOOKUP_WORKERS, requested, work);
}

}  // namespace

ObservationPlan build_observation_plan(const DtaMetadata& metadata, const ReadRequest& request) {
  ObservationPlan plan;
  plan.variables = select_columns(metadata.variables.size(), request);
  plan.first_observation = std::min(request.window.skip, metadata.observation_count);
  plan.rows = request.window.rows_of(metadata.observation_count);
  if (!plan.variables.empty()) {
    plan.block_rows = rows_per_block(metadata.row_width);
    plan.workers = row_workers(request.threads, plan.rows, metadata.row_width);
    plan.strl_workers = strl_workers(request.threads, plan.rows);
  }
  return plan;
}

}  // namespace quarvel::dta
