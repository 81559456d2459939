// Stata's rules for names, notes and characteristics. Names are valid UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::stata {

inline constexpr std::size_t MAX_NAME_CHARACTERS = 32;
inline constexpr std::uint32_t MAX_NOTE_NUMBER = 9999;
// The longest note or characteristic value: bytes in a .dta file, characters once decoded.
inline constexpr std::size_t MAX_METADATA_TEXT = 67'784;
inline constexpr std::size_t MAX_DECODED_METADATA_BYTES = 3 * MAX_METADATA_TEXT;

// A letter or an underscore, then letters, numbers and underscores, in any script.
bool is_valid_stata_name(std::string_view name, std::size_t max_characters = MAX_NAME_CHARACTERS);

// Notes are stored as the characteristics note1 to note9999.
std::optional<std::uint32_t> parse_note_number(std::string_view name);
// "note" and digits, whether or not they make a note number.
bool is_note_digits_name(std::string_view name);
// The names that Stata keeps for label languages and frame aliases.
bool is_reserved_characteristic_name(std::string_view name);

// What a .dta file can hold.
bool is_valid_dta_note(std::uint32_t number, std::string_view text);
bool is_valid_dta_characteristic(std::string_view name, std::string_view value);

// What decoding a .dta file can give, which may be longer.
bool is_valid_decoded_note(std::uint32_t number, std::string_view text);
bool is_valid_decoded_characteristic(std::string_view name, std::string_view value);

// The rule that a note or a characteristic breaks, in words that follow what names it ("note 0 of
// variable `x`", "characteristic `1a` of the dataset"), or nothing where it keeps them all.
std::optional<std::string> dta_note_fault(std::uint32_t number, std::string_view text);
std::optional<std::string> dta_characteristic_fault(std::string_view name, std::string_view value);
std::optional<std::string> decoded_note_fault(std::uint32_t number, std::string_view text);
std::optional<std::string> decoded_characteristic_fault(std::string_view name,
                                                        std::string_view value);

}  // namespace quarvel::stata
