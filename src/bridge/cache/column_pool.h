// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>

#include "bridge/r_objects.h"
#include "bridge/r_services.h"
#include "core/support/workers.h"

namespace quarvel::bridge {

struct ColumnPool {
  std::size_t threads;  // 0 is automatic
  const support::WorkerRule& rule;
};

// One task for each column. R's main thread takes part, and polls between its tasks.
inline void run_column_pool(std::size_t columns, std::size_t rows, const ColumnPool& pool,
                            support::FunctionRef<void(support::Task)> work) {
  support::run_tasks(
      columns,
      support::worker_count(pool.rule, pool.threads, {.tasks = columns, .cells = columns * rows}),
      work, [] { check_user_interrupt(); });
}

}  // namespace quarvel::bridge
