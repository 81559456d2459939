/*
 * Cuts the memory for Arrow columns out of shared blocks. The constructor splits the list of
 * column sizes into runs of neighbours, allocates one block for each run and gives each column an
 * arena inside it. Threads then take buffers by advancing an arena's atomic offset, and each
 * buffer shares ownership of the whole block.
 */
#include "core/arrow/buffer_arena.h"

#include <algorithm>

#include "core/support/checked.h"

namespace quarvel::arrow {
namespace {

constexpr std::size_t aligned(std::size_t size) {
  return support::ceil_div(size, BufferArena::ALIGNMENT) * BufferArena::ALIGNMENT;
}

// How many of the first columns share a block: as few as fill huge pages well.
std::size_t count_neighbours(std::span<const std::size_t> sizes) {
  constexpr std::size_t MAX_SHARED_BYTES = 8 * support::HUGE_PAGE_BYTES;
  std::size_t count = 1;
  for (std::size_t total = sizes.front(); count < sizes.size() && !support::fills_huge_pages(total);
       ++count) {
    total += sizes[count];
    if (total > MAX_SHARED_BYTES) break;
  }
  return count;
}

}  // namespace

std::optional<FreshBuffer> BufferArena::take(std::size_t size) {
  std::size_t start = used_.load();
  do {
    // An arena from add_block() has room for a multiple of ALIGNMENT, so a size that fits still
    // fits once rounded up, and this subtraction cannot wrap. With 16 bytes left, taking 13 uses
    // up all 16.
    if (size > room_.size() - start) return std::nullopt;
  } while (!used_.compare_exchange_weak(start, start + aligned(size)));
  const support::MutableBytes bytes = room_.subspan(start, size);
  return FreshBuffer{bytes, Buffer(block_, bytes)};
}

ColumnArenas::ColumnArenas(std::span<const std::size_t> sizes) {
  while (!sizes.empty()) {
    const std::size_t count = count_neighbours(sizes);
    add_block(sizes.first(count));
    sizes = sizes.subspan(count);
  }
}

void ColumnArenas::add_block(std::span<const std::size_t> sizes) {
  std::size_t total = 0;
  for (const std::size_t size : sizes) total += aligned(size);
  if (total >= MIN_ARENA_BYTES) total = std::max(total, support::HUGE_PAGE_BYTES);
  const auto block = support::allocating(total, "a block of Arrow buffers", [&] {
    return std::make_shared<support::RawArray<std::byte>>(total);
  });
  for (std::size_t at = 0; at < total; at += support::HUGE_PAGE_BYTES)
    pages_.push_back(&(*block)[at]);
  support::MutableBytes unused = block->span();
  for (const std::size_t size : sizes) {
    // An arena holds an atomic and cannot be moved; the deque builds it in place and keeps
    // pointers from of() valid.
    arenas_.emplace_back(block, unused.first(aligned(size)));
    unused = unused.subspan(aligned(size));
  }
}

}  // namespace quarvel::arrow
