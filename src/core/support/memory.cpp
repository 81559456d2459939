#include "core/support/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "core/support/bytes.h"
#include "core/support/checked.h"

namespace quarvel::support {
namespace {

constexpr std::size_t MAX_COPIED_BYTES = 32 << 20;

}  // namespace

void advise_huge_pages([[maybe_unused]] void* block, [[maybe_unused]] std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  if (bytes < HUGE_PAGE_BYTES) return;
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t lead = reinterpret_cast<std::uintptr_t>(block) % page;
  // Only advice: a kernel that refuses it still serves ordinary pages.
  madvise(static_cast<std::byte*>(block) - lead, lead + bytes, MADV_HUGEPAGE);
#endif
}

void* allocate_block(std::size_t count, std::size_t item_bytes) noexcept {
  const auto bytes = checked_mul(count, item_bytes);
  if (!bytes || *bytes > PTRDIFF_MAX) return nullptr;
  const std::size_t size = *bytes + (fills_huge_pages(*bytes) ? -*bytes % HUGE_PAGE_BYTES : 0);
  if (size < HUGE_PAGE_BYTES) return std::malloc(std::max<std::size_t>(size, 1));
  void* block = nullptr;
  if (posix_memalign(&block, HUGE_PAGE_BYTES, size) != 0) return nullptr;
  advise_huge_pages(block, size - size % HUGE_PAGE_BYTES);
  return block;
}

void* resize_block(void* block, std::size_t used, std::size_t& bytes) noexcept {
  if (bytes == used || bytes < HUGE_PAGE_BYTES / 2 || bytes > MAX_COPIED_BYTES) {
    void* moved = std::realloc(block, bytes);
    if (moved != nullptr) advise_huge_pages(moved, bytes);
    return moved;
  }
  // Each remapping leaves a stretch of small pages, which costs more than copying this much. Room
  // that stays untouched is free, and makes the copies rare.
  void* moved = allocate_block(bytes *= 2, 1);
  if (moved == nullptr) return nullptr;
  copy_bytes({static_cast<const std::byte*>(block), used}, moved);
  std::free(block);
  return moved;
}

}  // namespace quarvel::support
