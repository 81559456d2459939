// The three questions on which every fast path ends. The library answers each with a refusal; the
// tests link the same objects with other answers, so nothing else may be defined beside them.
// The folder's own header: no other folder includes it.
#pragma once

#include "rapi/r.h"

namespace quarvel::guards {

enum class DebugState { Unknown = -1, NotDebugged = 0 };

// Whether R is debugging a closure or a frame, which no fast path may then bypass.
DebugState closure_debug_state(SEXP closure_or_frame);

// The last word on a guard environment whose 58 public closures are all unchanged.
bool accepts_bypassed_closures(SEXP guard_env);

// Whether pin entries that have all been accepted become the grouped pin table.
bool publishes_grouped_pins();

inline bool is_undebugged(SEXP closure_or_frame) {
  return closure_debug_state(closure_or_frame) == DebugState::NotDebugged;
}

}  // namespace quarvel::guards
