#pragma once

#include <cstdint>

namespace quarvel::stata {

// The format number of a .dta file.
using Release = std::uint16_t;

inline constexpr Release LATEST_RELEASE = 119;
inline constexpr Release LAST_LEGACY_RELEASE = 111;

constexpr bool is_known_release(int number) {
  return number == 105 || number == 108 || number == 110 || number == 111 ||
         (number >= 113 && number <= 119 && number != 116);
}

// Up to release 111 there is only the system missing value; .a to .z came later.
constexpr bool has_legacy_missing(int release) { return release <= LAST_LEGACY_RELEASE; }

}  // namespace quarvel::stata
