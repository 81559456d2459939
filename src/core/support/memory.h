// Large blocks of memory. Page faults on fresh memory cost more than decoding into it, so nothing
// here touches a block: whoever fills it does, on as many threads as it likes.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

namespace quarvel {

// Asks for huge pages behind a block that is about to be filled. Small blocks are left alone.
void advise_huge_pages(void* block, std::size_t bytes) noexcept;

// An owned array whose elements start uninitialised.
template <class T>
class RawArray {
  static_assert(std::is_trivial_v<T>);

 public:
  RawArray() = default;
  explicit RawArray(std::size_t size) : items_(new T[size]), size_(size) {
    advise_huge_pages(items_.get(), size * sizeof(T));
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
  std::unique_ptr<T[]> items_;
  std::size_t size_ = 0;
};

}  // namespace quarvel
