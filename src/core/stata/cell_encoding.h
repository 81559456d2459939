// From R's numbers to the cells of a storage, a block at a time. One test of each number sends all
// that is not a value in range aside, so that the loop over a block vectorises; only a block that
// set some aside is looked at again, for its missing values.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

#include "core/stata/coding.h"
#include "core/stata/missing.h"
#include "core/stata/ranges.h"
#include "core/stata/temporal.h"

namespace quarvel::stata {

struct EncodedCells {
  std::size_t missing = 0;  // missing values, written as their cells
  // Numbers out of range, and NaN that the coding has no cell for: each is written as `.`.
  std::size_t misfits = 0;
};

// Units for numbers that are in the storage's units already.
struct SameUnits {
  constexpr double operator()(double x) const { return x; }
};

// Calls visitor(units), with units() taking an R number to the storage's units for that kind.
template <class Visitor>
decltype(auto) visit_stata_units(TemporalKind temporal, Visitor&& visitor) {
  switch (temporal) {
    case TemporalKind::Date: return visitor([](double x) { return x + EPOCH_SHIFT_DAYS; });
    case TemporalKind::Datetime:
      return visitor([](double x) { return to_stata_units(x, TemporalKind::Datetime); });
    default: return visitor(SameUnits{});
  }
}

namespace detail {

// Whether x is a value of the range: false for NaN. Every test is made whatever the others find,
// and none waits on a conversion, since a comparison that may trap could not be made conditional
// and would keep the loop from being vectorised.
template <StataStorageRange RANGE>
constexpr bool holds_value(double x) {
  const bool in_range = (x >= RANGE.min) & (x <= RANGE.max);
  if constexpr (!RANGE.whole_only) return in_range;
  // Adding this rounds away the fraction of any number that a range holds.
  constexpr double ROUNDING = 0x1.8p52;
  return in_range & ((x + ROUNDING) - ROUNDING == x);
}

// The cell of x if it holds, and otherwise that of 0, so that no conversion is undefined. Made
// whether or not it is wanted, as a conversion that may trap could not be made conditional either.
template <class Cell>
Cell cell_or_zero(double x, bool holds) {
  if constexpr (std::is_same_v<Cell, double>) return x;  // which needs no conversion
  const double value = holds ? x : 0;
  // Through int32, which a vector unit converts to from double; every range fits it.
  if constexpr (std::is_integral_v<Cell>) {
    return static_cast<Cell>(static_cast<std::int32_t>(value));
  } else {
    return static_cast<Cell>(value);
  }
}

// A loop of its own, since one that also converted from double would mix widths in its reduction,
// which does not vectorise. The flag is of the cells' own type, and a floating cell is never NaN.
template <class Cell>
bool any_cell_is(std::span<const Cell> cells, Cell wanted) {
  Cell found = 0;
  for (const Cell cell : cells) found = cell == wanted ? Cell{1} : found;
  return found != 0;
}

// Compared as bits, which for a floating cell takes fewer instructions than as a number.
template <class Cell>
bool is_cell(Cell cell, Cell wanted) {
  using Bits = std::conditional_t<sizeof(Cell) == 8, std::uint64_t,
                                  std::conditional_t<sizeof(Cell) == 4, std::uint32_t, Cell>>;
  if constexpr (std::is_floating_point_v<Cell>) {
    return std::bit_cast<Bits>(cell) == std::bit_cast<Bits>(wanted);
  } else {
    return cell == wanted;
  }
}

}  // namespace detail

// Writes the cell of numbers[i] to cells[i]: units(number) if the range holds it, and otherwise the
// missing value that the number is, or `.`. A legacy coding has no cell for `.a` to `.z`.
// `RANGE` is the storage's unless a caller knows of more values that its coding spells.
template <class Coding, StataStorageRange RANGE = storage_range(Coding::KIND), class Number,
          std::size_t EXTENT, class Units>
EncodedCells encode_cells(std::span<Number, EXTENT> numbers, typename Coding::Cell* cells,
                          Units units) {
  using Cell = typename Coding::Cell;
  constexpr Cell SYSTEM = Coding::missing_cell(SYSTEM_MISSING);
  // A floating cell is near enough the width of the tests for the loop to note what it set aside
  // and still vectorise; an integer cell's loop would not, so its cells are looked through after.
  constexpr bool NOTED_IN_LOOP = std::is_floating_point_v<Cell>;
  double aside = 0;  // a select between doubles, as wide as the tests that make it
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const double value = units(as_r_double(numbers[i]));
    const bool holds = detail::holds_value<RANGE>(value);
    const Cell cell = detail::cell_or_zero<Cell>(value, holds);
    cells[i] = holds ? cell : SYSTEM;
    if constexpr (NOTED_IN_LOOP) aside = holds ? aside : 1;
  }
  if constexpr (!NOTED_IN_LOOP) {
    aside = detail::any_cell_is(std::span<const Cell>(cells, numbers.size()), SYSTEM);
  }
  EncodedCells found;
  if (aside == 0) return found;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (!detail::is_cell(cells[i], SYSTEM)) continue;
    const MissingCode code = missing_code_of(as_r_double(numbers[i]));
    const bool has_cell = code == CODE_SYSTEM_MISSING || (!Coding::LEGACY && is_tag_letter(code));
    if (has_cell) cells[i] = Coding::missing_cell(to_cell_missing_code(code));
    found.missing += has_cell;
    found.misfits += !has_cell;
  }
  return found;
}

// The cell of one number, or nothing if the coding has none for it.
template <class Coding, class Units>
std::optional<typename Coding::Cell> encode_cell(double x, Units units) {
  typename Coding::Cell cell;
  if (encode_cells<Coding>(std::span(&x, 1), &cell, units).misfits != 0) return std::nullopt;
  return cell;
}

}  // namespace quarvel::stata
