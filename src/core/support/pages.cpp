#include "core/support/pages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "core/support/memory.h"

namespace quarvel {
namespace {

// What may lie between two neighbours: padding to a page, and the headers of the allocators.
constexpr std::uintptr_t MAX_GAP_BYTES = 8 << 10;

std::uintptr_t address_of(const std::byte* at) { return reinterpret_cast<std::uintptr_t>(at); }

std::vector<MutableBytes> join_neighbours(std::vector<MutableBytes> blocks) {
  std::erase_if(blocks, [](MutableBytes block) { return block.empty(); });
  std::ranges::sort(blocks, {}, [](MutableBytes block) { return address_of(block.data()); });
  std::vector<MutableBytes> extents;
  for (const MutableBytes block : blocks) {
    if (!extents.empty()) {
      MutableBytes& last = extents.back();
      const std::uintptr_t offset = address_of(block.data()) - address_of(last.data());
      if (offset <= last.size() + MAX_GAP_BYTES) {
        last = {last.data(), std::max(last.size(), offset + block.size())};
        continue;
      }
    }
    extents.push_back(block);
  }
  return extents;
}

MutableBytes whole_huge_pages(MutableBytes extent) {
  const std::size_t lead = -address_of(extent.data()) % HUGE_PAGE_BYTES;
  if (extent.size() < lead) return {};
  return extent.subspan(lead, (extent.size() - lead) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES);
}

// Advice alone comes too late for a range in which an allocator has already written a header.
// Untouched ranges are left to whoever fills them. More threads would only queue in the kernel.
void collapse([[maybe_unused]] MutableBytes range) {
#ifdef __linux__
  constexpr int COLLAPSE_ADVICE = 25;  // MADV_COLLAPSE of Linux 6.1, which older headers lack
  // One by one, since the kernel gives up on a range at its first untouched huge page.
  for (std::size_t at = 0; at < range.size(); at += HUGE_PAGE_BYTES) {
    madvise(&range[at], HUGE_PAGE_BYTES, COLLAPSE_ADVICE);
  }
#endif
}

}  // namespace

void prepare_pages(std::vector<MutableBytes> blocks) {
  for (const MutableBytes extent : join_neighbours(std::move(blocks))) {
    advise_huge_pages(extent.data(), extent.size());
    if (const MutableBytes range = whole_huge_pages(extent); !range.empty()) collapse(range);
  }
}

}  // namespace quarvel
