/*
 * Turns the arguments of a .Call into C++ values and raises an R error for those of the wrong
 * type, length or encoding. Texts and column selections are copied into scratch memory that R
 * frees when the routine ends, so callers need not protect the R objects for their sake.
 */
#include "native/io/arguments.h"

#include <algorithm>

#include "bridge/arguments.h"
#include "bridge/r_services.h"
#include "native/support/boundary.h"
#include "native/support/objects.h"
#include "native/support/protect.h"
#include "native/support/texts.h"

namespace quarvel::io {

namespace {

// A NUL-terminated copy, which lasts however much R allocates until the routine ends.
std::string_view lasting_copy(std::string_view text) {
  // The extra byte is for the terminator, which the view leaves out: "ab" takes three bytes and
  // gives a view of length 2 whose data can still serve as a C string.
  char* copy = r_support::r_scratch<char>(text.size() + 1);
  *std::ranges::copy(text, copy).out = '\0';
  return {copy, text.size()};
}

}  // namespace

// Must not return, since both callers go on to use the text as valid. If no particular fault is
// found, a default one is reported, so the refusal stands.
void refuse_invalid_text(SEXP string, std::string_view what) {
  const bridge::InvalidText fault = bridge::invalid_text(string).value_or(bridge::InvalidText{});
  r_support::call_engine(
      [&] { throw support::EngineError(bridge::invalid_text_message(what, fault)); });
}

std::string_view utf8_argument(SEXP string, std::string_view what) {
  if (!r_support::is_valid_text(string)) refuse_invalid_text(string, what);
  // The string stays protected until the copy is made, as the allocation for the copy may trigger
  // a collection.
  r_support::Protect protect;
  return protect.release(lasting_copy(r_support::utf8_view(protect(string))));
}

std::string_view path_text(SEXP string, const char* what) {
  r_support::Protect protect;
  const std::optional<std::string_view> path = r_support::path_view(protect(string));
  if (!path) refuse_invalid_text(string, what);
  return protect.release(lasting_copy(*path));
}

std::string_view path_argument(SEXP file, const char* what) {
  if (!r_support::is_one_string(file)) Rf_error("`file` must be one non-missing path");
  return path_text(STRING_ELT(file, 0), what);
}

std::size_t count_argument(SEXP x, const char* message) {
  // A wrong type or length becomes NA_INTEGER, which is the smallest int. One test for a negative
  // number thus refuses these, a missing value and -1 alike, while 0L passes. A double such as 4
  // is refused too.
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

// R's NULL gives an empty optional, whereas integer(0) gives a span of length zero, so "no
// selection" and "no columns" stay distinct. The values themselves are passed on as they are.
std::optional<std::span<const int>> column_selection_argument(SEXP columns) {
  if (columns == R_NilValue) return std::nullopt;
  if (TYPEOF(columns) != INTSXP) Rf_error("internal column selection must be integer");
  const auto count = static_cast<std::size_t>(XLENGTH(columns));
  const std::span indices(r_support::r_scratch<int>(count), count);
  R_xlen_t position = 0;
  // Reading by element spares a compact sequence such as 1:5 from being expanded.
  for (int& index : indices) index = INTEGER_ELT(columns, position++);
  return indices;
}

// The bound is a double, so it can exceed the range of an int: 3e9 passes, and 3L is refused. NA
// and the infinities are doubles too and are passed on.
double row_bound_argument(SEXP bound, const char* message) {
  if (!r_support::is_vector_of(bound, REALSXP, 1)) Rf_error("%s", message);
  return REAL_ELT(bound, 0);
}

}  // namespace quarvel::io
