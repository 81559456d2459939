#include "native/io/arguments.h"

#include <algorithm>

#include "native/support/objects.h"
#include "native/support/protect.h"

namespace quarvel::io {

std::string_view utf8_argument(SEXP string) {
  r_support::Protect protect;
  const std::string_view text = Rf_translateCharUTF8(protect(string));
  char* copy = r_support::r_scratch<char>(text.size() + 1);
  *std::ranges::copy(text, copy).out = '\0';
  return protect.release(std::string_view(copy, text.size()));
}

std::string_view path_argument(SEXP file) {
  if (!r_support::is_one_string(file)) Rf_error("`file` must be one non-missing path");
  return utf8_argument(STRING_ELT(file, 0));
}

std::size_t count_argument(SEXP x, const char* message) {
  const int count = r_support::is_vector_of(x, INTSXP, 1) ? INTEGER_ELT(x, 0) : NA_INTEGER;
  if (count < 0) Rf_error("%s", message);
  return static_cast<std::size_t>(count);
}

std::size_t thread_count_argument(SEXP threads) {
  return count_argument(threads, "internal thread count must be one non-negative integer");
}

bool flag_argument(SEXP x, const char* message) {
  if (!r_support::is_one_flag(x)) Rf_error("%s", message);
  return LOGICAL_ELT(x, 0) != 0;
}

std::optional<std::span<const int>> column_selection_argument(SEXP columns) {
  if (columns == R_NilValue) return std::nullopt;
  if (TYPEOF(columns) != INTSXP) Rf_error("internal column selection must be integer");
  const auto count = static_cast<std::size_t>(XLENGTH(columns));
  const std::span indices(r_support::r_scratch<int>(count), count);
  R_xlen_t position = 0;
  for (int& index : indices) index = INTEGER_ELT(columns, position++);
  return indices;
}

double row_bound_argument(SEXP bound, const char* message) {
  if (!r_support::is_vector_of(bound, REALSXP, 1)) Rf_error("%s", message);
  return REAL_ELT(bound, 0);
}

}  // namespace quarvel::io
