// A value-label table as R code hands it to either writer.
#pragma once

#include <fmt/core.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/r_calls.h"
#include "bridge/r_regions.h"
#include "core/stata/missing.h"
#include "core/support/checked.h"
#include "core/support/error.h"

namespace quarvel::bridge {

struct ValueLabelTableDescriptor {
  std::string_view name;
  SEXP keys;    // numeric, unless there are no labels
  SEXP labels;  // an ordinary character vector without NA
};

inline std::vector<double> read_value_label_keys(const ValueLabelTableDescriptor& table) {
  std::vector<double> keys(vector_length(table.labels));
  if (keys.empty()) return keys;
  read_numeric_region(table.keys, 0, keys, "R numeric source could not supply value-label keys");
  return keys;
}

// What a refusal calls an item of a table, by its position from 0: "value-label table `t` key 1".
inline std::string table_item(std::string_view table, std::string_view item, std::size_t index) {
  return fmt::format("value-label table `{}` {} {}", table, item, index + 1);
}

// A key as both writers store it: one of Stata's missing values, or else an integer.
struct CheckedKey {
  stata::CellMissingCode missing = stata::NOT_MISSING;
  std::int32_t integer = 0;
};

// Key `index` of `table`. Throws, naming it, for a NaN that is none of Stata's missing values and
// for a number that is no integer of the range that a file holds.
inline CheckedKey checked_key(std::string_view table, std::size_t index, double key) {
  const stata::MissingCode code = stata::missing_code_of(key);
  if (code == stata::CODE_OTHER_NAN) {
    throw support::EngineError(
        fmt::format("{} is NaN or an invalid tagged missing", table_item(table, "key", index)));
  }
  if (code != stata::CODE_VALUE) return {.missing = stata::to_cell_missing_code(code)};
  const auto integer = support::exact_cast<std::int32_t>(key);
  if (!integer) {
    throw support::EngineError(fmt::format("{} ({}) is not a representable integer",
                                           table_item(table, "key", index), key));
  }
  return {.integer = *integer};
}

}  // namespace quarvel::bridge
