// Which storages hold an R double, and the cell that it becomes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <type_traits>

#include "core/stata/coding.h"
#include "core/stata/ranges.h"
#include "core/support/bytes.h"

namespace quarvel::columns {

// A set of storages, one bit each.
using FitFlags = unsigned;

constexpr FitFlags fit_flag(stata::NumericKind kind) { return 1U << static_cast<unsigned>(kind); }

// Not a storage: that float may be offered for the value. It is not for a whole number that float
// could round, as it rounds 3000000001 to 3e9, although float holds it in its range.
inline constexpr FitFlags FLOAT_KEEPS_WHOLE = 1U << std::size(stata::NUMERIC_KINDS);

inline constexpr FitFlags FITS_EVERY_STORAGE = 2 * FLOAT_KEEPS_WHOLE - 1;

// Whether x is a fraction, or a whole number that float holds exactly whatever its neighbours.
constexpr bool float_keeps_whole(double x) {
  constexpr double EXACT_WHOLE_LIMIT = 0x1p24;  // float holds every whole number up to here
  constexpr double ALL_WHOLE = 0x1p53;          // and every double beyond here is whole
  if (x >= -EXACT_WHOLE_LIMIT && x <= EXACT_WHOLE_LIMIT) return true;
  if (!(x > -ALL_WHOLE && x < ALL_WHOLE)) return false;
  return static_cast<double>(static_cast<std::int64_t>(x)) != x;
}

// Double is always among them: the caller has set aside what no storage holds.
constexpr FitFlags storage_fit_flags(double x) {
  FitFlags flags = fit_flag(stata::NumericKind::Double);
  for (const stata::NumericKind kind : stata::NUMERIC_KINDS) {
    if (stata::is_representable_as(kind, x)) flags |= fit_flag(kind);
  }
  return float_keeps_whole(x) ? flags | FLOAT_KEEPS_WHOLE : flags;
}

// The narrowest of `flags` that is wider than `kind`. A long never widens to float, which rounds.
constexpr std::optional<stata::NumericKind> wider_storage(stata::NumericKind kind, FitFlags flags) {
  if (kind == stata::NumericKind::Long) flags &= ~fit_flag(stata::NumericKind::Float);
  for (const stata::NumericKind wider : stata::NUMERIC_KINDS) {
    if (wider > kind && (flags & fit_flag(wider)) != 0) return wider;
  }
  return std::nullopt;
}

// The storage that a refusal names for values that `kind` cannot hold: the narrowest wider one that
// holds them all, and float only where it keeps whole numbers whole. Nothing when none holds them.
constexpr std::optional<stata::NumericKind> storage_to_offer(stata::NumericKind kind,
                                                             FitFlags flags) {
  if ((flags & FLOAT_KEEPS_WHOLE) == 0) flags &= ~fit_flag(stata::NumericKind::Float);
  return wider_storage(kind, flags);
}

struct ClassifiedDouble {
  double value;                 // to store in a double column
  stata::CellMissingCode code;  // NOT_MISSING for a number
  bool invalid_tag;             // tagged outside `a` to `z`; the code is then `.`
};

// A number that no storage holds becomes `.`, and so does a NaN that is not NA.
constexpr ClassifiedDouble classify_double(double x) {
  if (stata::is_representable_as(stata::NumericKind::Double, x))
    return {x, stata::NOT_MISSING, false};
  if (!stata::is_r_na(x))
    return {stata::tagged_na_from_code(stata::SYSTEM_MISSING), stata::SYSTEM_MISSING, false};
  const stata::MissingCode code = stata::missing_code_of(x);
  return {x, stata::to_cell_missing_code(code), code == stata::CODE_OTHER_NAN};
}

// A number that a Stata double holds, or one of the 27 missing values.
constexpr bool double_is_storable(double x) {
  if (x == x) return stata::is_representable_as(stata::NumericKind::Double, x);
  return stata::missing_code_of(x) != stata::CODE_OTHER_NAN;
}

// The cell for x without a range check: truncated, or rounded to a float. Where an integer type
// has no such cell, as for NaN, it is `.`.
template <class Coding>
constexpr typename Coding::Cell unchecked_cell(double x) {
  using Cell = typename Coding::Cell;
  if constexpr (std::is_integral_v<Cell>) {
    using Limits = std::numeric_limits<Cell>;
    if (!(x > Limits::min() - 1.0 && x < Limits::max() + 1.0)) {
      return Coding::missing_cell(stata::SYSTEM_MISSING);
    }
  }
  return static_cast<Cell>(x);
}

template <class Cell>
void store_cell(void* cells, std::size_t row, Cell cell) {
  support::store(static_cast<std::byte*>(cells) + row * sizeof(Cell), cell);
}

}  // namespace quarvel::columns
