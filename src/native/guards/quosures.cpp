/*
 * Recognises a few exact shapes of R calls and takes their parts out, without evaluating any of
 * them. Whatever deviates gives false, R's NULL or an empty optional rather than an R error.
 */
#include "native/guards/quosures.h"

#include <cmath>

#include "native/guards/lookups.h"

namespace quarvel::guards {

bool is_quosure(SEXP x) {
  return is_call_of(x, r_support::symbol<"~">(), 1) && is_environment(quosure_env(x)) &&
         has_texts(r_support::stored_attribute(x, R_ClassSymbol), {"quosure", "formula"});
}

SEXP first_assignment_env(SEXP assignments) {
  if (TYPEOF(assignments) != VECSXP || XLENGTH(assignments) == 0) return R_NilValue;
  SEXP first = VECTOR_ELT(assignments, 0);
  if (!is_list_of(first, 2) || TYPEOF(VECTOR_ELT(first, 1)) != LANGSXP) return R_NilValue;
  return quosure_env(VECTOR_ELT(first, 1));
}

// NA, NaN and the infinities all fail std::isfinite, and an integer such as 1L fails the type
// test.
std::optional<double> finite_constant(SEXP x) {
  if (!r_support::is_plain(x, REALSXP, 1) || !std::isfinite(REAL_ELT(x, 0))) return std::nullopt;
  return REAL_ELT(x, 0);
}

std::optional<SymbolPlusConstant> parse_symbol_plus_constant(SEXP expression,
                                                             CallAttributes attributes) {
  if (!is_call_of(expression, r_support::symbol<"+">(), 2)) return std::nullopt;
  if (attributes == CallAttributes::Refused && ANY_ATTRIB(expression)) return std::nullopt;
  SEXP source = CADR(expression);
  const auto constant = finite_constant(CADDR(expression));
  // The order of the operands counts: `x + 1` gives {x, 1}, while `1 + x` and `x + y` give
  // nothing.
  if (TYPEOF(source) != SYMSXP || !constant) return std::nullopt;
  return SymbolPlusConstant{source, *constant};
}

bool is_reserved_symbol(SEXP symbol) {
  constexpr std::string_view RESERVED[] = {".data", ".env", ".", ".n", ".N"};
  // PRINTNAME needs a symbol, so the caller must have tested the type. `..1` is caught by its
  // prefix, `.` only by the list, and `.x` by neither.
  const std::string_view name = r_support::text_of(PRINTNAME(symbol));
  return name.starts_with("..") || std::ranges::count(RESERVED, name) != 0;
}

}  // namespace quarvel::guards
