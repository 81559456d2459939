#include "core/support/pages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <map>

#include "core/support/memory.h"

namespace quarvel::support {
namespace {

// The rest of such a page is mostly the allocator's other blocks, and in memory already.
constexpr std::size_t MIN_COVERED_BYTES = HUGE_PAGE_BYTES / 4;

std::uintptr_t address_of(const std::byte* at) { return reinterpret_cast<std::uintptr_t>(at); }

// Advice that ends inside a huge page splits its mapping, and so rules that page out.
MutableBytes whole_huge_pages(MutableBytes block) {
  const std::size_t lead = -address_of(block.data()) % HUGE_PAGE_BYTES;
  if (block.size() < lead) return {};
  return block.subspan(lead, (block.size() - lead) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES);
}

// For the address of each huge page, how many of its bytes belong to the blocks.
std::map<std::uintptr_t, std::size_t> coverage(const std::vector<MutableBytes>& blocks) {
  std::map<std::uintptr_t, std::size_t> covered;
  for (MutableBytes block : blocks) {
    while (!block.empty()) {
      const std::size_t offset = address_of(block.data()) % HUGE_PAGE_BYTES;
      const std::size_t bytes = std::min(block.size(), HUGE_PAGE_BYTES - offset);
      covered[address_of(block.data()) - offset] += bytes;
      block = block.subspan(bytes);
    }
  }
  return covered;
}

// Advice comes too late for a page in which an allocator has already written a header. An untouched
// page is declined, and left to whoever fills it. More threads would only queue in the kernel.
void collapse([[maybe_unused]] std::uintptr_t page) {
#ifdef __linux__
  constexpr int COLLAPSE_ADVICE = 25;  // MADV_COLLAPSE of Linux 6.1, which older headers lack
  madvise(reinterpret_cast<void*>(page), HUGE_PAGE_BYTES, COLLAPSE_ADVICE);
#endif
}

}  // namespace

void prepare_pages(const std::vector<MutableBytes>& blocks) {
  for (const MutableBytes block : blocks) {
    const MutableBytes pages = whole_huge_pages(block);
    advise_huge_pages(pages.data(), pages.size());
  }
  for (const auto& [page, bytes] : coverage(blocks)) {
    if (bytes >= MIN_COVERED_BYTES) collapse(page);
  }
}

}  // namespace quarvel::support
