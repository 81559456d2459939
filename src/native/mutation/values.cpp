/*
 * Values are read through a numeric reader or a string plan that the constructor sets up once.
 * Numbers come in batches, as an unbroken run or gathered from scattered rows, and strings come
 * one at a time. The mode decides whether a value is found by its position in the plan or by the
 * row it goes to.
 */
#include "native/mutation/values.h"

#include <fmt/core.h>

#include "bridge/arguments.h"
#include "native/support/boundary.h"

namespace quarvel::mutation {

NumericValues::NumericValues(SEXP values, const RowPlan& rows, ValueMode mode,
                             r_support::Protect& protect)
    : reader_(r_columns::open_numeric_reader(values, Rf_xlength(values), protect)),
      rows_(rows),
      mode_(mode) {}

Numbers NumericValues::read_run(R_xlen_t first, R_xlen_t count, Batch<double>& buffer) const {
  // Plain doubles are not copied: the span points into the R vector and the buffer stays unused.
  // In the other cases the numbers last only until the buffer is filled again.
  if (reader_.doubles != nullptr) return {reader_.doubles + first, static_cast<std::size_t>(count)};
  if (reader_.compact) {
    columns::decode_region_to_doubles(*reader_.compact, first, count, buffer.data());
  } else {
    for (R_xlen_t i = 0; i < count; ++i)
      buffer[i] = r_columns::read_numeric_value(reader_, first + i);
  }
  return {buffer.data(), static_cast<std::size_t>(count)};
}

Numbers NumericValues::read_at(Rows rows, Batch<double>& buffer) const {
  for (std::size_t i = 0; i < rows.size(); ++i)
    buffer[i] = r_columns::read_numeric_value(reader_, rows[i]);
  return {buffer.data(), rows.size()};
}

StringValues::StringValues(SEXP values, const RowPlan& rows, ValueMode mode, const char* what,
                           r_support::Protect& protect)
    : rows_(rows), mode_(mode), what_(what) {
  SEXP memo = protect(r_columns::dictstring_plan_memo(values, value_count(mode, rows)));
  plan_ = r_columns::string_plan_init(values, memo, protect);
  // A string read from the plan may be new, so the scalar's one string is read here and stays
  // protected.
  if (is_scalar()) plan_.scalar = protect(r_columns::string_plan_elt(plan_, 0));
}

void StringValues::write_to(SEXP strings) const {
  rows_.for_each([&](R_xlen_t i, R_xlen_t row) { SET_STRING_ELT(strings, row, at(i, row)); });
}

SEXP StringValues::at(R_xlen_t position, R_xlen_t row) const {
  // If the second target row is row 8, counted from 0, PerTargetRow reads value 8 and the other
  // modes read value 1.
  const R_xlen_t index = mode_ == ValueMode::PerTargetRow ? row : position;
  SEXP string = r_columns::string_plan_elt(plan_, index);
  if (Rf_getCharCE(string) == CE_BYTES) refuse_bytes(index);
  return string == NA_STRING ? R_BlankString : string;
}

void StringValues::refuse_bytes(R_xlen_t index) const {
  r_support::call_engine([&] {
    throw support::EngineError(bridge::invalid_text_message(
        fmt::format("{} value {}", what_, index + 1), {.bytes = true}));
  });
}

}  // namespace quarvel::mutation
