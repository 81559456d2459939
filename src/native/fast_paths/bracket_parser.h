// From what a user wrote between brackets to what the bracket paths work on.
// The folder's own header: no other folder includes it.
#pragma once

#include <optional>

#include "native/fast_paths/assignments.h"
#include "native/support/protect.h"
#include "rapi/r.h"

namespace quarvel::fast_paths {

// Whether the parser has just made this list, and so has just run the full guard. Answers for one
// call only.
bool take_fresh_assignments(SEXP assignments);

struct BracketDescriptor {
  NewSums sums;
  R_xlen_t source_position;
};

// For new columns from one canonical column of a reference frame.
std::optional<BracketDescriptor> describe_bracket(SEXP data, SEXP assignments, SEXP env,
                                                  r_support::Protect& protect);

}  // namespace quarvel::fast_paths
