/*
 * Decodes, checks, cuts, writes and repairs UTF-8. Checking and repair rest on first_character(),
 * which judges one sequence at a time, while runs of ASCII are skipped eight bytes at a time.
 */
#include "core/support/utf8.h"

#include <algorithm>
#include <cstdint>

#include "core/support/bytes.h"

namespace quarvel::support {
namespace {

// What a lead byte promises. The narrower ranges of the second byte rule out overlong forms,
// surrogates and code points above U+10FFFF.
struct Sequence {
  std::size_t length;
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
};

// A length of 0 marks a byte that starts no sequence: a continuation byte, 0xC0 and 0xC1, which
// could only begin overlong forms, or anything above 0xF4.
constexpr Sequence sequence_after(unsigned char lead) {
  if (lead < 0xC2 || lead > 0xF4) return {0};
  if (lead < 0xE0) return {2};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead < 0xF0) return {3};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {4};
}

constexpr Utf8Character malformed(std::size_t length) {
  return {REPLACEMENT_CHARACTER, length, false};
}

}  // namespace

Utf8Character first_character(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  if (lead < 0x80) return {lead, 1, true};
  const Sequence sequence = sequence_after(lead);
  if (sequence.length == 0) return malformed(1);

  // The mask keeps the lead's payload, 0x0F for three bytes. E2 82 AC thus gives 0x2, 0x82 and
  // then 0x20AC.
  char32_t code_point = lead & (0x7FU >> sequence.length);
  for (std::size_t at = 1; at < sequence.length; ++at) {
    // The offending byte is not counted, so that it is read again as a start: E2 82 41 gives a
    // length of 2, and the 41 survives.
    if (at == text.size() || !is_continuation_byte(text[at])) return malformed(at);
    const auto byte = static_cast<unsigned char>(text[at]);
    // ED A0 80, a surrogate, therefore counts as three malformed sequences of one byte each.
    if (at == 1 && (byte < sequence.second_min || byte > sequence.second_max)) return malformed(1);
    code_point = code_point << 6 | (byte & 0x3FU);
  }
  return {code_point, sequence.length, true};
}

std::size_t ascii_prefix_length(std::string_view text) {
  constexpr std::uint64_t HIGH_BITS = 0x8080'8080'8080'8080;
  std::size_t at = 0;
  while (at + 8 <= text.size() && (load<std::uint64_t>(&text[at]) & HIGH_BITS) == 0) at += 8;
  while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
  return at;
}

std::size_t valid_utf8_prefix_length(std::string_view text) {
  std::size_t at = ascii_prefix_length(text);
  while (at < text.size()) {
    const Utf8Character character = first_character(text.substr(at));
    if (!character.valid) break;
    at += character.length;
    at += ascii_prefix_length(text.substr(at));
  }
  return at;
}

std::size_t count_characters(std::string_view text) {
  return text.size() - static_cast<std::size_t>(std::ranges::count_if(text, is_continuation_byte));
}

std::string_view cut_at_character(std::string_view text, std::size_t max_bytes) {
  // Looks at the first byte left out: while that continues a character, the cut moves back to its
  // lead. 61 E2 82 AC cut at 3 leaves just 61.
  if (text.size() <= max_bytes) return text;
  while (max_bytes > 0 && is_continuation_byte(text[max_bytes])) --max_bytes;
  return text.substr(0, max_bytes);
}

void append_utf8(std::string& out, char32_t code_point) {
  constexpr unsigned LEAD_MARKS[] = {0x00, 0xC0, 0xE0, 0xF0};
  // U+20AC has two trailing bytes, so the lead is E0 | 2, followed by 82 and AC. ASCII has none
  // and skips the loop.
  const int trailing = (code_point >= 0x80) + (code_point >= 0x800) + (code_point >= 0x10000);
  out += static_cast<char>(LEAD_MARKS[trailing] | code_point >> (6 * trailing));
  for (int shift = 6 * (trailing - 1); shift >= 0; shift -= 6) {
    out += static_cast<char>(0x80 | (code_point >> shift & 0x3F));
  }
}

void append_repaired_utf8(std::string& out, std::string_view text) {
  for (;;) {
    const std::size_t valid = valid_utf8_prefix_length(text);
    out += text.substr(0, valid);
    text.remove_prefix(valid);
    if (text.empty()) return;
    append_utf8(out, REPLACEMENT_CHARACTER);
    // The text now starts with a malformed sequence, whose length is at least 1, so each round
    // makes progress.
    text.remove_prefix(first_character(text).length);
  }
}

std::string repair_utf8(std::string_view text) {
  std::string repaired;
  append_repaired_utf8(repaired, text);
  return repaired;
}

}  // namespace quarvel::support
