#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarvel::support {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// What a refusal says of a text that it names, when the text is not valid UTF-8.
inline constexpr std::string_view NOT_VALID_UTF8 = "is not valid UTF-8";

constexpr bool is_continuation_byte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

constexpr bool contains_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// The one place where a text ends at its first NUL. The texts of one block start at offsets that
// never decrease, and may lie within one another; each byte of the block is searched once, however
// they overlap.
class NulCutter {
 public:
  constexpr explicit NulCutter(std::string_view block) : block_(block), nul_(block.find('\0')) {}

  // The bytes from `start` (no smaller than at the call before) to the first NUL, or to the end.
  constexpr std::string_view text_from(std::size_t start) {
    if (nul_ < start) nul_ = block_.find('\0', start);
    return block_.substr(start, nul_ - start);
  }

 private:
  std::string_view block_;
  std::size_t nul_;
};

// The bytes before the first NUL, or all of them.
constexpr std::string_view until_nul(std::string_view field) {
  return NulCutter(field).text_from(0);
}

// The first character of a text. Malformed input gives U+FFFD, and the length of the longest start
// of a well-formed sequence, at least 1: the rule of the WHATWG decoder.
struct Utf8Character {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

// `text` is not empty.
Utf8Character first_character(std::string_view text);

std::size_t ascii_prefix_length(std::string_view text);
std::size_t valid_utf8_prefix_length(std::string_view text);

inline bool is_ascii(std::string_view text) { return ascii_prefix_length(text) == text.size(); }

inline bool is_valid_utf8(std::string_view text) {
  return valid_utf8_prefix_length(text) == text.size();
}

// Counts the bytes that are not continuation bytes.
std::size_t count_characters(std::string_view text);

// The longest start of `text`, of at most `max_bytes`, that does not end inside a character.
std::string_view cut_at_character(std::string_view text, std::size_t max_bytes);

void append_utf8(std::string& out, char32_t code_point);

// Appends `text` with U+FFFD for each malformed sequence.
void append_repaired_utf8(std::string& out, std::string_view text);
std::string repair_utf8(std::string_view text);

}  // namespace quarvel::support
