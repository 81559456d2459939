// The options, switches and hooks by which R code steers the fast paths.
#pragma once

#include "native/guards/quosures.h"
#include "native/support/objects.h"
#include "native/support/probes.h"
#include "native/support/protect.h"
#include "rapi/r.h"

namespace quarvel::fast_paths {

template <SymbolName Name>
SEXP option() {
  return Rf_GetOption1(symbol<Name>());
}

inline bool generates_doubles() {
  return guards::has_texts(option<"quarvel.generate_type">(), {"double"});
}

// Either value will do, since no path grows a table that is full. Any other is R code's to report.
inline bool auto_grow_is_valid() {
  SEXP setting = option<"quarvel.auto_grow">();
  return setting == R_NilValue || (!ALTREP(setting) && is_one_flag(setting));
}

inline SEXP pre_generation_hook() { return option<"quarvel.probe_grouped_pre_generation_hook">(); }

// Does nothing unless `hook` is a function. The caller protects the argument, if there is one.
inline void call_hook(SEXP hook, SEXP env, SEXP argument = nullptr) {
  if (!Rf_isFunction(hook)) return;
  Protect protect;
  Rf_eval(protect(argument == nullptr ? Rf_lang1(hook) : Rf_lang2(hook, argument)), env);
  protect.release();
}

inline bool asks_for_reset(SEXP reset) { return Rf_asLogical(reset) != FALSE; }

// Gives the previous mode.
inline SEXP switch_mode(ModeSwitch<>& mode, SEXP flag, const char* refusal) {
  const int value = Rf_asLogical(flag);
  if (value == NA_LOGICAL) Rf_error("%s", refusal);
  return r_flag(mode.set(value != FALSE));
}

}  // namespace quarvel::fast_paths
