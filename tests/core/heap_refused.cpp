// The test program's own operator new, apart from every caller, so that no compiler pairs a block
// of the one with the free() of the other.
#include "core/heap_refused.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

thread_local bool heap_refused = false;

void* heap_block(std::size_t bytes) noexcept {
  return heap_refused ? nullptr : std::malloc(std::max<std::size_t>(bytes, 1));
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

}  // namespace quarvel::testing
