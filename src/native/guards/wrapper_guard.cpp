/*
 * Establishes which function is making the current .Call and whether it is one of two captured
 * closures. The capture must run first: it verifies both closures against a frozen one, then
 * stores a small helper, their bodies and the expected formals in the guard environment. The guard
 * evaluates that helper in the calling frame to get the running function, and compares its parts
 * with what was stored.
 */
#include "native/guards/wrapper_guard.h"

#include "native/guards/closures.h"
#include "native/guards/gates.h"
#include "native/guards/likeness.h"
#include "native/guards/routines.h"
#include "native/proofs/helper_frames.h"
#include "native/support/protect.h"

namespace quarvel::guards {
namespace {

bool is_base_internal(SEXP x) {
  return is_base_primitive(x, r_support::symbol<".Internal">(), SPECIALSXP);
}

// function(which) .Internal(sys.function(which)), where nothing can mask `.Internal`.
SEXP make_sys_function_helper(SEXP internal) {
  // Built by hand rather than taken from base, so that the guard depends on no binding of
  // `sys.function`. Each new piece is protected before the next allocation, which could otherwise
  // collect it.
  r_support::Protect protect;
  SEXP which = r_support::symbol<"which">();
  SEXP env = protect(proofs::sealed_internal_environment(internal));
  SEXP formals = protect(Rf_list1(R_MissingArg));
  SET_TAG(formals, which);
  SEXP query = protect(Rf_lang2(r_support::symbol<"sys.function">(), which));
  SEXP body = protect(Rf_lang2(r_support::symbol<".Internal">(), query));
  return protect.release(R_mkClosure(formals, body, env));
}

struct Wrapper {
  SEXP closure;
  SEXP body;

  // The recorded body must be byte code, so a closure that was not yet compiled when it was
  // captured does not pass.
  bool is_captured() const {
    return is_closure(closure) && TYPEOF(body) == BCODESXP && is_undebugged(closure);
  }

  // sys.function() gives a copy, which shares the parts.
  bool is_original_of(SEXP running) const {
    // The body is compared with the recorded one as well, because a closure changed since the
    // capture would still share its parts with its own running copy.
    return has_body(closure, body) && !ANY_ATTRIB(closure) &&
           ClosureParts::of(running) == ClosureParts::of(closure);
  }
};

bool caller_is_wrapper(SEXP guard_env, r_support::Protect& protect) {
  // Everything is protected, not just read, because the evaluation below can allocate, and a
  // binding in the guard environment might be replaced meanwhile.
  const auto held = [&](SEXP name) { return protect(held_value(guard_env, name)); };
  const Wrapper live = {held(r_support::symbol<"live">()), held(r_support::symbol<"body">())};
  const Wrapper repl = {held(r_support::symbol<"repl">()), held(r_support::symbol<"repl_body">())};
  SEXP helper = held(r_support::symbol<"helper">());
  SEXP formals = held(r_support::symbol<"formals">());
  SEXP internal = held(r_support::symbol<"internal">());
  // Before the capture there is no `helper`, so the guard answers false here and evaluates
  // nothing.
  if (!is_closure(helper) || !is_base_internal(internal)) return false;
  if (!live.is_captured() || !repl.is_captured()) return false;

  SEXP frame = R_GetCurrentEnv();
  if (!is_undebugged(frame)) return false;
  // The argument 0 asks for the function that calls the helper. As the call is evaluated in
  // `frame`, that is the function which made the .Call.
  SEXP call = protect(Rf_lang2(helper, protect(Rf_ScalarInteger(0))));
  SEXP running = protect(Rf_eval(call, frame));
  // `internal` is examined a second time because R code has run since the first. Either wrapper
  // will do, but the formals must fit in both cases.
  return is_closure(running) && is_undebugged(running) && is_base_internal(internal) &&
         !ANY_ATTRIB(running) && (live.is_original_of(running) || repl.is_original_of(running)) &&
         has_plain_formals(running, formals);
}

}  // namespace

bool wrapper_guard_holds(SEXP guard_env) {
  r_support::Protect protect;
  return protect.release(caller_is_wrapper(guard_env, protect));
}

// Expects `frozen`, `live`, `repl` and `internal` in the guard environment already, and adds the
// other four entries. Both wrappers are held against the same frozen closure, and if one of them
// fails, nothing is stored.
SEXP C_quarvel_probe_wrapper_capture(SEXP guard_env) {
  SEXP frozen = value_of<"frozen">(guard_env);
  SEXP live = value_of<"live">(guard_env);
  SEXP repl = value_of<"repl">(guard_env);
  SEXP internal = value_of<"internal">(guard_env);
  if (!is_base_internal(internal) || !wrapper_closure_matches(live, frozen) ||
      !wrapper_closure_matches(repl, frozen) || ANY_ATTRIB(frozen)) {
    return r_support::r_flag(false);
  }
  r_support::Protect protect;
  const bool defined = define_all(
      guard_env, {{r_support::symbol<"helper">(), protect(make_sys_function_helper(internal))},
                  {r_support::symbol<"body">(), R_ClosureBody(live)},
                  {r_support::symbol<"repl_body">(), R_ClosureBody(repl)},
                  {r_support::symbol<"formals">(), R_ClosureFormals(frozen)}});
  return r_support::r_flag(protect.release(defined));
}

SEXP C_quarvel_probe_wrapper_guard(SEXP guard_env) {
  return r_support::r_flag(wrapper_guard_holds(guard_env));
}

}  // namespace quarvel::guards
