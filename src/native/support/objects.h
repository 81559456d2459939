// Small questions about R objects, and small objects to answer with.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>

#include "rapi/r.h"

namespace quarvel::r_support {

template <std::size_t N>
struct SymbolName {
  constexpr SymbolName(const char (&name)[N]) { std::copy_n(name, N, text); }
  char text[N];
};

// symbol<"label">(): interned on first use, which may allocate, and never collected.
template <SymbolName Name>
SEXP symbol() {
  static SEXP interned = nullptr;  // no initialiser that R could jump out of
  if (interned == nullptr) interned = Rf_install(Name.text);
  return interned;
}

// The bytes of an element of a character vector, in its own encoding.
inline std::string_view text_of(SEXP string) {
  return {CHAR(string), static_cast<std::size_t>(LENGTH(string))};
}

// Whether x is a vector of that type and length.
inline bool is_vector_of(SEXP x, SEXPTYPE type, R_xlen_t length) {
  return static_cast<SEXPTYPE>(TYPEOF(x)) == type && XLENGTH(x) == length;
}

// A character vector of one element that is not NA.
inline bool is_one_string(SEXP x) {
  return is_vector_of(x, STRSXP, 1) && STRING_ELT(x, 0) != NA_STRING;
}

// TRUE or FALSE, and nothing else.
inline bool is_one_flag(SEXP x) {
  return is_vector_of(x, LGLSXP, 1) && LOGICAL_ELT(x, 0) != NA_LOGICAL;
}

// Calls accept(tag, value) on the attributes as they are stored, until it answers false.
template <class Accept>
bool all_attributes(SEXP x, Accept accept) {
  const auto visit = [](SEXP tag, SEXP value, void* data) -> SEXP {
    return (*static_cast<Accept*>(data))(tag, value) ? nullptr : tag;
  };
  return R_mapAttrib(x, visit, &accept) == nullptr;
}

// The attribute as it is stored, or R's NULL. Unlike Rf_getAttrib this neither expands row names
// nor marks the value as shared.
SEXP stored_attribute(SEXP x, SEXP tag);

inline SEXP r_flag(bool value) { return Rf_ScalarLogical(value); }
inline SEXP r_size(R_xlen_t size) { return Rf_ScalarReal(static_cast<double>(size)); }
// As text, for tests that ask whether two things are one.
SEXP r_address(const void* address);

SEXP r_strings(std::span<const char* const> texts);
SEXP r_strings(std::initializer_list<const char*> texts);
SEXP r_flags(std::span<const bool> values);
SEXP r_integers(std::span<const int> values);
SEXP r_doubles(std::span<const double> values);
// The caller protects the elements.
SEXP r_list(std::initializer_list<SEXP> elements);

// Names x, which need not be protected, and returns it.
SEXP with_names(SEXP x, std::initializer_list<const char*> names);

}  // namespace quarvel::r_support
