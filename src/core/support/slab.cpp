/*
 * Hands out blocks from one anonymous mapping by moving an offset forward, so room given back is
 * never handed out again. The Slab object lies at the start of its own mapping, and a header
 * before each block points back to it, which is how give_back() finds the slab from the block
 * alone. The mapping goes when the slab is closed and its last block is back, in whichever order
 * that happens.
 */
#include "core/support/slab.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>

#include "core/support/checked.h"
#include "core/support/memory.h"

namespace quarvel::support {
namespace {

std::atomic<std::size_t> all_held_bytes{0};

// Unsigned negation gives the distance to the next multiple, provided `unit` is a power of two:
// for 100 and 64 it is 28, which makes 128.
constexpr std::size_t round_up(std::size_t bytes, std::size_t unit) {
  return bytes + -bytes % unit;
}

// Sits just before each block.
struct alignas(Slab::BLOCK_ALIGNMENT) BlockHeader {
  Slab* slab;
  std::size_t bytes;
};
static_assert(sizeof(BlockHeader) == Slab::BLOCK_ALIGNMENT);
static_assert(sizeof(BlockHeader) + Slab::BLOCK_ALIGNMENT - 1 <= Slab::BLOCK_OVERHEAD);

BlockHeader& header_of(void* block) { return static_cast<BlockHeader*>(block)[-1]; }

// The pages that lie wholly inside [begin, end) go back to the system, and read as zeros if
// touched.
void release_pages(std::byte* begin, std::byte* end) noexcept {
  const std::size_t page = page_bytes();
  // Rounding inwards spares the neighbours that share the outer pages. With pages of 4096, [5000,
  // 13000) releases only [8192, 12288).
  auto* first =
      reinterpret_cast<std::byte*>(round_up(reinterpret_cast<std::uintptr_t>(begin), page));
  auto* last = reinterpret_cast<std::byte*>(reinterpret_cast<std::uintptr_t>(end) / page * page);
  if (first < last) madvise(first, static_cast<std::size_t>(last - first), MADV_DONTNEED);
}

// A mapping of at least `bytes` that starts on a huge page, or null.
std::byte* map_on_huge_pages(std::size_t& bytes) noexcept {
  bytes = round_up(bytes, fills_huge_pages(bytes) ? HUGE_PAGE_BYTES : page_bytes());
  // mmap promises only page alignment, so one huge page more is mapped and the surplus on both
  // sides is cut off.
  const std::size_t padded = bytes + HUGE_PAGE_BYTES;
  void* mapped = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto* start = static_cast<std::byte*>(mapped);
  const std::size_t lead = -reinterpret_cast<std::uintptr_t>(start) % HUGE_PAGE_BYTES;
  if (lead > 0) munmap(start, lead);
  if (padded - lead > bytes) munmap(start + lead + bytes, padded - lead - bytes);
  advise_huge_pages(start + lead, bytes);
  return start + lead;
}

}  // namespace

Slab::Handle Slab::create(std::size_t bytes) noexcept {
  constexpr std::size_t START = round_up(sizeof(Slab), BLOCK_ALIGNMENT);
  // Keeps the sums here and in map_on_huge_pages() from wrapping.
  if (bytes > PTRDIFF_MAX - START - 2 * HUGE_PAGE_BYTES) return nullptr;
  std::size_t mapped = START + bytes;
  std::byte* start = map_on_huge_pages(mapped);
  if (start == nullptr) return nullptr;
  return Handle(new (start) Slab(mapped, START));
}

void Slab::fault_in(std::size_t threads) noexcept {
  support::fault_in(reinterpret_cast<std::byte*>(this) + next_, mapped_ - next_, threads);
}

void* Slab::take(std::size_t bytes) noexcept {
  const std::size_t room = mapped_ - next_;
  // The room is rounded down, since rounding a huge `bytes` up could wrap. A room of 4096 takes at
  // most 4032.
  if (closed_ || room < sizeof(BlockHeader) ||
      bytes > (room - sizeof(BlockHeader)) / BLOCK_ALIGNMENT * BLOCK_ALIGNMENT) {
    return nullptr;
  }
  auto* header = new (reinterpret_cast<std::byte*>(this) + next_) BlockHeader{this, bytes};
  next_ += sizeof(BlockHeader) + round_up(bytes, BLOCK_ALIGNMENT);
  ++blocks_;
  all_held_bytes.fetch_add(bytes, std::memory_order_relaxed);
  return header + 1;
}

void Slab::give_back(void* block) noexcept {
  const BlockHeader header = header_of(block);
  all_held_bytes.fetch_sub(header.bytes, std::memory_order_relaxed);
  Slab& slab = *header.slab;
  --slab.blocks_;
  // Nothing may touch the slab or the block after this.
  if (slab.closed_ && slab.blocks_ == 0) return slab.unmap_if_unused();
  auto* begin = static_cast<std::byte*>(block);
  release_pages(begin, begin + header.bytes);
}

std::size_t Slab::held_bytes() noexcept { return all_held_bytes.load(std::memory_order_relaxed); }

void Slab::Close::operator()(Slab* slab) const noexcept { slab->close(); }

void Slab::close() noexcept {
  closed_ = true;
  auto* base = reinterpret_cast<std::byte*>(this);
  release_pages(base + next_, base + mapped_);
  unmap_if_unused();
}

void Slab::unmap_if_unused() noexcept {
  if (blocks_ > 0) return;
  // Read first, since the member lies inside the object that is about to end.
  const std::size_t mapped = mapped_;
  this->~Slab();
  munmap(this, mapped);
}

}  // namespace quarvel::support
