/*
 * Judges names, notes and characteristics against Stata's limits and says what is wrong with those
 * that break them. A Fault is empty when the rule is met, and otherwise a phrase to put after a
 * subject. Notes and characteristics are judged in two forms, which share the rules for number and
 * name and differ only in the TextRule passed down: dta_text_fault limits bytes,
 * decoded_text_fault both bytes and characters.
 */
#include "core/stata/names.h"

#include <fmt/core.h>

#include <charconv>

#include "core/support/unicode.h"
#include "core/support/utf8.h"

namespace quarvel::stata {
namespace {

constexpr std::string_view NOTE_PREFIX = "note";

// A number character may only follow another: "x1" passes and "1x" does not.
bool is_name_character(char32_t code_point, bool first) {
  const support::CharacterClass type = support::character_class(code_point);
  return code_point == '_' || type == support::CharacterClass::Letter ||
         (!first && type == support::CharacterClass::Number);
}

bool is_note_number(std::uint32_t number) { return number >= 1 && number <= MAX_NOTE_NUMBER; }

using Fault = std::optional<std::string>;

Fault note_number_fault(std::uint32_t number) {
  if (is_note_number(number)) return std::nullopt;
  return fmt::format("has a number outside 1 to {}", MAX_NOTE_NUMBER);
}

// Goes from the general rule to the special ones: "note12" is a well-formed name and is turned
// away only by the second test.
Fault characteristic_name_fault(std::string_view name) {
  if (!is_valid_stata_name(name)) {
    return fmt::format(
        "has a name that is not a Stata name: a letter or an underscore, then at most {} letters, "
        "digits and underscores",
        MAX_NAME_CHARACTERS - 1);
  }
  if (is_note_digits_name(name)) {
    return "has a name of note and digits, which Stata keeps for notes";
  }
  if (is_reserved_characteristic_name(name)) {
    return "has a name that Stata keeps for label languages and frame aliases";
  }
  return std::nullopt;
}

// `what` is the thing that holds the text: "a note".
Fault too_long(std::size_t length, std::string_view unit, std::string_view what, std::size_t most) {
  return fmt::format("is {} {} long, and {} holds at most {}", length, unit, what, most);
}

Fault nul_fault(std::string_view text) {
  if (!support::contains_nul(text)) return std::nullopt;
  return "contains a NUL byte";
}

Fault dta_text_fault(std::string_view text, std::string_view what) {
  if (text.size() > MAX_METADATA_TEXT) {
    return too_long(text.size(), "bytes", what, MAX_METADATA_TEXT);
  }
  return nul_fault(text);
}

// The byte test comes first and bounds what count_characters has to walk. "é" counts as two bytes
// there and as one character in the second test.
Fault decoded_text_fault(std::string_view text, std::string_view what) {
  if (text.size() > MAX_DECODED_METADATA_BYTES) {
    return too_long(text.size(), "bytes", what, MAX_DECODED_METADATA_BYTES);
  }
  if (const std::size_t characters = support::count_characters(text);
      characters > MAX_METADATA_TEXT) {
    return too_long(characters, "characters", what, MAX_METADATA_TEXT);
  }
  return nul_fault(text);
}

using TextRule = Fault (*)(std::string_view text, std::string_view what);

// The number or name is judged before the text.
Fault note_fault(std::uint32_t number, std::string_view text, TextRule text_rule) {
  if (Fault fault = note_number_fault(number)) return fault;
  return text_rule(text, "a note");
}

Fault characteristic_fault(std::string_view name, std::string_view value, TextRule text_rule) {
  if (Fault fault = characteristic_name_fault(name)) return fault;
  return text_rule(value, "a characteristic");
}

}  // namespace

// Cuts one UTF-8 character at a time off its own copy of the view, so the limit is in characters,
// not bytes. An empty name leaves the count at 0 and fails.
bool is_valid_stata_name(std::string_view name, std::size_t max_characters) {
  std::size_t characters = 0;
  for (; !name.empty(); ++characters) {
    const support::Utf8Character character = support::first_character(name);
    if (!is_name_character(character.code_point, characters == 0)) return false;
    name.remove_prefix(character.length);
  }
  return characters >= 1 && characters <= max_characters;
}

// Gives 12 for "note12". "note" and "note1a" fail the digits test, and "note012" is refused for
// its leading zero, so each number has one spelling.
std::optional<std::uint32_t> parse_note_number(std::string_view name) {
  if (!is_note_digits_name(name)) return std::nullopt;
  const std::string_view digits = name.substr(NOTE_PREFIX.size());
  std::uint32_t number = 0;  // stays 0 when the digits overflow
  std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.front() == '0' || !is_note_number(number)) return std::nullopt;
  return number;
}

// Wider than parse_note_number: "note012" holds here, so it is refused as a characteristic name
// although it parses to no number. The size test asks for at least one digit, which
// parse_note_number needs for its front().
bool is_note_digits_name(std::string_view name) {
  return name.size() > NOTE_PREFIX.size() && name.starts_with(NOTE_PREFIX) &&
         name.find_first_not_of("0123456789", NOTE_PREFIX.size()) == std::string_view::npos;
}

// Four names are matched whole and two as prefixes: "_lang_v_en" is reserved, "_lang_code" is not.
bool is_reserved_characteristic_name(std::string_view name) {
  return name == "_lang_c" || name == "_lang_list" || name == "fralias_from" ||
         name == "fralias_varname" || name.starts_with("_lang_v_") || name.starts_with("_lang_l_");
}

// Like the three predicates below, only asks whether the fault is empty, so the two cannot
// disagree.
bool is_valid_dta_note(std::uint32_t number, std::string_view text) {
  return !dta_note_fault(number, text);
}

bool is_valid_dta_characteristic(std::string_view name, std::string_view value) {
  return !dta_characteristic_fault(name, value);
}

bool is_valid_decoded_note(std::uint32_t number, std::string_view text) {
  return !decoded_note_fault(number, text);
}

bool is_valid_decoded_characteristic(std::string_view name, std::string_view value) {
  return !decoded_characteristic_fault(name, value);
}

Fault dta_note_fault(std::uint32_t number, std::string_view text) {
  return note_fault(number, text, dta_text_fault);
}

Fault dta_characteristic_fault(std::string_view name, std::string_view value) {
  return characteristic_fault(name, value, dta_text_fault);
}

// A number out of range gives the same message as in dta_note_fault, whatever the text.
Fault decoded_note_fault(std::uint32_t number, std::string_view text) {
  return note_fault(number, text, decoded_text_fault);
}

Fault decoded_characteristic_fault(std::string_view name, std::string_view value) {
  return characteristic_fault(name, value, decoded_text_fault);
}

}  // namespace quarvel::stata
