// Snapshots of named closures. What is not a snapshot passes neither check.
// The folder's own header: no other folder includes it.
#pragma once

#include "rapi/r.h"

namespace quarvel::guards {

// Whether the closures are still bound, and nothing that was recorded of them has changed.
bool snapshot_check(SEXP snapshot);

// Whether they are still bound and have the same formals, bodies and environments.
bool snapshot_bindings_unchanged(SEXP snapshot);

}  // namespace quarvel::guards
