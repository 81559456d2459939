// Large blocks of memory. Page faults on fresh memory cost more than decoding into it, so nothing
// here touches a block unasked: whoever fills it does, on as many threads as it likes, or has
// fault_in() do it first on many threads when one thread will fill it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/support/error.h"

namespace quarvel::support {

inline constexpr std::size_t SHORTAGE_WORDS_BYTES = 256;
using ShortageWords = std::array<char, SHORTAGE_WORDS_BYTES>;

// Writes the words of a shortage into `room`, ended by a NUL and cut at a whole character where
// they are too long, without asking for memory, and gives their length: for `bytes`, where the size
// is known, of `what`, or of `what` of the thing that `name` names.
std::size_t say_shortage(ShortageWords& room, std::optional<std::size_t> bytes,
                         std::string_view what, std::string_view name = {}) noexcept;

// Memory ran out. Every road, on whichever thread it met it, says so in these words, so that no
// shortage reads as a fault of the data.
// Its words are kept inside it, since no memory may be left for them: the exception itself comes
// from the runtime's own reserve when the heap has none.
class OutOfMemory : public EngineError {
 public:
  OutOfMemory(std::size_t bytes, std::string_view what);
  // Where the library that asked does not say how much.
  explicit OutOfMemory(std::string_view what);
  // For `what` of the thing that `name` names, joined without asking for memory.
  OutOfMemory(std::size_t bytes, std::string_view what, std::string_view name);

  std::string_view message() const noexcept override { return {words_.data(), size_}; }
  const char* what() const noexcept override { return words_.data(); }
  // How many bytes were asked for, where that is known.
  std::optional<std::size_t> bytes() const noexcept { return bytes_; }

 private:
  ShortageWords words_{};
  std::size_t size_ = 0;
  std::optional<std::size_t> bytes_;
};

// What one thread does to give memory back before a refused allocation is tried once more, as a
// collector of garbage does: a block refused on that thread is asked for again after it. It runs on
// that thread alone, asks for no memory and throws nothing.
using ShortageRelief = void (*)() noexcept;

// Makes `relief` the calling thread's, for the life of the process. Only that thread runs it.
void relieve_shortages_with(ShortageRelief relief) noexcept;

// Runs the calling thread's relief, and tells whether it has one, so that an allocation is worth
// trying again.
bool relieve_shortage() noexcept;

// How many reliefs have run, so that an allocation whose own calls ran one runs no other.
std::uint64_t reliefs_run() noexcept;

// While one lives on the thread that has a relief, made once that has run, the thread runs it no
// more: the allocation tried again after it, and whatever that allocates, is not relieved twice.
class ReliefSpent {
 public:
  ReliefSpent() noexcept;
  ReliefSpent(const ReliefSpent&) = delete;
  ReliefSpent& operator=(const ReliefSpent&) = delete;
  ~ReliefSpent();

 private:
  bool was_spent_;
};

// Returns allocate(), which asks for about that many bytes for `what`, and says so when there are
// none, even after the calling thread's relief.
template <class Allocate>
auto allocating(std::size_t bytes, std::string_view what, Allocate allocate) {
  const std::uint64_t reliefs = reliefs_run();
  try {
    return allocate();
  } catch (const std::bad_alloc&) {
  }
  if (reliefs_run() == reliefs && relieve_shortage()) {
    const ReliefSpent spent;
    try {
      return allocate();
    } catch (const std::bad_alloc&) {
    }
  }
  throw OutOfMemory(bytes, what);
}

// As allocating() for `what` of the thing that `name` names, such as "the strL pointers of
// variable" and "\"notes\"".
template <class Allocate>
auto allocating(std::size_t bytes, std::string_view what, std::string_view name,
                Allocate allocate) {
  try {
    return allocate();
  } catch (const std::bad_alloc&) {
    throw OutOfMemory(bytes, what, name);
  }
}

inline constexpr std::size_t HUGE_PAGE_BYTES = 2 << 20;

// The system's own page size.
std::size_t page_bytes() noexcept;

// Whether a block of this size leaves so little of its last huge page unused that it gets all of
// it.
constexpr bool fills_huge_pages(std::size_t bytes) {
  constexpr std::size_t MAX_WASTE_DIVISOR = 8;
  return -bytes % HUGE_PAGE_BYTES <= bytes / MAX_WASTE_DIVISOR;
}

// Asks for huge pages behind a block that is about to be filled. Small blocks are left alone.
void advise_huge_pages(void* block, std::size_t bytes) noexcept;

// Faults in the pages of room that nothing uses yet on `threads` threads, for a block that one
// thread will fill. Where threads cannot be had, fewer do it.
void fault_in(void* block, std::size_t bytes, std::size_t threads);

struct FreeBlock {
  void operator()(void* block) const noexcept { std::free(block); }
};

// Room for `count` items, or null, even after the calling thread's relief. A large block starts on
// a huge page, and is advised to use them.
void* allocate_block(std::size_t count, std::size_t item_bytes) noexcept;

// While one lives, allocate_block() and resize_block() refuse every block of at least `bytes`, on
// every thread, as when memory has run out: tests see through it what each road says then.
class RefusedBlocks {
 public:
  explicit RefusedBlocks(std::size_t bytes);
  RefusedBlocks(const RefusedBlocks&) = delete;
  RefusedBlocks& operator=(const RefusedBlocks&) = delete;
  ~RefusedBlocks();
};

// As realloc, for a block of which `used` bytes matter, after the calling thread's relief where
// there is no room. It may raise `bytes` to give more room.
void* resize_block(void* block, std::size_t used, std::size_t& bytes) noexcept;

// An owned array whose elements start uninitialised. Where there is no room for one, it throws
// std::bad_alloc, for its user to say what it was for with allocating().
template <class T>
class RawArray {
  static_assert(std::is_trivial_v<T>);

