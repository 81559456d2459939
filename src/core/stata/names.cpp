#include "core/stata/names.h"

#include <charconv>

#include "core/support/unicode.h"
#include "core/support/utf8.h"

namespace quarvel::stata {
namespace {

constexpr std::string_view NOTE_PREFIX = "note";

bool is_name_character(char32_t code_point, bool first) {
  const support::CharacterClass type = support::character_class(code_point);
  return code_point == '_' || type == support::CharacterClass::Letter ||
         (!first && type == support::CharacterClass::Number);
}

bool is_note_number(std::uint32_t number) { return number >= 1 && number <= MAX_NOTE_NUMBER; }

bool is_characteristic_name(std::string_view name) {
  return is_valid_stata_name(name) && !is_note_digits_name(name) &&
         !is_reserved_characteristic_name(name);
}

bool is_dta_text(std::string_view text) {
  return text.size() <= MAX_METADATA_TEXT && !support::contains_nul(text);
}

bool is_decoded_text(std::string_view text) {
  return text.size() <= MAX_DECODED_METADATA_BYTES && !support::contains_nul(text) &&
         support::count_characters(text) <= MAX_METADATA_TEXT;
}

}  // namespace

bool is_valid_stata_name(std::string_view name, std::size_t max_characters) {
  std::size_t characters = 0;
  for (; !name.empty(); ++characters) {
    const support::Utf8Character character = support::first_character(name);
    if (!is_name_character(character.code_point, characters == 0)) return false;
    name.remove_prefix(character.length);
  }
  return characters >= 1 && characters <= max_characters;
}

std::optional<std::uint32_t> parse_note_number(std::string_view name) {
  if (!is_note_digits_name(name)) return std::nullopt;
  const std::string_view digits = name.substr(NOTE_PREFIX.size());
  std::uint32_t number = 0;  // stays 0 when the digits overflow
  std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.front() == '0' || !is_note_number(number)) return std::nullopt;
  return number;
}

bool is_note_digits_name(std::string_view name) {
  return name.size() > NOTE_PREFIX.size() && name.starts_with(NOTE_PREFIX) &&
         name.find_first_not_of("0123456789", NOTE_PREFIX.size()) == std::string_view::npos;
}

bool is_reserved_characteristic_name(std::string_view name) {
  return name == "_lang_c" || name == "_lang_list" || name == "fralias_from" ||
         name == "fralias_varname" || name.starts_with("_lang_v_") || name.starts_with("_lang_l_");
}

bool is_valid_dta_note(std::uint32_t number, std::string_view text) {
  return is_note_number(number) && is_dta_text(text);
}

bool is_valid_dta_characteristic(std::string_view name, std::string_view value) {
  return is_characteristic_name(name) && is_dta_text(value);
}

bool is_valid_decoded_note(std::uint32_t number, std::string_view text) {
  return is_note_number(number) && is_decoded_text(text);
}

bool is_valid_decoded_characteristic(std::string_view name, std::string_view value) {
  return is_characteristic_name(name) && is_decoded_text(value);
}

}  // namespace quarvel::stata
