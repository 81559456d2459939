// The shapes of the quosures and expressions that the package's verbs hand over.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "native/proofs/plain.h"
#include "rapi/r.h"

namespace quarvel::guards {

// Whether x is a character vector of exactly those texts, and not ALTREP.
inline bool has_texts(SEXP x, std::span<const std::string_view> texts) {
  return r_support::is_ordinary(x, STRSXP, std::ssize(texts)) &&
         std::equal(
             texts.begin(), texts.end(), STRING_PTR_RO(x),
             [](std::string_view text, SEXP string) { return proofs::spells(string, text); });
}

inline bool has_texts(SEXP x, std::initializer_list<std::string_view> texts) {
  return has_texts(x, std::span(texts.begin(), texts.size()));
}

inline bool is_call_of(SEXP x, SEXP function, int argument_count) {
  return TYPEOF(x) == LANGSXP && CAR(x) == function && Rf_length(x) == argument_count + 1;
}

// The `.Environment` of any object, or R's NULL.
inline SEXP quosure_env(SEXP x) {
  return r_support::stored_attribute(x, r_support::symbol<".Environment">());
}

// Only for a call with an argument.
inline SEXP quosure_expression(SEXP quosure) { return CADR(quosure); }

// A one-sided formula with an environment, and exactly the classes of a quosure.
bool is_quosure(SEXP x);

// The same, with no further attributes.
inline bool is_plain_quosure(SEXP x) { return is_quosure(x) && R_getAttribCount(x) == 2; }

// The environment of the values of the first of a list of (name, values) pairs, or R's NULL.
SEXP first_assignment_env(SEXP assignments);

// The value of a plain, finite double of length one.
std::optional<double> finite_constant(SEXP x);

struct SymbolPlusConstant {
  SEXP source;
  double constant;

  bool operator==(const SymbolPlusConstant&) const = default;
};

enum class CallAttributes { Refused, Ignored };

// The parts of `x + k`: a call on a symbol and a finite constant.
std::optional<SymbolPlusConstant> parse_symbol_plus_constant(
    SEXP expression, CallAttributes attributes = CallAttributes::Refused);

// Whether a symbol means something other than a column in generate and replace: `.data`, `.env`,
// `.`, `.n`, `.N`, and whatever begins with two dots.
bool is_reserved_symbol(SEXP symbol);

}  // namespace quarvel::guards
