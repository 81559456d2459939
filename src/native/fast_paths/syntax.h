// The expressions and arguments that the fast paths recognise. Nothing here evaluates anything.
// The folder's own header: no other folder includes it.
#pragma once

#include <optional>

#include "native/guards/lookups.h"
#include "native/guards/quosures.h"
#include "rapi/r.h"

namespace quarvel::fast_paths {

// The caller protects both.
SEXP new_quosure(SEXP expression, SEXP env);
inline SEXP new_empty_quosure() { return new_quosure(R_NilValue, R_EmptyEnv); }

struct RightSide {
  // k, abs(-k) and x + k
  enum class Form { Constant, Absolute, Sum };

  Form form;
  double constant;  // finite; for abs(-k), the result
  SEXP source = R_NilValue;

  bool is_sum() const { return form == Form::Sum; }
  bool operator==(const RightSide&) const = default;
};

std::optional<RightSide> parse_right_side(SEXP expression);

// The same, for a replacement of the column called `target`: a sum must start from that column.
std::optional<RightSide> parse_replacement(SEXP expression, SEXP target);

// Whether a bracket assignment may add it.
bool is_bracket_constant(double constant);

// The symbol x of `x + 1`, or R's NULL.
SEXP plus_one_source(SEXP expression);

// These take a symbol.

// `...`, `..1` and their like.
inline bool is_dotted(SEXP symbol) {
  return r_support::text_of(PRINTNAME(symbol)).starts_with("..");
}
// Those, `.data` and `.env`.
bool is_pronoun(SEXP name);
// Whether it can only mean a column between brackets: it is no pronoun there, and no variable.
bool column_symbol_is_free(SEXP env, SEXP name, guards::Reach reach = guards::Reach::BelowBase);

// Whether a user's code in `env` would call the function that it imports, or base's.
inline bool symbol_unshadowed_to_global(SEXP env, SEXP symbol) {
  return guards::unbound_along(env, guards::Reach::GlobalOrNamespace, symbol);
}

// These take the frame of a verb and the name of an argument.

// Whether it was left at a default of NULL, and has not been evaluated.
bool is_unsupplied_null_default(SEXP frame, SEXP name);
// The symbol that it was given as, if it has not been evaluated. Else R's NULL.
SEXP unevaluated_symbol(SEXP frame, SEXP name);

// Whether `where` and `bysort` were left alone.
bool covers_all_rows_in_order(SEXP frame);
// Whether `by` was, too.
inline bool covers_all_rows_at_once(SEXP frame) {
  return covers_all_rows_in_order(frame) &&
         is_unsupplied_null_default(frame, r_support::symbol<"by">());
}

}  // namespace quarvel::fast_paths
