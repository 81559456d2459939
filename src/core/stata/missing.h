// Stata's missing values: as cells of each storage, and as R doubles.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <string>

namespace quarvel::stata {

// What a cell holds: 0 for `.`, 1 to 26 for `.a` to `.z`, or NOT_MISSING.
using CellMissingCode = std::uint8_t;

inline constexpr CellMissingCode SYSTEM_MISSING = 0;
inline constexpr CellMissingCode LAST_MISSING = 26;
inline constexpr CellMissingCode NOT_MISSING = 255;

// What an R value is, as the routines report it: one of these, or the letter of `.a` to `.z`.
using MissingCode = int;

inline constexpr MissingCode CODE_VALUE = -1;
inline constexpr MissingCode CODE_SYSTEM_MISSING = 0;
inline constexpr MissingCode CODE_OTHER_NAN = 256;

constexpr bool is_tag_letter(int letter) { return letter >= 'a' && letter <= 'z'; }

constexpr MissingCode to_missing_code(CellMissingCode code) {
  if (code == NOT_MISSING) return CODE_VALUE;
  return code == SYSTEM_MISSING ? CODE_SYSTEM_MISSING : 'a' - 1 + code;
}

// Any NaN without a letter becomes `.`.
constexpr CellMissingCode to_cell_missing_code(MissingCode code) {
  if (code == CODE_VALUE) return NOT_MISSING;
  return is_tag_letter(code) ? static_cast<CellMissingCode>(code - 'a' + 1) : SYSTEM_MISSING;
}

// "." or ".a" to ".z".
inline std::string missing_value_name(CellMissingCode code) {
  if (code == SYSTEM_MISSING) return ".";
  return {'.', static_cast<char>(to_missing_code(code))};
}

// R's NA is a NaN whose low word is 1954; a tagged one has its letter in the next byte. Both are
// signalling NaNs: copy them, but never compute with them.
inline constexpr std::uint64_t R_NA_BITS = 0x7FF0'0000'0000'07A2;

// `code` is 0 to 26.
constexpr std::uint64_t tagged_na_bits(CellMissingCode code) {
  const std::uint64_t letter = code == SYSTEM_MISSING ? 0 : 'a' - 1 + code;
  return R_NA_BITS | letter << 32;
}

constexpr double tagged_na_from_code(CellMissingCode code) {
  return std::bit_cast<double>(tagged_na_bits(code));
}

inline constexpr int R_NA_INTEGER = std::numeric_limits<int>::min();

// An element of a double, integer or logical vector, as R would convert it.
constexpr double as_r_double(double x) { return x; }
constexpr double as_r_double(int x) {
  return x == R_NA_INTEGER ? tagged_na_from_code(SYSTEM_MISSING) : x;
}

// R's NA with any letter byte. Arithmetic may have changed the sign and the quiet bit.
constexpr bool has_na_pattern(double x) {
  return (std::bit_cast<std::uint64_t>(x) & 0x7FF7'FF00'FFFF'FFFF) == R_NA_BITS;
}

// R's own test for NA, as opposed to NaN, which looks at the low word alone.
constexpr bool is_r_na(double x) {
  const auto low_word = static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(x));
  return x != x && low_word == static_cast<std::uint32_t>(R_NA_BITS);
}

// The letter byte, whatever it is; 0 for a plain NA and for everything that is not NA.
constexpr int tagged_na_letter(double x) {
  return has_na_pattern(x) ? static_cast<int>(std::bit_cast<std::uint64_t>(x) >> 32 & 0xFF) : 0;
}

constexpr bool is_tagged_na(double x) { return tagged_na_letter(x) != 0; }

constexpr int tagged_na_valid_letter(double x) {
  const int letter = tagged_na_letter(x);
  return is_tag_letter(letter) ? letter : 0;
}

// Infinities are values. A tag outside `a` to `z` is just another NaN.
constexpr MissingCode missing_code_of(double x) {
  if (x == x) return CODE_VALUE;
  if (const int letter = tagged_na_letter(x)) {
    return is_tag_letter(letter) ? letter : CODE_OTHER_NAN;
  }
  return is_r_na(x) ? CODE_SYSTEM_MISSING : CODE_OTHER_NAN;
}

}  // namespace quarvel::stata
