// What generate does with and without groups, once it has admitted a call.
// The folder's own header: no other folder includes it.
#pragma once

#include "core/support/function_ref.h"
#include "native/fast_paths/diagnostics.h"
#include "native/guards/gen_guard.h"
#include "native/support/protect.h"
#include "rapi/r.h"

namespace quarvel::fast_paths {

// `target = source + constant` from the frame of a verb whose `data` is that table, as long as new
// columns are to be doubles.
std::optional<guards::GenArguments> read_generate_call(SEXP frame, SEXP data);

// Runs generate(protect) if the path is on, and gives its answer.
SEXP attempt_generate(GenerateProbes& path,
                      support::FunctionRef<bool(r_support::Protect&)> generate);

// Prepares the column and runs the path's hook. Then, if is_unchanged(), computes it from the
// payload and appends it.
bool append_sum(GenerateProbes& path, SEXP data, const guards::GenArguments& call, SEXP payload,
                support::FunctionRef<bool()> is_unchanged, r_support::Protect& protect);

}  // namespace quarvel::fast_paths
