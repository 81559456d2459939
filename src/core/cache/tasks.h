// What the cache's threaded loops have in common.
#pragma once

#include <algorithm>
#include <cstddef>

#include "core/cache/error.h"
#include "core/support/workers.h"

namespace quarvel::cache {

// Runs work(task). When a worker thread fails with anything but an engine error, panic() throws in
// its place.
template <class Work, class Panic>
void run_or_panic(const support::Task& task, Work work, Panic panic) {
  try {
    work(task);
  } catch (const support::EngineError&) {
    throw;
  } catch (...) {
    if (!task.on_calling_thread()) panic();
    throw;
  }
}

}  // namespace quarvel::cache
