/*
 * Tests a slab that hands out aligned blocks from one mapping, through its create, take and
 * give_back calls. Expected byte counts are relative to Slab::held_bytes() as read at the start,
 * since that figure is shared by the whole process. Blocks may outlive the handle, so every test
 * that takes blocks returns each of them itself.
 */
#include "core/support/slab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/support/memory.h"

namespace quarvel::support {
namespace {

constexpr std::size_t PAGE = 4096;

TEST(Slab, HandsOutAlignedBlocksUntilItIsFull) {
  const std::size_t held = Slab::held_bytes();
  const std::size_t bytes = 3 * HUGE_PAGE_BYTES;
  Slab::Handle slab = Slab::create(bytes);
  ASSERT_TRUE(slab);
  slab->fault_in(4);
  std::vector<void*> blocks;
  for (const std::size_t size :
       {std::size_t{1}, HUGE_PAGE_BYTES, std::size_t{100}, std::size_t{0}}) {
    void* block = slab->take(size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % Slab::BLOCK_ALIGNMENT, 0U);
    std::memset(block, 0xAB, size);
    blocks.push_back(block);
  }
  // Counts the sizes as asked for, without alignment padding: 1 + HUGE_PAGE_BYTES + 100 + 0.
  EXPECT_EQ(Slab::held_bytes(), held + HUGE_PAGE_BYTES + 101);
  EXPECT_EQ(slab->take(bytes), nullptr);
  slab.reset();
  // Closed, it lasts as long as its blocks, in any order.
  EXPECT_EQ(static_cast<unsigned char*>(blocks[2])[99], 0xAB);
  for (void* block : {blocks[1], blocks[3], blocks[0], blocks[2]}) Slab::give_back(block);
  EXPECT_EQ(Slab::held_bytes(), held);
}

TEST(Slab, GivesBackTheWholePagesOfAReturnedBlockAndLeavesItsNeighbours) {
  Slab::Handle slab = Slab::create(8 * PAGE);
  ASSERT_TRUE(slab);
  auto* first = static_cast<unsigned char*>(slab->take(3 * PAGE));
  auto* second = static_cast<unsigned char*>(slab->take(PAGE));
  ASSERT_TRUE(first != nullptr && second != nullptr);
  // Nonzero filling, so that a zero read later can only come from a page given back.
  std::memset(first, 1, 3 * PAGE);
  std::memset(second, 2, PAGE);
  Slab::give_back(first);
  // The slab is still mapped: a page that lay wholly inside the block reads as new memory.
  EXPECT_EQ(first[2 * PAGE], 0);
  EXPECT_TRUE(std::all_of(second, second + PAGE, [](unsigned char c) { return c == 2; }));
  Slab::give_back(second);
}

TEST(Slab, RefusesWhatCannotBeMapped) {
  // SIZE_MAX would wrap if rounded up to whole pages; half of it would not, yet exceeds any
  // address space.
  EXPECT_FALSE(Slab::create(SIZE_MAX));
  EXPECT_FALSE(Slab::create(SIZE_MAX / 2));
}

}  // namespace
}  // namespace quarvel::support
