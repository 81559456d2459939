// What the cache's threaded loops have in common.
#pragma once

#include <algorithm>
#include <cstddef>

#include "core/cache/error.h"
#include "core/support/interrupt.h"
#include "core/support/workers.h"

namespace quarvel::cache {

inline constexpr std::size_t PARALLEL_MIN_CELLS = 1'000'000;
inline constexpr std::size_t MAX_AUTOMATIC_SAVE_WORKERS = 8;

// How many threads take part in `tasks`. With 0 `threads` it is one for small work, and otherwise
// up to `automatic`.
inline std::size_t worker_count(std::size_t threads, std::size_t tasks, std::size_t cells,
                                std::size_t automatic) {
  if (threads == 0 && cells < PARALLEL_MIN_CELLS) return 1;
  return std::clamp<std::size_t>(tasks, 1,
                                 std::min(threads == 0 ? automatic : threads, processor_count()));
}

inline void stop_if_interrupted(const InterruptPoll& poll) {
  if (poll()) throw ArrowCacheError::interrupted();
}

// Runs work(task). When a worker thread fails with anything but an engine error, panic() throws in
// its place.
template <class Work, class Panic>
void run_or_panic(const Task& task, Work work, Panic panic) {
  try {
    work(task);
  } catch (const EngineError&) {
    throw;
  } catch (...) {
    if (!task.on_calling_thread()) panic();
    throw;
  }
}

}  // namespace quarvel::cache
