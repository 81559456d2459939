#include "core/arrow/buffer_pool.h"

#include <utility>

#include "core/support/checked.h"

namespace quarvel::arrow {
namespace {

// What is never touched of a slab costs address space only.
constexpr std::size_t SLAB_BYTES = 32 * HUGE_PAGE_BYTES;
// A smaller buffer would have few whole pages to give back; a larger one has huge pages of its own.
constexpr std::size_t SMALLEST_SHARE = 16 << 10;
constexpr std::size_t LARGEST_SHARE = SLAB_BYTES / 4;
constexpr std::size_t SHARE_ALIGNMENT = 64;

class SlabShare {
 public:
  SlabShare(std::shared_ptr<const void> slab, MutableBytes bytes)
      : slab_(std::move(slab)), bytes_(bytes) {}
  SlabShare(const SlabShare&) = delete;
  SlabShare& operator=(const SlabShare&) = delete;
  ~SlabShare() { discard_pages(bytes_.data(), bytes_.size()); }

 private:
  std::shared_ptr<const void> slab_;
  MutableBytes bytes_;
};

}  // namespace

FreshBuffer BufferPool::allocate(std::size_t size) {
  if (!uses_slabs_ || size < SMALLEST_SHARE || size > LARGEST_SHARE) {
    RawArray<std::byte> own(size);
    const MutableBytes bytes = own.span();
    return {bytes, Buffer::adopt(std::move(own))};
  }
  const std::size_t share_size = ceil_div(size, SHARE_ALIGNMENT) * SHARE_ALIGNMENT;
  if (share_size > unused_.size()) {
    slab_ = std::make_shared<RawArray<std::byte>>(SLAB_BYTES);
    unused_ = slab_->span();
  }
  const MutableBytes bytes = unused_.first(size);
  unused_ = unused_.subspan(share_size);
  return {bytes, Buffer(std::make_shared<const SlabShare>(slab_, bytes), bytes)};
}

}  // namespace quarvel::arrow
