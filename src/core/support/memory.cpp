#include "core/support/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace quarvel {

void advise_huge_pages([[maybe_unused]] void* block, [[maybe_unused]] std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  if (bytes < HUGE_PAGE_BYTES) return;
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t lead = reinterpret_cast<std::uintptr_t>(block) % page;
  // Only advice: a kernel that refuses it still serves ordinary pages.
  madvise(static_cast<std::byte*>(block) - lead, lead + bytes, MADV_HUGEPAGE);
#endif
}

}  // namespace quarvel
