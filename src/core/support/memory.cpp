#include "core/support/memory.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

#include "core/support/bytes.h"
#include "core/support/checked.h"
#include "core/support/utf8.h"
#include "core/support/workers.h"

namespace quarvel::support {
namespace {

constexpr std::size_t MAX_COPIED_BYTES = 32 << 20;
// Each faulting task takes whole huge pages of its own.
constexpr std::size_t FAULT_PIECE_BYTES = 4 * HUGE_PAGE_BYTES;
constexpr std::size_t NONE_REFUSED = std::numeric_limits<std::size_t>::max();

std::atomic<std::size_t> least_refused_bytes{NONE_REFUSED};

bool is_refused(std::size_t bytes) {
  return bytes >= least_refused_bytes.load(std::memory_order_relaxed);
}

// Not data of each thread: a thread's first touch of that asks the C library for memory.
pthread_t relieved_thread{};
std::atomic<ShortageRelief> shortage_relief{nullptr};
std::atomic<std::uint64_t> relief_count{0};
// Read and written on the relieved thread alone.
bool relief_spent = false;

// What allocate() gives, or its second answer after the calling thread's relief where the first is
// null.
template <class Allocate>
void* with_relief(Allocate allocate) noexcept {
  void* block = allocate();
  if (block == nullptr && relieve_shortage()) block = allocate();
  return block;
}

void* try_allocate_block(std::size_t bytes) noexcept {
  const std::size_t size = bytes + (fills_huge_pages(bytes) ? -bytes % HUGE_PAGE_BYTES : 0);
  if (size < HUGE_PAGE_BYTES) return std::malloc(std::max<std::size_t>(size, 1));
  void* block = nullptr;
  if (posix_memalign(&block, HUGE_PAGE_BYTES, size) != 0) return nullptr;
  advise_huge_pages(block, size - size % HUGE_PAGE_BYTES);
  return block;
}

}  // namespace

void relieve_shortages_with(ShortageRelief relief) noexcept {
  relieved_thread = pthread_self();
  shortage_relief.store(relief, std::memory_order_release);
}

bool relieve_shortage() noexcept {
  const ShortageRelief relief = shortage_relief.load(std::memory_order_acquire);
  if (relief == nullptr || pthread_equal(pthread_self(), relieved_thread) == 0 || relief_spent)
    return false;
  relief_count.fetch_add(1, std::memory_order_relaxed);
  relief();
  return true;
}

std::uint64_t reliefs_run() noexcept { return relief_count.load(std::memory_order_relaxed); }

ReliefSpent::ReliefSpent() noexcept : was_spent_(std::exchange(relief_spent, true)) {}

ReliefSpent::~ReliefSpent() { relief_spent = was_spent_; }

OutOfMemory::OutOfMemory(std::size_t bytes, std::string_view what)
    : size_(say_shortage(words_, bytes, what)), bytes_(bytes) {}

OutOfMemory::OutOfMemory(std::string_view what) : size_(say_shortage(words_, std::nullopt, what)) {}

OutOfMemory::OutOfMemory(std::size_t bytes, std::string_view what, std::string_view name)
    : size_(say_shortage(words_, bytes, what, name)), bytes_(bytes) {}

// The words are formatted by snprintf: the formatting library's bounded form needs an instance of
// its own that its shared library does not export to every compiler.
std::size_t say_shortage(ShortageWords& room, std::optional<std::size_t> bytes,
                         std::string_view what, std::string_view name) noexcept {
  const int what_size = static_cast<int>(std::min(what.size(), room.size()));
  const int name_size = static_cast<int>(std::min(name.size(), room.size()));
  const char* space = name.empty() ? "" : " ";
  const char* name_text = name.empty() ? "" : name.data();
  const int written =
      bytes ? std::snprintf(room.data(), room.size(), "could not allocate %zu bytes for %.*s%s%.*s",
                            *bytes, what_size, what.data(), space, name_size, name_text)
            : std::snprintf(room.data(), room.size(), "could not allocate memory for %.*s%s%.*s",
                            what_size, what.data(), space, name_size, name_text);
  const auto whole = static_cast<std::size_t>(std::max(written, 0));
  // Where the words were cut, the last character kept may have lost its end.
  const std::size_t size =
      whole < room.size()
          ? whole
          : cut_at_character({room.data(), room.size() - 1}, room.size() - 2).size();
  room[size] = '\0';
  return size;
}

RefusedBlocks::RefusedBlocks(std::size_t bytes) { least_refused_bytes.store(bytes); }

RefusedBlocks::~RefusedBlocks() { least_refused_bytes.store(NONE_REFUSED); }

std::size_t page_bytes() noexcept {
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

void advise_huge_pages([[maybe_unused]] void* block, [[maybe_unused]] std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  if (bytes < HUGE_PAGE_BYTES) return;
  const std::size_t page = page_bytes();
  const std::size_t lead = reinterpret_cast<std::uintptr_t>(block) % page;
  // Only advice: a kernel that refuses it still serves ordinary pages.
  madvise(static_cast<std::byte*>(block) - lead, lead + bytes, MADV_HUGEPAGE);
#endif
}

// A byte written into each page of room that nothing uses yet changes nothing but where the pages
// lie.
void fault_in(void* block, std::size_t bytes, std::size_t threads) {
  auto* start = static_cast<std::byte*>(block);
  const auto fault_piece = [&](Task task) {
    const std::size_t end = std::min(bytes, (task.index + 1) * FAULT_PIECE_BYTES);
    for (std::size_t at = task.index * FAULT_PIECE_BYTES; at < end; at += page_bytes()) {
      *static_cast<volatile std::byte*>(start + at) = std::byte{0};
    }
  };
  run_tasks(ceil_div(bytes, FAULT_PIECE_BYTES), threads, fault_piece);
}

void* allocate_block(std::size_t count, std::size_t item_bytes) noexcept {
  const auto bytes = checked_mul(count, item_bytes);
  if (!bytes || *bytes > PTRDIFF_MAX || is_refused(*bytes)) return nullptr;
  return with_relief([&] { return try_allocate_block(*bytes); });
}

void* resize_block(void* block, std::size_t used, std::size_t& bytes) noexcept {
  if (is_refused(bytes)) return nullptr;
  if (bytes == used || bytes < HUGE_PAGE_BYTES / 2 || bytes > MAX_COPIED_BYTES) {
    void* moved = with_relief([&] { return std::realloc(block, bytes); });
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
