// The arguments that the readers of .dta and cache files have in common.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::bridge {

// The refusal of a skip that a read cannot take, in the words of both kinds of read.
inline constexpr const char* INVALID_SKIP = "invalid skip value";

// A text of R's that is not valid in the encoding that it was judged in: the locale's own, which
// `native_encoding` names, or else UTF-8. A string marked as bytes has no encoding, and is no text
// where the engine wants one.
struct InvalidText {
  std::string_view native_encoding = {};
  bool bytes = false;
};

// "{what} is not valid UTF-8", or "{what} is not valid in the native encoding (ASCII)" with the
// name of the encoding where the text was judged in the locale's own, or "{what} is marked as
// bytes, which have no encoding".
std::string invalid_text_message(std::string_view what, InvalidText fault = {});

// What a refusal calls the name of a column, or of a value-label table, by its position from 1: the
// name itself may not be fit to show.
inline constexpr std::string_view COLUMN_NAME = "the name of column {}";
inline constexpr std::string_view TABLE_NAME = "the name of value-label table {}";

// What a refusal calls a text that describes a column, once its name has been taken: "the display
// format of column `x`".
inline constexpr std::string_view COLUMN_FIELD = "the {} of column `{}`";

// In the caller's order, duplicates kept. Throws for a negative index.
std::vector<std::uint32_t> collect_projected_columns(std::span<const int> indices);

// Throws when a data frame cannot have that many rows.
void check_window_rows(std::uint64_t rows);

}  // namespace quarvel::bridge
