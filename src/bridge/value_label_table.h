// A value-label table as R code hands it to either writer.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "bridge/r_regions.h"
#include "core/stata/missing.h"
#include "core/support/error.h"
#include "rapi/r.h"

namespace quarvel::bridge {

struct ValueLabelTableDescriptor {
  std::string_view name;
  SEXP keys;    // numeric, unless there are no labels
  SEXP labels;  // an ordinary character vector without NA
};

inline std::vector<double> read_value_label_keys(const ValueLabelTableDescriptor& table) {
  std::vector<double> keys(static_cast<std::size_t>(XLENGTH(table.labels)));
  if (keys.empty()) return keys;
  read_numeric_region(table.keys, 0, keys, "R numeric source could not supply value-label keys");
  return keys;
}

// NOT_MISSING for a number. Throws for a NaN that is none of Stata's missing values.
inline stata::CellMissingCode missing_code_of_key(double key) {
  const stata::MissingCode code = stata::missing_code_of(key);
  if (code == stata::CODE_OTHER_NAN) {
    throw support::EngineError("R NaN or an invalid tagged missing reached the native writer");
  }
  return stata::to_cell_missing_code(code);
}

}  // namespace quarvel::bridge
