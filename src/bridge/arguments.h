// The arguments that the readers of .dta and cache files have in common.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quarvel::bridge {

// The refusal of a skip that a read cannot take, in the words of both kinds of read.
inline constexpr const char* INVALID_SKIP = "invalid skip value";

// Throws "{what} is not valid UTF-8".
std::string_view require_utf8(std::string_view text, std::string_view what);

// In the caller's order, duplicates kept. Throws for a negative index.
std::vector<std::uint32_t> collect_projected_columns(std::span<const int> indices);

// Throws when a data frame cannot have that many rows.
void check_window_rows(std::uint64_t rows);

}  // namespace quarvel::bridge
