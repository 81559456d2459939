// The guards' questions about bindings. None runs R code, and every environment may be any object.
#pragma once

#include <initializer_list>
#include <span>

#include "core/support/function_ref.h"
#include "native/proofs/bindings.h"
#include "native/support/symbols.h"
#include "rapi/r.h"

namespace quarvel::guards {

using proofs::held_value;

inline bool is_environment(SEXP x) { return TYPEOF(x) == ENVSXP; }
inline bool is_list_of(SEXP x, R_xlen_t length) {
  return r_support::is_vector_of(x, VECSXP, length);
}

// The symbol that an element of a character vector names. Null where R would raise an error.
SEXP symbol_named(SEXP string);

// In one environment.

template <r_support::SymbolName Name>
SEXP value_of(SEXP env) {
  return held_value(env, r_support::symbol<Name>());
}

inline SEXP base_binding(SEXP symbol) { return held_value(R_BaseEnv, symbol); }

// Whether `symbol`, which may be null, holds that very object.
inline bool is_bound_to(SEXP env, SEXP symbol, SEXP value) {
  return symbol != nullptr && held_value(env, symbol, nullptr) == value;
}

// Whether x is base's own primitive of that name and type.
inline bool is_base_primitive(SEXP x, SEXP symbol, SEXPTYPE type) {
  return r_support::has_type(x, type) && is_bound_to(R_BaseEnv, symbol, x);
}

inline bool is_unbound(SEXP env, SEXP symbol) {
  return is_environment(env) && R_GetBindingType(symbol, env) == R_BindingTypeUnbound;
}

// R's NULL expects no binding.
inline bool table_entry_is(SEXP table, SEXP symbol, SEXP expected) {
  return expected == R_NilValue ? is_unbound(table, symbol) : is_bound_to(table, symbol, expected);
}

struct Definition {
  SEXP symbol;
  SEXP value;
};

// Makes all the definitions, or none when one would meet a lock or an active binding.
bool define_all(SEXP env, std::initializer_list<Definition> definitions);

// Along a chain of environments, each of which must be plain.

enum class Reach {
  Global,             // through the global environment, which must come before base
  GlobalOrNamespace,  // the same, but a namespace, base or the chain's end may come first
  BelowBase,          // up to base or the chain's end
  Base,               // up to base, which must come
  Everywhere,
};

// A namespace or base at which the walk ends is not asked.
bool holds_along(SEXP env, Reach reach, support::FunctionRef<bool(SEXP)> holds);

bool unbound_along(SEXP env, Reach reach, SEXP symbol);
bool unbound_along(SEXP env, Reach reach, std::span<const r_support::LazySymbol> symbols);

// Between the global environment and base.
bool unbound_on_search_path(SEXP symbol);

// Whether a method is neither registered in `table` nor defined from `start`, by way of the global
// environment, down to base.
bool method_absent_everywhere(SEXP start, SEXP table, SEXP method);
bool methods_absent_everywhere(SEXP start, SEXP table,
                               std::span<const r_support::LazySymbol> methods);

}  // namespace quarvel::guards
