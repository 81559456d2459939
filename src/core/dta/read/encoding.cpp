/*
 * Maps encoding names to encodings and converts the bytes of a file to UTF-8. The conversions to
 * text all end in append_decoded, which repairs UTF-8 input or translates a single-byte encoding
 * character by character. decode_text avoids the copy where the bytes already are their own
 * decoding, while append_field and decode_field first cut the field at its NUL.
 */
#include "core/dta/read/encoding.h"

#include <iterator>
#include <utility>

#include "core/dta/read/error.h"
#include "core/support/quoting.h"
#include "core/support/utf8.h"

namespace quarvel::dta {
namespace {

// The names must stand here as normalize_encoding_name returns them; one with a capital or a
// hyphen would match nothing.
constexpr std::pair<std::string_view, TextEncoding> ENCODING_NAMES[] = {
    {"utf8", TextEncoding::Utf8},
    {"cp1252", TextEncoding::Windows1252},
    {"windows1252", TextEncoding::Windows1252},
    {"latin1", TextEncoding::Latin1},
    {"iso88591", TextEncoding::Latin1},
};

// The bytes from 0x80 on where Windows-1252 differs from ISO-8859-1, as WHATWG maps them.
constexpr char16_t WINDOWS_1252_CHARACTERS[] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// "ISO-8859-1" becomes "iso88591". Only ASCII letters are folded, whatever the locale.
std::string normalize_encoding_name(std::string_view name) {
  std::string normal;
  for (const char c : name) {
    if (c == ' ' || c == '-' || c == '_') continue;
    normal += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return normal;
}

// `byte` is not ASCII.
char32_t high_character(TextEncoding encoding, unsigned char byte) {
  // In Windows-1252, 0x85 has index 5 and becomes U+2026. 0xE9 has index 105, beyond the 32
  // entries, and stands for itself, U+00E9.
  const std::size_t index = byte - 0x80U;
  const bool remapped =
      encoding == TextEncoding::Windows1252 && index < std::size(WINDOWS_1252_CHARACTERS);
  return remapped ? WINDOWS_1252_CHARACTERS[index] : byte;
}

}  // namespace

TextEncoding parse_text_encoding(std::string_view name) {
  const std::string normal = normalize_encoding_name(name);
  for (const auto& [known, encoding] : ENCODING_NAMES) {
    if (normal == known) return encoding;
  }
  throw DtaReadError(
      "unsupported text encoding {}; supported encodings are UTF-8, Windows-1252, and ISO-8859-1",
      support::debug_quoted(name));
}

bool is_already_decoded(TextEncoding encoding, std::string_view bytes) {
  // The single-byte encodings share just their ASCII half with UTF-8, where a higher character
  // takes several bytes.
  return encoding == TextEncoding::Utf8 ? support::is_valid_utf8(bytes) : support::is_ascii(bytes);
}

void append_decoded(std::string& out, TextEncoding encoding, std::string_view bytes) {
  if (encoding == TextEncoding::Utf8) return support::append_repaired_utf8(out, bytes);
  // Each round copies a run of ASCII and translates the one byte that ended it, so it always
  // advances. For "caf", 0xE9, "s" the first round appends "caf" and U+00E9, the second "s".
  for (;;) {
    const std::size_t ascii = support::ascii_prefix_length(bytes);
    out += bytes.substr(0, ascii);
    if (ascii == bytes.size()) return;
    support::append_utf8(out, high_character(encoding, static_cast<unsigned char>(bytes[ascii])));
    bytes.remove_prefix(ascii + 1);
  }
}

// The result borrows from `bytes` or `scratch`, so it is lost when its owner changes, as `scratch`
// does in a later call.
std::string_view decode_text(TextEncoding encoding, std::string_view bytes, std::string& scratch) {
  if (is_already_decoded(encoding, bytes)) return bytes;
  scratch.clear();
  // Each byte becomes at most the three of U+FFFD.
  support::allocating(3 * bytes.size(), "a decoded string",
                      [&] { append_decoded(scratch, encoding, bytes); });
  return scratch;
}

void append_field(std::string& out, TextEncoding encoding, std::string_view field) {
  // Cutting comes before decoding, so leftover bytes behind the NUL cannot add characters to the
  // text.
  append_decoded(out, encoding, support::until_nul(field));
}

std::string decode_field(TextEncoding encoding, std::string_view field) {
  std::string text;
  append_field(text, encoding, field);
  return text;
}

// The single-byte encodings give every byte a character of its own.
bool is_lossless_text(TextEncoding encoding, std::string_view bytes) {
  return !support::contains_nul(bytes) &&
         (encoding != TextEncoding::Utf8 || support::is_valid_utf8(bytes));
}

}  // namespace quarvel::dta
