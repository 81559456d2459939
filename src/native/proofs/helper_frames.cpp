/*
 * Proves which function is running in a helper's frame, and does for native code some of what that
 * helper's R code would do. For the proof, a copy of `sys.function` is built ahead of time in a
 * sealed environment and kept with the originals; later the copy is checked against them, called
 * in the frame, and its answer compared with the expected function. The remaining functions read
 * the helpers' state, force arguments, set a loop variable and test how byte code was compiled.
 */
#include "native/proofs/helper_frames.h"

#include "native/proofs/functions.h"
#include "native/support/protect.h"

namespace quarvel::proofs {
namespace {

// function(which = 0L) .Internal(sys.function(which))
bool is_sys_function(SEXP f) {
  if (!is_compiled(f) || !has_only_source_references(f)) return false;
  SEXP formals = R_ClosureFormals(f);
  SEXP outer = plain_call_arguments(R_ClosureExpr(f), r_support::symbol<".Internal">(), 1);
  SEXP inner = plain_call_arguments(CAR(outer), r_support::symbol<"sys.function">(), 1);
  return TAG(formals) == r_support::symbol<"which">() && is_plain_integer(CAR(formals), 0) &&
         CDR(formals) == R_NilValue && CAR(inner) == r_support::symbol<"which">();
}

// The pair is `sys.function` and the `.Internal` it calls, which is a special primitive.
bool is_sys_function_closure(SEXP pair) {
  return r_support::is_plain(pair, VECSXP, 2) && is_sys_function(VECTOR_ELT(pair, 0)) &&
         r_support::has_type(VECTOR_ELT(pair, 1), SPECIALSXP);
}

// With the empty environment as parent, the closure inside can see nothing but this one binding.
// The two locks keep other bindings from being added and this one from being replaced.
bool is_sealed_around(SEXP env, SEXP internal) {
  return binding_value_in(env, r_support::symbol<".Internal">()) == internal &&
         R_ParentEnv(env) == R_EmptyEnv && R_EnvironmentIsLocked(env) &&
         R_BindingIsLocked(r_support::symbol<".Internal">(), env);
}

bool is_helper_entry(SEXP entry) {
  if (!r_support::is_plain(entry, VECSXP, 2)) return false;
  SEXP closure = VECTOR_ELT(entry, 0);
  SEXP pair = VECTOR_ELT(entry, 1);
  // The order matters: the pair is checked before it serves as the model, and same_code() finds
  // `closure` to be a closure before its environment is read.
  return is_sys_function_closure(pair) && same_code(closure, VECTOR_ELT(pair, 0), TINY_SOURCE) &&
         is_sealed_around(R_ClosureEnv(closure), VECTOR_ELT(pair, 1));
}

// Accepts only a compiled function() vector("list", 1L), whose result is known in advance.
bool is_inlining_probe(SEXP f) {
  if (!is_compiled(f) || !r_support::is_classless(f) || R_ClosureFormals(f) != R_NilValue)
    return false;
  SEXP arguments = plain_call_arguments(R_ClosureExpr(f), r_support::symbol<"vector">(), 2);
  return is_plain_string(CAR(arguments), "list") && is_plain_integer(CADR(arguments), 1);
}

// An environment in which `vector` is function(...) FALSE.
SEXP environment_masking_vector() {
  r_support::Protect protect;
  SEXP formals = protect(Rf_list1(R_MissingArg));
  SET_TAG(formals, R_DotsSymbol);
  SEXP env = protect(R_NewEnv(R_EmptyEnv, FALSE, 0));
  Rf_defineVar(r_support::symbol<"vector">(),
               protect(R_mkClosure(formals, r_support::r_flag(false), R_EmptyEnv)), env);
  return protect.release(env);
}

}  // namespace

bool numeric_helper_entry_unchanged(SEXP frame, SEXP expected) {
  // The copy will be called from `frame`, so that must be the frame now running.
  if (!is_plain_environment(frame) || frame != R_GetCurrentEnv()) return false;
  SEXP entry = binding_value_in(numeric_helper_state(frame), r_support::symbol<"entry">());
  if (!is_helper_entry(entry)) return false;

  r_support::Protect protect;
  // Called with 0, `sys.function` returns the function whose call made the frame it is called
  // from. The entry has been checked by now, so nothing but the known code is evaluated.
  SEXP call = protect(Rf_lang2(VECTOR_ELT(entry, 0), protect(Rf_ScalarInteger(0))));
  return protect.release(closures_equivalent(protect(Rf_eval(call, frame)), expected));
}

SEXP numeric_entry_state(SEXP pair) {
  if (!is_sys_function_closure(pair)) return R_NilValue;
  r_support::Protect protect;
  SEXP original = VECTOR_ELT(pair, 0);
  SEXP env = protect(sealed_internal_environment(VECTOR_ELT(pair, 1)));
  SEXP entry = protect(Rf_allocVector(VECSXP, 2));
  // The copy shares the original's formals and body and differs in its environment. The pair is
  // stored beside it so that is_helper_entry() can compare the two later.
  SET_VECTOR_ELT(entry, 0, R_mkClosure(R_ClosureFormals(original), R_ClosureBody(original), env));
  SET_VECTOR_ELT(entry, 1, pair);
  return protect.release(entry);
}

SEXP sealed_internal_environment(SEXP internal) {
  r_support::Protect protect;
  SEXP env = protect(R_NewEnv(R_EmptyEnv, TRUE, 1));
  Rf_defineVar(r_support::symbol<".Internal">(), internal, env);
  // Locks the binding as well as the environment, and so has to come after the definition.
  R_LockEnvironment(env, TRUE);
  return protect.release(env);
}

// Called for its effect, not its values: R_getVar() evaluates an argument that is still a promise.
// The order of `symbols` is the order in which any side effects happen.
void force_arguments(SEXP frame, std::initializer_list<SEXP> symbols) {
  for (SEXP name : symbols) R_getVar(name, frame, TRUE);
}

// Leaves `name` as an R loop over `names` would: "b" after c("a", "b"), and NULL after an empty
// vector.
void finish_loop_over(SEXP names, SEXP frame) {
  const R_xlen_t count = XLENGTH(names);
  r_support::Protect protect;
  SEXP last = protect(count == 0 ? R_NilValue : Rf_ScalarString(STRING_ELT(names, count - 1)));
  Rf_defineVar(r_support::symbol<"name">(), last, frame);
  protect.release();
}

// Runs the probe's byte code where `vector` gives FALSE. A result of list(NULL) shows that the
// code never looked `vector` up, and FALSE that it did. The call holds the closure itself, not a
// symbol, so it can be evaluated in the empty environment.
bool inlines_base_functions(SEXP probe) {
  if (!is_inlining_probe(probe)) return false;
  r_support::Protect protect;
  SEXP env = protect(environment_masking_vector());
  SEXP masked = protect(R_mkClosure(R_NilValue, R_ClosureBody(probe), env));
  SEXP result = Rf_eval(protect(Rf_lang1(masked)), R_EmptyEnv);
  return protect.release(r_support::is_plain(result, VECSXP, 1) &&
                         VECTOR_ELT(result, 0) == R_NilValue);
}

// A missing binding and one that holds NULL look the same to callers, so metadata_state_ready()
// needs just one test.
SEXP state_dependencies(SEXP state) {
  SEXP dependencies = binding_value_in(state, r_support::symbol<"dependencies">());
  return dependencies == R_UnboundValue ? R_NilValue : dependencies;
}

SEXP state_source(SEXP env) { return resolve_symbol_value(r_support::symbol<"source">(), env); }

SEXP numeric_helper_state(SEXP env) {
  return resolve_symbol_value(r_support::symbol<".numeric_helper_state">(), env);
}

bool metadata_state_ready(SEXP env) {
  return state_dependencies(resolve_symbol_value(r_support::symbol<".metadata_state">(), env)) !=
         R_NilValue;
}

}  // namespace quarvel::proofs
