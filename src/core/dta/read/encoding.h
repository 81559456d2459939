// From the bytes of a file to UTF-8. Decoding never fails: malformed input becomes U+FFFD.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/stata/release.h"

namespace quarvel::dta {

enum class TextEncoding : std::uint8_t { Utf8, Windows1252, Latin1 };

// Ignores case, spaces, hyphens and underscores. Throws DtaReadError for an unknown name.
TextEncoding parse_text_encoding(std::string_view name);

constexpr TextEncoding default_text_encoding(stata::Release release) {
  return release >= 118 ? TextEncoding::Utf8 : TextEncoding::Windows1252;
}

// Whether decoding would leave the bytes as they are.
bool is_already_decoded(TextEncoding encoding, std::string_view bytes);

void append_decoded(std::string& out, TextEncoding encoding, std::string_view bytes);

// A view of `bytes` when they need no change, else of `scratch`.
std::string_view decode_text(TextEncoding encoding, std::string_view bytes, std::string& scratch);

// The text of a label, a name, a note or a characteristic, which ends at its first NUL, as Stata's
// own strings do: R can hold no NUL in a string.
void append_field(std::string& out, TextEncoding encoding, std::string_view field);
std::string decode_field(TextEncoding encoding, std::string_view field);

// Whether `bytes` become text with nothing replaced and no NUL.
bool is_lossless_text(TextEncoding encoding, std::string_view bytes);

}  // namespace quarvel::dta