 public:
  RawArray() = default;
  explicit RawArray(std::size_t size)
      : items_(static_cast<T*>(allocate_block(size, sizeof(T)))), size_(size) {
    if (!items_) throw std::bad_alloc();
  }
  RawArray(RawArray&& other) noexcept { *this = std::move(other); }
  RawArray& operator=(RawArray&& other) noexcept {
    items_ = std::move(other.items_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  T* data() { return items_.get(); }
  const T* data() const { return items_.get(); }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t index) { return items_[index]; }
  const T& operator[](std::size_t index) const { return items_[index]; }
  std::span<T> span() { return {data(), size_}; }
  std::span<const T> span() const { return {data(), size_}; }

  // Room for `count` elements in a reused buffer. Growing discards the contents.
  std::span<T> scratch(std::size_t count) {
    if (count > size_) *this = RawArray(count);
    return {data(), count};
  }

 private:
  std::unique_ptr<T[], FreeBlock> items_;
  std::size_t size_ = 0;
};

// Room for `count` elements for `what`, uninitialised.
template <class T>
RawArray<T> allocate_array(std::size_t count, std::string_view what) {
  return allocating(count * sizeof(T), what, [&] { return RawArray<T>(count); });
}

// `count` value-initialised elements for `what`.
template <class T>
std::vector<T> allocate_vector(std::size_t count, std::string_view what) {
  return allocating(count * sizeof(T), what, [&] { return std::vector<T>(count); });
}

// An array that grows at its end. Unlike std::vector it gets huge pages as soon as it can use them,
// and moves a very large block by remapping its pages instead of copying it into fresh ones.
template <class T>
class GrowingArray {
  static_assert(std::is_trivial_v<T>);

 public:
  GrowingArray() = default;
  GrowingArray(GrowingArray&& other) noexcept
      : items_(std::exchange(other.items_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  GrowingArray& operator=(GrowingArray&& other) noexcept {
    std::swap(items_, other.items_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~GrowingArray() { std::free(items_); }

  const T* data() const { return items_; }
  std::size_t size() const { return size_; }
  const T& operator[](std::size_t index) const { return items_[index]; }

  // False, with nothing changed, when there is no memory for them. Their bytes and those already
  // held are then at least what was asked for.
  [[nodiscard]] bool append(std::span<const T> items) {
    const std::size_t size = size_ + items.size();
    if (size > capacity_ && !reallocate(std::max(size, 2 * capacity_))) return false;
    std::ranges::copy(items, items_ + size_);
    size_ = size;
    return true;
  }

  // Room for `capacity` items in all, so that growing to them moves nothing, faulted in on
  // `threads` threads. A hint: false, with nothing changed, when there is no memory for it; what
  // else goes wrong while the pages are faulted in is thrown.
  bool reserve(std::size_t capacity, std::size_t threads) {
    if (capacity > capacity_ && !reallocate(capacity)) return false;
    if (capacity > size_) fault_in(items_ + size_, (capacity - size_) * sizeof(T), threads);
    return true;
  }

  // Drops the items from `size` on, keeping the room.
  void truncate(std::size_t size) noexcept { size_ = std::min(size_, size); }

  void shrink_to_fit() {
    if (size_ > 0) reallocate(size_);
  }

 private:
  bool reallocate(std::size_t capacity) {
    std::size_t bytes = capacity * sizeof(T);
    void* moved = resize_block(items_, size_ * sizeof(T), bytes);
    if (moved == nullptr) return false;
    items_ = static_cast<T*>(moved);
    capacity_ = bytes / sizeof(T);
    return true;
  }

  T* items_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace quarvel::support
