/*
 * Answers questions about bindings by their type first, so that an active binding is recognised
 * without being run. Questions about a chain go through holds_along(), where ends_before() and
 * ends_after() say where a walk stops and may_end_at() whether it may stop there. The checks for
 * absent methods join such walks with single lookups for the places that the walks leave out.
 */
#include "native/guards/lookups.h"

#include <algorithm>
#include <cstring>

#include "native/support/texts.h"

namespace quarvel::guards {
namespace {

constexpr std::size_t MAX_SYMBOL_BYTES = 10'000;  // R's own limit

bool can_define(SEXP env, SEXP symbol) {
  const R_BindingType_t kind = R_GetBindingType(symbol, env);
  // A new binding needs an unlocked environment. An existing one needs only to be unlocked itself,
  // even if its environment is locked.
  if (kind == R_BindingTypeUnbound) return env != R_EmptyEnv && !R_EnvironmentIsLocked(env);
  return kind != R_BindingTypeActive && !R_BindingIsLocked(symbol, env);
}

bool ends_before(SEXP env, Reach reach) {
  if (env == R_BaseEnv) return reach != Reach::Everywhere;
  return reach == Reach::GlobalOrNamespace && R_IsNamespaceEnv(env);
}

bool ends_after(SEXP env, Reach reach) {
  return env == R_GlobalEnv && (reach == Reach::Global || reach == Reach::GlobalOrNamespace);
}

bool may_end_at(SEXP env, Reach reach) {
  // A chain that reaches base before the global environment stops at base, and so fails here.
  if (reach == Reach::Global) return env == R_GlobalEnv;
  if (reach == Reach::Base) return env == R_BaseEnv;
  return is_environment(env);
}

}  // namespace

SEXP symbol_named(SEXP string) {
  if (!r_support::is_valid_text(string)) return nullptr;
  PROTECT(string);
  const char* name = Rf_translateChar(string);
  const std::size_t length = std::strlen(name);
  // Measured after translation, which can change the length: 10,000 bytes still pass, 10,001 do
  // not.
  SEXP interned = length == 0 || length > MAX_SYMBOL_BYTES ? nullptr : Rf_install(name);
  UNPROTECT(1);
  return interned;
}

bool define_all(SEXP env, std::initializer_list<Definition> definitions) {
  const auto is_possible = [&](const Definition& one) { return can_define(env, one.symbol); };
  // Every definition is tested before the first is made, so a refusal leaves the environment as it
  // was.
  if (!is_environment(env) || !std::ranges::all_of(definitions, is_possible)) return false;
  for (const Definition& one : definitions) Rf_defineVar(one.symbol, one.value, env);
  return true;
}

bool holds_along(SEXP env, Reach reach, support::FunctionRef<bool(SEXP)> holds) {
  bool held = true;
  SEXP last = proofs::walk_chain(env, {proofs::ChainRules::ANY_LENGTH}, [&](SEXP at) {
    // Returning true stops the walk, and `last` is then the environment where it stopped.
    if (ends_before(at, reach)) return true;
    held = holds(at);
    return !held || ends_after(at, reach);
  });
  return held && may_end_at(last, reach);
}

bool unbound_along(SEXP env, Reach reach, SEXP symbol) {
  return holds_along(env, reach, [&](SEXP at) { return is_unbound(at, symbol); });
}

bool unbound_along(SEXP env, Reach reach, std::span<const r_support::LazySymbol> symbols) {
  return std::ranges::all_of(symbols, [&](SEXP one) { return unbound_along(env, reach, one); });
}

bool unbound_on_search_path(SEXP symbol) {
  return unbound_along(R_ParentEnv(R_GlobalEnv), Reach::Base, symbol);
}

bool method_absent_everywhere(SEXP start, SEXP table, SEXP method) {
  // The walk from `start` ends with the global environment, the next covers what lies between it
  // and base, and base is asked by itself because Reach::Base stops before asking it.
  return is_unbound(table, method) && unbound_along(start, Reach::Global, method) &&
         unbound_on_search_path(method) && is_unbound(R_BaseEnv, method);
}

bool methods_absent_everywhere(SEXP start, SEXP table,
                               std::span<const r_support::LazySymbol> methods) {
  return std::ranges::all_of(
      methods, [&](SEXP method) { return method_absent_everywhere(start, table, method); });
}

}  // namespace quarvel::guards
