// Arithmetic on sizes and offsets that come from outside. Each function gives nothing when the
// exact result does not fit its type.
#pragma once

#include <concepts>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

namespace quarvel::support {

template <std::integral T>
constexpr std::optional<T> checked_add(T a, std::type_identity_t<T> b) {
  T sum{};
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

template <std::integral T>
constexpr std::optional<T> checked_mul(T a, std::type_identity_t<T> b) {
  T product{};
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

template <std::integral To, std::integral From>
constexpr std::optional<To> checked_cast(From value) {
  if (!std::in_range<To>(value)) return std::nullopt;
  return static_cast<To>(value);
}

// Nothing for a fraction or a NaN either.
template <std::integral To>
constexpr std::optional<To> exact_cast(double value) {
  // Unlike the largest integer itself, the one after it is exact as a double.
  constexpr double END = 2.0 * static_cast<double>((std::numeric_limits<To>::max() >> 1) + 1);
  if (!(value >= static_cast<double>(std::numeric_limits<To>::min()) && value < END)) {
    return std::nullopt;
  }
  const auto whole = static_cast<To>(value);
  if (static_cast<double>(whole) != value) return std::nullopt;
  return whole;
}

// For counts that are not negative.
template <std::integral T>
constexpr T ceil_div(T count, std::type_identity_t<T> unit) {
  return count / unit + (count % unit != 0);
}

}  // namespace quarvel::support
