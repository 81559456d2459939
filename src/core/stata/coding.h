// How the cells of each storage and release spell their missing values, as types: a kernel is a
// template over a coding, and visit_coding() picks the instance once, outside its loop.
//
// Every coding has
//   Cell                 the C++ type of one cell
//   KIND, LEGACY         its storage, and whether `.` is its only missing value
//   is_missing(cell)     whether the cell is one of Stata's missing values, without a branch
//   missing_code(cell)   which one, or NOT_MISSING
//   missing_cell(code)   the cell for a code of 0 to 26; a legacy coding gives `.` for all
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "core/stata/missing.h"
#include "core/stata/release.h"
#include "core/stata/storage.h"
#include "core/stata/temporal.h"

namespace quarvel::stata {

// The missing values are the largest integers of the type.
template <class CellType, NumericKind Kind, bool Legacy>
struct IntegerCoding {
  using Cell = CellType;
  static constexpr NumericKind KIND = Kind;
  static constexpr bool LEGACY = Legacy;
  static constexpr Cell FIRST_MISSING =
      std::numeric_limits<Cell>::max() - (Legacy ? 0 : LAST_MISSING);

  static constexpr bool is_missing(Cell cell) { return cell >= FIRST_MISSING; }
  static constexpr CellMissingCode missing_code(Cell cell) {
    return is_missing(cell) ? static_cast<CellMissingCode>(cell - FIRST_MISSING) : NOT_MISSING;
  }
  static constexpr Cell missing_cell(CellMissingCode code) {
    return static_cast<Cell>(FIRST_MISSING + (Legacy ? 0 : code));
  }
};

// The missing values start at the largest power of two. A modern release has exactly 27 evenly
// spaced bit patterns and everything between them is a value; a legacy one reads all as `.`.
template <class CellType, NumericKind Kind, bool Legacy>
struct FloatingCoding {
  using Cell = CellType;
  using Bits = std::conditional_t<sizeof(Cell) == 4, std::uint32_t, std::uint64_t>;
  static constexpr NumericKind KIND = Kind;
  static constexpr bool LEGACY = Legacy;
  static constexpr auto FIRST_MISSING_BITS =
      static_cast<Bits>(sizeof(Cell) == 4 ? 0x7F00'0000 : 0x7FE0'0000'0000'0000);
  static constexpr int CODE_SHIFT = sizeof(Cell) == 4 ? 11 : 40;

  static constexpr bool is_missing(Cell cell) {
    if constexpr (Legacy) {
      using Signed = std::make_signed_t<Bits>;
      return std::bit_cast<Signed>(cell) >= static_cast<Signed>(FIRST_MISSING_BITS);
    } else {
      return steps_above_first(cell) <= LAST_MISSING;
    }
  }
  static constexpr CellMissingCode missing_code(Cell cell) {
    if (!is_missing(cell)) return NOT_MISSING;
    return Legacy ? SYSTEM_MISSING : static_cast<CellMissingCode>(steps_above_first(cell));
  }
  static constexpr Cell missing_cell(CellMissingCode code) {
    return std::bit_cast<Cell>(FIRST_MISSING_BITS + (Legacy ? 0 : Bits{code} << CODE_SHIFT));
  }

 private:
  // The rotation turns any remainder into high bits, so one comparison tests range and spacing.
  static constexpr Bits steps_above_first(Cell cell) {
    return std::rotr(static_cast<Bits>(std::bit_cast<Bits>(cell) - FIRST_MISSING_BITS), CODE_SHIFT);
  }
};

template <bool Legacy = false>
using ByteCoding = IntegerCoding<std::int8_t, NumericKind::Byte, Legacy>;
template <bool Legacy = false>
using IntCoding = IntegerCoding<std::int16_t, NumericKind::Int, Legacy>;
template <bool Legacy = false>
using LongCoding = IntegerCoding<std::int32_t, NumericKind::Long, Legacy>;
template <bool Legacy = false>
using FloatCoding = FloatingCoding<float, NumericKind::Float, Legacy>;
template <bool Legacy = false>
using DoubleCoding = FloatingCoding<double, NumericKind::Double, Legacy>;

// Release 105 also spells `.` as 2^333.
struct Release105DoubleCoding : DoubleCoding<true> {
  static constexpr bool is_missing(double cell) {
    return DoubleCoding<true>::is_missing(cell) || cell == 0x1p333;
  }
  static constexpr CellMissingCode missing_code(double cell) {
    return is_missing(cell) ? SYSTEM_MISSING : NOT_MISSING;
  }
};

// Whether R's is.na() holds for the decoded cell: a missing value, or a NaN that the file holds.
template <class Coding>
constexpr bool reads_as_na(typename Coding::Cell cell) {
  if constexpr (std::is_floating_point_v<typename Coding::Cell>) {
    return static_cast<bool>(static_cast<int>(Coding::is_missing(cell)) | __builtin_isnan(cell));
  } else {
    return Coding::is_missing(cell);
  }
}

// The cell as R sees it.
template <class Coding>
constexpr double decode_cell(typename Coding::Cell cell, TemporalKind temporal) {
  if (Coding::is_missing(cell)) return tagged_na_from_code(Coding::missing_code(cell));
  return stata_to_r_time(static_cast<double>(cell), temporal);
}

// Calls visitor(Coding{}) for a kind other than Double, in a coding known at compile time.
template <bool Legacy = false, class Visitor>
constexpr decltype(auto) visit_compact_coding(NumericKind kind, Visitor&& visitor) {
  switch (kind) {
    case NumericKind::Byte: return visitor(ByteCoding<Legacy>{});
    case NumericKind::Int: return visitor(IntCoding<Legacy>{});
    case NumericKind::Long: return visitor(LongCoding<Legacy>{});
    default: return visitor(FloatCoding<Legacy>{});
  }
}

// The same in the coding of a release.
template <class Visitor>
constexpr decltype(auto) visit_compact_coding(NumericKind kind, int release, Visitor&& visitor) {
  if (has_legacy_missing(release)) return visit_compact_coding<true>(kind, visitor);
  return visit_compact_coding<false>(kind, visitor);
}

// The same for any kind.
template <class Visitor>
constexpr decltype(auto) visit_coding(NumericKind kind, int release, Visitor&& visitor) {
  if (is_compact(kind)) return visit_compact_coding(kind, release, visitor);
  if (release == 105) return visitor(Release105DoubleCoding{});
  if (has_legacy_missing(release)) return visitor(DoubleCoding<true>{});
  return visitor(DoubleCoding<false>{});
}

}  // namespace quarvel::stata
