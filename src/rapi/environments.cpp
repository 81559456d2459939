/*
 * Supplies R's newer calls for environments, closures and bindings on releases before 4.6, and the
 * inner block only before 4.5. binding_type() classifies a binding without forcing its promise,
 * and the readers of expressions and environments rely on it through bound_promise(). A failed
 * check raises with Rf_error, which jumps past C++ destructors, so the functions hold no object
 * that needs one.
 */
#include "rapi/r.h"

#if R_VERSION < R_Version(4, 6, 0)

namespace quarvel::rapi {
namespace {

void require_type(SEXP x, SEXPTYPE type, const char* what) {
  if (static_cast<SEXPTYPE>(TYPEOF(x)) != type) Rf_error("not %s", what);
}

}  // namespace

#if R_VERSION < R_Version(4, 5, 0)

namespace {

const char* name_of(SEXP symbol) { return CHAR(PRINTNAME(symbol)); }

}  // namespace

SEXP get_var_or(SEXP symbol, SEXP env, bool inherits, SEXP fallback) {
  require_type(symbol, SYMSXP, "a symbol");
  require_type(env, ENVSXP, "an environment");
  SEXP value = inherits ? Rf_findVar(symbol, env) : Rf_findVarInFrame3(env, symbol, TRUE);
  if (value == R_UnboundValue) return fallback;
  // A missing argument raises even when the caller gave a fallback.
  if (value == R_MissingArg) {
    Rf_error("argument \"%s\" is missing, with no default", name_of(symbol));
  }
  if (TYPEOF(value) != PROMSXP) return value;
  // Forcing the promise runs R code that may rebind the symbol, so the promise needs protection of
  // its own.
  PROTECT(value);
  value = Rf_eval(value, env);
  UNPROTECT(1);
  return value;
}

SEXP get_var(SEXP symbol, SEXP env, bool inherits) {
  // No binding has a null pointer as its value, so nullptr can only mean that nothing was found.
  SEXP value = get_var_or(symbol, env, inherits, nullptr);
  if (value == nullptr) Rf_error("object '%s' not found", name_of(symbol));
  return value;
}

SEXP parent_env(SEXP env) {
  require_type(env, ENVSXP, "an environment");
  return ENCLOS(env);
}

SEXP closure_formals(SEXP closure) {
  require_type(closure, CLOSXP, "a closure");
  return FORMALS(closure);
}

SEXP closure_body(SEXP closure) {
  require_type(closure, CLOSXP, "a closure");
  return BODY(closure);
}

SEXP closure_env(SEXP closure) {
  require_type(closure, CLOSXP, "a closure");
  return CLOENV(closure);
}

SEXP make_closure(SEXP formals, SEXP body, SEXP env) {
  require_type(env, ENVSXP, "an environment");
  PROTECT(formals);
  PROTECT(body);
  PROTECT(env);
  // This allocation may collect, hence the three PROTECTs; the setters after it do not allocate,
  // so closure itself needs none.
  SEXP closure = Rf_allocSExp(CLOSXP);
  SET_FORMALS(closure, formals);
  SET_BODY(closure, body);
  SET_CLOENV(closure, env);
  UNPROTECT(3);
  return closure;
}

#endif

namespace {

// An argument passed on through `...` is a promise whose code is the original promise.
SEXP innermost_promise(SEXP promise) {
  while (TYPEOF(PRCODE(promise)) == PROMSXP) promise = PRCODE(promise);
  // If p2 has p1 as its code, and p1 has the call x + 1, the answer for p2 is p1.
  return promise;
}

bool is_forced(SEXP promise) {
  // The original promise may have been forced by another route while the outer one has no value
  // yet, so both are asked.
  return PRVALUE(promise) != R_UnboundValue ||
         PRVALUE(innermost_promise(promise)) != R_UnboundValue;
}

SEXP bound_promise(SEXP symbol, SEXP env, R_BindingType_t expected, const char* what) {
  // This check must come first: it also proves that the value is a promise, which
  // innermost_promise() takes for granted.
  if (binding_type(symbol, env) != expected) Rf_error("not a %s binding", what);
  return innermost_promise(Rf_findVarInFrame3(env, symbol, TRUE));
}

// function() sys.frame(-1L), holding the function itself so that nothing can mask it.
SEXP new_frame_finder() {
  SEXP offset = PROTECT(Rf_ScalarInteger(-1));
  SEXP body = PROTECT(Rf_lang2(Rf_findFun(Rf_install("sys.frame"), R_BaseEnv), offset));
  SEXP finder = PROTECT(R_mkClosure(R_NilValue, body, R_BaseEnv));
  SEXP call = PROTECT(Rf_lang1(finder));
  // From here the preserved call keeps finder, body and offset reachable, so all four can be
  // unprotected.
  R_PreserveObject(call);
  UNPROTECT(4);
  return call;
}

}  // namespace

// The frame that R 4.6's R_GetCurrentEnv answers; r.h tells what older releases answer.
SEXP calling_frame() {
  static SEXP finder = nullptr;
  // Should building it raise, finder stays null and the next call tries again.
  if (finder == nullptr) finder = new_frame_finder();
  return Rf_eval(finder, R_BaseEnv);
}

R_BindingType_t binding_type(SEXP symbol, SEXP env) {
  require_type(symbol, SYMSXP, "a symbol");
  require_type(env, ENVSXP, "an environment");
  if (env == R_EmptyEnv || !R_existsVarInFrame(env, symbol)) return R_BindingTypeUnbound;
  // Existence is tested above because R_BindingIsActive raises for an unbound symbol, and activity
  // before the lookup because the lookup would run an active binding's function.
  if (R_BindingIsActive(symbol, env)) return R_BindingTypeActive;
  SEXP value = Rf_findVarInFrame3(env, symbol, TRUE);
  if (value == R_UnboundValue) return R_BindingTypeUnbound;
  if (value == R_MissingArg) return R_BindingTypeMissing;
  if (TYPEOF(value) != PROMSXP) return R_BindingTypeValue;
  return is_forced(value) ? R_BindingTypeForced : R_BindingTypeDelayed;
}

SEXP delayed_expression(SEXP symbol, SEXP env) {
  return R_PromiseExpr(bound_promise(symbol, env, R_BindingTypeDelayed, "delayed"));
}

SEXP delayed_environment(SEXP symbol, SEXP env) {
  // R drops a promise's environment once it is forced, so only a delayed one has it to give.
  return PRENV(bound_promise(symbol, env, R_BindingTypeDelayed, "delayed"));
}

SEXP forced_expression(SEXP symbol, SEXP env) {
  return R_PromiseExpr(bound_promise(symbol, env, R_BindingTypeForced, "forced"));
}

void make_forced_binding(SEXP symbol, SEXP expression, SEXP value, SEXP env) {
  require_type(symbol, SYMSXP, "a symbol");
  require_type(env, ENVSXP, "an environment");
  PROTECT(expression);
  PROTECT(value);
  SEXP promise = PROTECT(Rf_allocSExp(PROMSXP));
  SET_PRCODE(promise, expression);
  // With its value present the promise counts as forced: reading symbol gives value, and
  // expression is not evaluated.
  SET_PRVALUE(promise, value);
  Rf_defineVar(symbol, promise, env);
  UNPROTECT(3);
}

}  // namespace quarvel::rapi

#endif
