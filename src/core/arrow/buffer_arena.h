// Memory for the columns of a large read. A column's share of a record batch is far smaller than a
// huge page, and faulting it in by ordinary pages costs several times as much as reading it. So all
// of a column's buffers are cut from one block, which small columns share with a few neighbours:
// one that is kept never holds on to much of the others.
// The folder's own header: no other folder includes it.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/arrow/buffer.h"
#include "core/support/memory.h"

namespace quarvel::arrow {

// A block of this size gets a whole huge page: clearing one is quicker than faulting in a quarter
// of it by ordinary pages.
inline constexpr std::size_t MIN_ARENA_BYTES = support::HUGE_PAGE_BYTES / 4;

// A buffer whose bytes are still to be written, before anyone else sees it.
struct FreshBuffer {
  support::MutableBytes bytes;
  Buffer buffer;
};

// One column's part of a block. Any number of threads may take from it at once.
class BufferArena {
 public:
  // Each buffer takes a multiple of this.
  static constexpr std::size_t ALIGNMENT = 8;

  BufferArena(std::shared_ptr<const void> block, support::MutableBytes room)
      : block_(std::move(block)), room_(room) {}

  // Nothing when there is too little left.
  std::optional<FreshBuffer> take(std::size_t size);

 private:
  std::shared_ptr<const void> block_;
  support::MutableBytes room_;
  std::atomic<std::size_t> used_{0};
};

class ColumnArenas {
 public:
  ColumnArenas() = default;
  // The bytes that each column will take.
  explicit ColumnArenas(std::span<const std::size_t> sizes);

  // Null for a column beyond those that were given.
  BufferArena* of(std::size_t column) {
    return column < arenas_.size() ? &arenas_[column] : nullptr;
  }

  // A byte of each huge page. Threads that meet on an untouched page each clear one, and all but
  // one do so in vain; it pays to have them touch different pages first.
  std::span<std::byte* const> pages() const { return pages_; }

 private:
  void add_block(std::span<const std::size_t> sizes);

  std::deque<BufferArena> arenas_;
  std::vector<std::byte*> pages_;
};

}  // namespace quarvel::arrow
