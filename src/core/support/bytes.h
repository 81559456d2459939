// Raw bytes, and numbers that lie unaligned among them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace quarvel::support {

static_assert(std::endian::native == std::endian::little,
              "cells and Arrow buffers are kept as the files store them");

using Bytes = std::span<const std::byte>;
using MutableBytes = std::span<std::byte>;

inline std::string_view as_text(Bytes bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline Bytes text_bytes(std::string_view text) { return std::as_bytes(std::span(text)); }

// memcpy, but defined for an empty span with a null pointer.
inline void copy_bytes(Bytes from, void* to) {
  if (!from.empty()) std::memcpy(to, from.data(), from.size());
}

// A T that may lie anywhere among bytes of any type. A loop that stores through one can still
// vectorise, where memcpy() of a floating T would make it an integer store that keeps it from doing
// so.
template <class T>
using Unaligned [[gnu::aligned(1), gnu::may_alias]] = T;

template <class T>
T load(const void* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <class T>
void store(void* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

template <class T>
constexpr T swap_bytes(T value) {
  if constexpr (sizeof(T) == 1) {
    return value;
  } else if constexpr (sizeof(T) == 2) {
    return std::bit_cast<T>(__builtin_bswap16(std::bit_cast<std::uint16_t>(value)));
  } else if constexpr (sizeof(T) == 4) {
    return std::bit_cast<T>(__builtin_bswap32(std::bit_cast<std::uint32_t>(value)));
  } else {
    return std::bit_cast<T>(__builtin_bswap64(std::bit_cast<std::uint64_t>(value)));
  }
}

}  // namespace quarvel::support
