// From decoded Arrow columns to the data of R vectors. Nothing here calls R: a column is planned,
// given a vector by R's main thread, and then filled on any thread.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "core/cache/reader.h"
#include "core/columns/compact_numeric.h"
#include "core/columns/string_dictionary.h"
#include "core/support/function_ref.h"

namespace quarvel::bridge {

enum class FillPlan : std::uint8_t {
  OwnedCompact,  // shares the Arrow buffers
  StataValues,
  LogicalValues,
  IntegerValues,
  RawBytes,
  DictStrings,
  StringsWithNulls,  // has no fill: only R can make its strings
  FactorCodes,
  DateDays,
  PosixSeconds,
  DifftimeValues,
  PayloadDouble,
  PlainDouble,
};

FillPlan plan_column_fill(const cache::DecodedArrowColumn& column, bool numeric_altrep);

// An R string ends at a NUL byte, so a text or factor level that holds one is refused before R
// could see it. Rows are counted in the file, whose first row in the column is `first_row`.
void check_texts_fit_r(const cache::DecodedArrowColumn& column, std::uint64_t first_row);

// The storage of the plans that have no R vector to fill.
using FillOutput = std::variant<std::monostate, columns::CompactRecord, columns::DictStringStorage>;

// `destination` has room for `rows` elements of the plan's R type. A long fill now and then asks
// go_on(), which may throw; after a no, its output is good for nothing.
FillOutput fill_column(const cache::DecodedArrowColumn& column, FillPlan plan, std::size_t rows,
                       void* destination, support::FunctionRef<bool()> go_on);

// What the column's profile declares: "" for no class, and "secs" for no units.
std::string_view r_class_of(const cache::DecodedArrowColumn& column);
std::string_view difftime_units_of(const cache::DecodedArrowColumn& column);

}  // namespace quarvel::bridge
