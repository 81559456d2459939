/*
 * Builds small R vectors from C++ values and looks up an attribute in its stored form. The
 * builders return their result unprotected, so a caller must protect it before R allocates again.
 * A builder holds its vector with a Protect only where a later step allocates.
 */
#include "native/support/objects.h"

#include <cstdio>

#include "native/support/protect.h"

namespace quarvel::r_support {

SEXP stored_attribute(SEXP x, SEXP tag) {
  SEXP found = R_NilValue;
  // The callback answers false at the match, which ends the walk; with no match, found is still
  // R's NULL.
  all_attributes(x, [&](SEXP candidate, SEXP value) {
    if (candidate == tag) found = value;
    return candidate != tag;
  });
  return found;
}

SEXP r_address(const void* address) {
  // sizeof counts the NUL, so 18 characters fit and snprintf cuts off more.
  char text[sizeof "0x0123456789abcdef"];
  std::snprintf(text, sizeof text, "%p", address);
  return Rf_mkString(text);
}

SEXP r_strings(std::span<const char* const> texts) {
  Protect protect;
  SEXP strings = protect(Rf_allocVector(STRSXP, std::ssize(texts)));
  R_xlen_t i = 0;
  for (const char* text : texts) SET_STRING_ELT(strings, i++, Rf_mkCharCE(text, CE_UTF8));
  return protect.release(strings);
}

SEXP r_strings(std::initializer_list<const char*> texts) {
  return r_strings(std::span(texts.begin(), texts.size()));
}

SEXP r_flags(std::span<const bool> values) {
  SEXP flags = Rf_allocVector(LGLSXP, std::ssize(values));
  // R stores a logical as an int, so each bool widens to 0 or 1, never NA.
  std::ranges::copy(values, LOGICAL(flags));
  return flags;
}

SEXP r_integers(std::span<const int> values) {
  SEXP integers = Rf_allocVector(INTSXP, std::ssize(values));
  std::ranges::copy(values, INTEGER(integers));
  return integers;
}

SEXP r_doubles(std::span<const double> values) {
  SEXP doubles = Rf_allocVector(REALSXP, std::ssize(values));
  std::ranges::copy(values, REAL(doubles));
  return doubles;
}

SEXP r_list(std::initializer_list<SEXP> elements) {
  SEXP list = Rf_allocVector(VECSXP, std::ssize(elements));
  R_xlen_t next = 0;
  for (SEXP element : elements) SET_VECTOR_ELT(list, next++, element);
  return list;
}

SEXP with_names(SEXP x, std::initializer_list<const char*> names) {
  Protect protect;
  protect(x);
  Rf_setAttrib(x, R_NamesSymbol, protect(r_strings(names)));
  return protect.release(x);
}

}  // namespace quarvel::r_support
