// The values that each storage can hold. Whatever lies above a range is that storage's missing
// values, so it is refused like any other number that does not fit.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>

#include "core/stata/storage.h"

namespace quarvel::stata {

struct StataStorageRange {
  double min;
  double max;
  bool whole_only;
};

constexpr StataStorageRange storage_range(NumericKind kind) {
  constexpr StataStorageRange RANGES[] = {
      {-127, 100, true},
      {-32'767, 32'740, true},
      {-2'147'483'647, 2'147'483'620, true},
      {-1.7014117331926443e38, 1.7014117331926443e38, false},
      {-8.988465674311579e307, 8.988465674311579e307, false},
  };
  return RANGES[static_cast<std::size_t>(kind)];
}

// False for NaN and the infinities. A float holds any number in its range, rounded.
constexpr bool is_representable_as(NumericKind kind, double x) {
  const StataStorageRange range = storage_range(kind);
  if (!(x >= range.min && x <= range.max)) return false;
  return !range.whole_only || static_cast<double>(static_cast<std::int32_t>(x)) == x;
}

// A legacy release spells only `.`, as the largest integer of an integer storage's cells, so the
// whole numbers between the storage's range and it are values too, which only legacy cells hold:
// the legacy tail. Float and double have none, since their legacy missing values begin where the
// modern ones do.
constexpr std::optional<StataStorageRange> legacy_tail_range(NumericKind kind) {
  const StataStorageRange range = storage_range(kind);
  if (!range.whole_only) return std::nullopt;
  const auto legacy_missing = (std::uint64_t{1} << (8 * storage_cell_width(kind) - 1)) - 1;
  return StataStorageRange{range.max + 1, static_cast<double>(legacy_missing - 1), true};
}

// Whether x is a whole number of the storage's legacy tail.
constexpr bool is_legacy_tail_value(NumericKind kind, double x) {
  const std::optional<StataStorageRange> tail = legacy_tail_range(kind);
  return tail && x >= tail->min && x <= tail->max &&
         static_cast<double>(static_cast<std::int64_t>(x)) == x;
}

// The values that a legacy release's cells of the storage hold: its range and its legacy tail.
constexpr StataStorageRange legacy_storage_range(NumericKind kind) {
  const StataStorageRange range = storage_range(kind);
  const std::optional<StataStorageRange> tail = legacy_tail_range(kind);
  return tail ? StataStorageRange{range.min, tail->max, true} : range;
}

// is_representable_as(Double, x) for a run of numbers at once.
inline bool all_in_double_range(std::span<const double> numbers) {
  constexpr double LARGEST = storage_range(NumericKind::Double).max;
  double outside = 0;  // a select between doubles, which vectorises where a count would not
  for (const double x : numbers) outside = std::fabs(x) <= LARGEST ? outside : 1;
  return outside == 0;
}

// The storage to suggest for a value that a narrower one refused. Never float, which would round.
// Nothing for NaN, the infinities and numbers beyond double's range, which no storage holds.
constexpr std::optional<NumericKind> storage_that_holds(double x) {
  for (const NumericKind kind : {NumericKind::Byte, NumericKind::Int, NumericKind::Long}) {
    if (is_representable_as(kind, x)) return kind;
  }
  if (is_representable_as(NumericKind::Double, x)) return NumericKind::Double;
  return std::nullopt;
}

}  // namespace quarvel::stata
