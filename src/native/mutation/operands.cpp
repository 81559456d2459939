/*
 * Reads R operands into C++ forms: a pair of doubles into a scalar plan, and a compact or double
 * column into a view of its cells.
 */
#include "native/mutation/operands.h"

#include "native/columns/compact.h"
#include "native/mutation/arguments.h"

namespace quarvel::mutation {

ScalarPlan parse_scalar_plan(SEXP x, const char* malformed) {
  const auto code = is_vector_of(x, REALSXP, 2) ? as_length(REAL_ELT(x, 1)) : std::nullopt;
  if (!code || *code > LAST_MISSING + 1) Rf_error("%s", malformed);
  // Codes shift down by one, so c(0, 3) gives missing code 2, while code 0 keeps the value.
  return {REAL_ELT(x, 0), *code == 0 ? NOT_MISSING : static_cast<CellMissingCode>(*code - 1)};
}

std::optional<CompactNumeric> compact_view_of(SEXP x, Protect& protect) {
  if (const std::optional<CompactNumeric> cells = pin_compact_numeric(x, protect)) return cells;
  if (TYPEOF(x) != REALSXP) return std::nullopt;
  SEXP doubles = protect(storage_backing(x));
  auto* const data = reinterpret_cast<std::byte*>(const_cast<double*>(REAL_RO(doubles)));
  return CompactNumeric{{.kind = NumericKind::Double}, data, XLENGTH(doubles)};
}

}  // namespace quarvel::mutation
