// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <utility>

#include "core/support/bytes.h"

namespace quarvel::arrow {

// Bytes that never change. Copies and slices share them, from any thread.
class Buffer {
 public:
  Buffer() = default;
  // `bytes` stay valid for as long as `owner` lives.
  Buffer(std::shared_ptr<const void> owner, support::Bytes bytes)
      : owner_(std::move(owner)), allocation_(bytes), bytes_(bytes) {}

  // Takes over a RawArray, a std::vector or a std::string.
  template <class Container>
  static Buffer adopt(Container items) {
    const auto owner = std::make_shared<const Container>(std::move(items));
    return {owner, std::as_bytes(std::span(owner->data(), owner->size()))};
  }

  // The caller keeps `items` alive and unchanged for as long as any copy or slice is in use.
  template <class T>
  static Buffer borrow(std::span<T> items) {
    return {nullptr, std::as_bytes(items)};
  }

  support::Bytes bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

  // Every buffer is aligned for the values that it holds.
  template <class T>
  std::span<const T> as() const {
    return {reinterpret_cast<const T*>(bytes_.data()), bytes_.size() / sizeof(T)};
  }

  Buffer slice(std::size_t offset, std::size_t size) const {
    Buffer part = *this;
    part.bytes_ = bytes_.subspan(offset, size);
    return part;
  }

  // Null for borrowed bytes.
  const std::shared_ptr<const void>& owner() const { return owner_; }
  // The bytes as they were before any slicing, all of which this buffer keeps alive.
  support::Bytes allocation() const { return allocation_; }

 private:
  std::shared_ptr<const void> owner_;
  support::Bytes allocation_;
  support::Bytes bytes_;
};

}  // namespace quarvel::arrow
