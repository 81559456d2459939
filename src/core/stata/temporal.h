// Stata counts days and milliseconds from 1960; R counts days and seconds from 1970.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quarvel::stata {

// The numbers are the codes that R code and serialised columns use.
enum class TemporalKind : std::uint8_t { None, Date, Datetime };

inline constexpr double EPOCH_SHIFT_DAYS = 3653;
inline constexpr double EPOCH_SHIFT_SECONDS = 315'619'200;
inline constexpr double MILLISECONDS_PER_SECOND = 1000;

constexpr std::optional<TemporalKind> temporal_kind_from_code(int code) {
  if (code < 0 || code > static_cast<int>(TemporalKind::Datetime)) return std::nullopt;
  return static_cast<TemporalKind>(code);
}

// By prefix alone, so a left-aligned `%-td` is not temporal.
constexpr TemporalKind temporal_kind_of_format(std::string_view format) {
  if (format.starts_with("%tc") || format.starts_with("%tC")) return TemporalKind::Datetime;
  if (format.starts_with("%td") || format.starts_with("%d")) return TemporalKind::Date;
  return TemporalKind::None;
}

// Both shifts are for values only: they would quieten a tagged NA.
constexpr double stata_to_r_time(double x, TemporalKind temporal) {
  switch (temporal) {
    case TemporalKind::Date: return x - EPOCH_SHIFT_DAYS;
    case TemporalKind::Datetime: return x / MILLISECONDS_PER_SECOND - EPOCH_SHIFT_SECONDS;
    default: return x;
  }
}

constexpr double r_to_stata_time(double x, TemporalKind temporal) {
  switch (temporal) {
    case TemporalKind::Date: return x + EPOCH_SHIFT_DAYS;
    case TemporalKind::Datetime: return (x + EPOCH_SHIFT_SECONDS) * MILLISECONDS_PER_SECOND;
    default: return x;
  }
}

// The number that a cell would hold for x. A whole number of milliseconds is seldom exact in
// seconds, so the product is taken for the whole number beside it if that reads back as the same
// time.
inline double to_stata_units(double x, TemporalKind temporal) {
  const double units = r_to_stata_time(x, temporal);
  if (temporal != TemporalKind::Datetime) return units;
  const double whole = std::round(units);
  return stata_to_r_time(whole, temporal) == x ? whole : units;
}

}  // namespace quarvel::stata
