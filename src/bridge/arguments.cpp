/*
 * Words the refusals of texts and checks the column indices and row counts that come with a read,
 * throwing an EngineError for a bad one.
 */
#include "bridge/arguments.h"

#include <fmt/core.h>

#include <algorithm>
#include <limits>

#include "core/support/error.h"
#include "core/support/utf8.h"

namespace quarvel::bridge {

std::string invalid_text_message(std::string_view what, InvalidText fault) {
  // The bytes mark wins even if an encoding is named too.
  if (fault.bytes) return fmt::format("{} is marked as bytes, which have no encoding", what);
  if (fault.native_encoding.empty()) return fmt::format("{} {}", what, support::NOT_VALID_UTF8);
  return fmt::format("{} is not valid in the native encoding ({})", what, fault.native_encoding);
}

std::vector<std::uint32_t> collect_projected_columns(std::span<const int> indices) {
  // Checked before the copy, which would turn -1 into 4294967295.
  if (std::ranges::any_of(indices, [](int index) { return index < 0; })) {
    throw support::EngineError("invalid projected column");
  }
  return {indices.begin(), indices.end()};
}

void check_window_rows(std::uint64_t rows) {
  constexpr std::uint64_t MAX_ROWS = std::numeric_limits<int>::max();
  // The limit itself passes: 2147483647 rows are accepted, 2147483648 are not.
  if (rows <= MAX_ROWS) return;
  throw support::EngineError(fmt::format(
      "selected row window contains {} rows; R data frames cannot contain more than {} rows", rows,
      MAX_ROWS));
}

}  // namespace quarvel::bridge
