// Remembering closures by the identity of their parts.
#pragma once

#include "core/support/function_ref.h"
#include "native/guards/lookups.h"
#include "rapi/r.h"

namespace quarvel::guards {

using proofs::is_closure;

template <class Holds>
bool all_positions(R_xlen_t count, Holds holds) {
  for (R_xlen_t i = 0; i < count; ++i) {
    if (!holds(i)) return false;
  }
  return true;
}

// A new list of item(0), item(1), ...
SEXP make_list(R_xlen_t length, support::FunctionRef<SEXP(R_xlen_t)> item);

// A new list of part(element) for each element of a list.
SEXP map_list(SEXP list, SEXP (*part)(SEXP));

struct ClosureParts {
  SEXP env;
  SEXP formals;
  SEXP body;

  static ClosureParts of(SEXP closure) {
    return {R_ClosureEnv(closure), R_ClosureFormals(closure), R_ClosureBody(closure)};
  }

  bool operator==(const ClosureParts&) const = default;
};

// Whether x is a closure with that very body.
inline bool has_body(SEXP x, SEXP body) { return is_closure(x) && R_ClosureBody(x) == body; }

// A new list of the attributes of x: tag, value, tag, value, ...
SEXP attribute_pairs(SEXP x);

// Whether `pairs` is such a list, of the very attributes that x has now.
bool has_attribute_pairs(SEXP x, SEXP pairs);

// A new object that remembers a closure's parts and attributes, and keeps them alive.
SEXP closure_record(SEXP closure);
bool matches_record(SEXP closure, SEXP record);

// The closures that a guard environment lists: `live[i]` is to be bound as `labels[i]` in
// `envs[i]`.
struct NamedClosures {
  SEXP envs;
  SEXP labels;
  SEXP live;

  static NamedClosures read(SEXP guard_env) {
    return {value_of<"envs">(guard_env), value_of<"labels">(guard_env),
            value_of<"live">(guard_env)};
  }

  // Ask this before the rest.
  bool has_length(R_xlen_t count) const {
    return is_list_of(envs, count) && r_support::is_vector_of(labels, STRSXP, count) &&
           is_list_of(live, count);
  }

  SEXP env(R_xlen_t i) const { return VECTOR_ELT(envs, i); }
  SEXP label(R_xlen_t i) const { return STRING_ELT(labels, i); }
  SEXP closure(R_xlen_t i) const { return VECTOR_ELT(live, i); }

  bool is_bound(R_xlen_t i) const {
    return is_closure(closure(i)) && is_bound_to(env(i), symbol_named(label(i)), closure(i));
  }

  // Whether it also has the body and the environment at its position of two lists.
  bool is_bound_with(R_xlen_t i, SEXP bodies, SEXP environments) const {
    return is_bound(i) && R_ClosureBody(closure(i)) == VECTOR_ELT(bodies, i) &&
           R_ClosureEnv(closure(i)) == VECTOR_ELT(environments, i);
  }
};

}  // namespace quarvel::guards
