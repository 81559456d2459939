#pragma once

#include <fmt/core.h>

#include <cstddef>
#include <string_view>

#include "bridge/cache/interrupt.h"
#include "bridge/r_objects.h"
#include "core/cache/tasks.h"

namespace quarvel::bridge {

struct ColumnPool {
  std::string_view purpose;
  std::size_t threads;  // 0 is automatic
  const WorkerRule& rule;
};

// One task for each column. R's main thread takes part, and polls between its tasks.
inline void run_column_pool(std::size_t columns, std::size_t rows, const ColumnPool& pool,
                            FunctionRef<void(Task)> work) {
  const auto panic = [&] {
    throw EngineError(fmt::format("an Arrow {} worker panicked", pool.purpose));
  };
  run_tasks(
      columns, worker_count(pool.rule, pool.threads, {.tasks = columns, .cells = columns * rows}),
      [&](Task task) { cache::run_or_panic(task, work, panic); }, [] { check_cache_interrupt(); });
}

}  // namespace quarvel::bridge
