#include "native/mutation/scratch.h"

#include <algorithm>
#include <cstdlib>

#include "core/support/memory.h"
#include "native/columns/diagnostics.h"
#include "native/support/protect.h"

namespace quarvel::mutation {

void* Scratch::allocate_bytes(std::size_t bytes, const char* no_memory) {
  void*& block = blocks_.at(used_++);
  block = std::malloc(std::max<std::size_t>(bytes, 1));
  if (block == nullptr) Rf_error("%s", no_memory);
  advise_huge_pages(block, bytes);
  count_copied_bytes(CopyCounter::NativeScratchAllocated, bytes);
  return block;
}

void with_scratch(FunctionRef<void(Scratch&)> body) {
  Scratch scratch;
  const auto free_blocks = [&](bool) {
    for (void* block : scratch.blocks_) std::free(block);
  };
  unwind_protect([&] { body(scratch); }, free_blocks);
}

}  // namespace quarvel::mutation
