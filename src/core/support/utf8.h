#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/support/bytes.h"

namespace quarvel::support {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// What a refusal says of a text that it names, when the text is not valid UTF-8.
inline constexpr std::string_view NOT_VALID_UTF8 = "is not valid UTF-8";

constexpr bool is_continuation_byte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Where a text ends at its first NUL: here is the one place that looks for one. Four searches are
// elsewhere, and the house rules know them:
//   - symbol_named() of native/guards/lookups.cpp measures the C string of R's translation of a
//     name: R gives it no length but its NUL;
//   - native_codeset() of rapi/vectors.cpp measures the name of the locale's code set, which the C
//     library gives as a C string, since rapi includes nothing but itself;
//   - bridge/cache/fill.cpp asks first_string_holding() of core/arrow/array.cpp for the first text
//     of an Arrow array that holds a NUL, in one search over the run of bytes that they share;
//   - is_allocation_failure() of core/arrow/compression.cpp compares LZ4's name of an error, which
//     LZ4 gives only as a C string, with the name of a shortage.

constexpr bool contains_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// Cuts the texts of one block. They start at offsets that never decrease, and may lie within one
// another; each byte of the block is searched once, however they overlap.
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

// The bytes of a C string, which an interface of R's or the system's gives with no length but its
// NUL.
constexpr std::string_view c_string_text(const char* text) { return text; }

// The bytes up to the last NUL, with it: a text that starts among them ends at a NUL.
constexpr std::size_t ended_prefix_length(std::string_view block) {
  const std::size_t last_nul = block.rfind('\0');
  return last_nul == std::string_view::npos ? 0 : last_nul + 1;
}

// Cuts fixed-width cells, such as a block of rows holds by the million: a word at a time, in about
// half the time of a search called for each, and noting in the same pass whether any text holds a
// byte that is not ASCII. It loads whole words, so the WORD_BYTES bytes after a cell must be
// readable.
class CellCutter {
 public:
  static constexpr std::size_t WORD_BYTES = sizeof(std::uint64_t);

  std::string_view text_of(const std::byte* cell, std::size_t width) {
    for (std::size_t at = 0;; at += WORD_BYTES) {
      auto word = load<std::uint64_t>(cell + at);
      if (width - at < WORD_BYTES) word &= (std::uint64_t{1} << 8 * (width - at)) - 1;
      // The lowest bit set belongs to the first NUL.
      const std::uint64_t nuls = (word - LOW_BITS) & ~word & HIGH_BITS;
      seen_ |= word & (nuls - 1);
      if (nuls != 0)
        return as_text({cell, at + static_cast<std::size_t>(std::countr_zero(nuls)) / 8});
    }
  }

  // Whether a text cut so far holds a byte that is not ASCII.
  bool saw_non_ascii() const { return (seen_ & HIGH_BITS) != 0; }

 private:
  static constexpr std::uint64_t LOW_BITS = 0x0101'0101'0101'0101;
  static constexpr std::uint64_t HIGH_BITS = 0x8080'8080'8080'8080;

  std::uint64_t seen_ = 0;  // the bytes of the texts, or-ed together
};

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
