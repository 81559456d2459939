#include "core/support/pages.h"

#include <cstdint>

#include "core/support/memory.h"

namespace quarvel::support {
namespace {

// Advice that ends inside a huge page splits its mapping, and so rules that page out.
MutableBytes whole_huge_pages(MutableBytes block) {
  const std::size_t lead = -reinterpret_cast<std::uintptr_t>(block.data()) % HUGE_PAGE_BYTES;
  if (block.size() < lead) return {};
  return block.subspan(lead, (block.size() - lead) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES);
}

}  // namespace

void prepare_pages(const std::vector<MutableBytes>& blocks) {
  for (const MutableBytes block : blocks) {
    const MutableBytes pages = whole_huge_pages(block);
    advise_huge_pages(pages.data(), pages.size());
  }
}

}  // namespace quarvel::support
