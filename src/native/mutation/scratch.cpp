/*
 * Lends native memory to one write at a time and keeps moderate blocks for the next.
 * with_scratch() runs the body and then release(), even when R jumps out of it. A Scratch gives
 * out two blocks at most, each matched by its index to a spare.
 */
#include "native/mutation/scratch.h"

#include <cstdlib>
#include <utility>

#include "core/support/memory.h"
#include "native/columns/diagnostics.h"
#include "native/support/protect.h"

namespace quarvel::mutation {
namespace {

constexpr std::size_t MAX_SPARE_BYTES = 16 << 20;

}  // namespace

// A spare is taken out while it is in use, because a hook may start another write.
void* Scratch::allocate_bytes(std::size_t bytes, const char* what) {
  Block& spare = spares_.at(used_);
  Block& block = blocks_[used_++];
  // Taking the spare leaves an empty one behind, so a nested write allocates its own block.
  block = spare.data != nullptr && spare.bytes >= bytes
              ? std::exchange(spare, {})
              : Block{support::allocate_block(bytes, 1), bytes};
  if (block.data == nullptr) {
    support::ShortageWords words;
    support::say_shortage(words, bytes, what);
    Rf_error("%s", words.data());
  }
  r_columns::count_copied_bytes(r_columns::CopyCounter::NativeScratchAllocated, bytes);
  return block.data;
}

void Scratch::release() noexcept {
  for (std::size_t i = 0; i < used_; ++i) {
    Block& block = blocks_[i];
    // After the swap `block` holds the former spare, if there was one, and that is what gets
    // freed. A block of 20 MiB is over the limit and is freed itself.
    if (block.data != nullptr && block.bytes <= MAX_SPARE_BYTES) std::swap(block, spares_[i]);
    std::free(block.data);
  }
}

void with_scratch(support::FunctionRef<void(Scratch&)> body) {
  Scratch scratch;
  r_support::unwind_protect([&] { body(scratch); }, [&](bool) { scratch.release(); });
}

}  // namespace quarvel::mutation
