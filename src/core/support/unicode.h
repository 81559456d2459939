#pragma once

#include <cstdint>

namespace quarvel::support {

// The general categories of Unicode 16, merged as far as the library can tell them apart.
enum class CharacterClass : std::uint8_t {
  Other,
  Letter,        // Lu, Ll, Lt, Lm, Lo
  Number,        // Nd, Nl, No
  NonPrintable,  // Cc, Cf, Cn, Mn, Me
};

CharacterClass character_class(char32_t code_point);

}  // namespace quarvel::support
