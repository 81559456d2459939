// The test program's own operator new, apart from every caller, so that no compiler pairs a block
// of the one with the free() of the other.
#include "core/heap_refused.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Kept per thread, so that a HeapRefused leaves the other threads' blocks alone.
thread_local bool heap_refused = false;
thread_local bool never_refused = false;
std::atomic<std::size_t> refusal_period{0};
std::atomic<std::size_t> blocks_elsewhere{0};
std::atomic<std::size_t> refused_elsewhere{0};

bool is_refused_elsewhere() noexcept {
  const std::size_t period = refusal_period.load();
  // The order matters: an exempt thread leaves before fetch_add and so does not advance the count.
  // With a period of 3, the third block finds 2 in the counter, and 2 + 1 divides evenly, so it is
  // refused.
  if (period == 0 || never_refused || (blocks_elsewhere.fetch_add(1) + 1) % period != 0) {
    return false;
  }
  refused_elsewhere.fetch_add(1);
  return true;
}

void* heap_block(std::size_t bytes) noexcept {
  if (heap_refused || is_refused_elsewhere()) return nullptr;
  // malloc(0) may return null, which would pass for a refusal, so an empty request takes one byte.
  return std::malloc(std::max<std::size_t>(bytes, 1));
}

}  // namespace

void* operator new(std::size_t bytes) {
  if (void* block = heap_block(bytes)) return block;
  throw std::bad_alloc();
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return heap_block(bytes); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace quarvel::testing {

HeapRefused::HeapRefused() { heap_refused = true; }

HeapRefused::~HeapRefused() { heap_refused = false; }

HeapRefusedElsewhere::HeapRefusedElsewhere(std::size_t period) {
  // The period is set last, because a nonzero period is what starts the refusals, and the counters
  // must be at zero by then.
  never_refused = true;
  blocks_elsewhere.store(0);
  refused_elsewhere.store(0);
  refusal_period.store(period);
}

HeapRefusedElsewhere::~HeapRefusedElsewhere() {
  refusal_period.store(0);
  never_refused = false;
}

std::size_t HeapRefusedElsewhere::refusals() const { return refused_elsewhere.load(); }

}  // namespace quarvel::testing
