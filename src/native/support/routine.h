#pragma once

#include <span>

#include "native/support/boundary.h"
#include "rapi/r.h"

namespace quarvel::r_support {

// A module's share of the .Call table.
using RoutineTable = std::span<const R_CallMethodDef>;

template <auto Function>
R_CallMethodDef describe_routine(const char* name) {
  // Through void (*)(), the one function type that converts to any other without a warning.
  const auto entry = reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(guarded<Function>));
  return {name, entry, detail::Guarded<Function>::ARITY};
}

}  // namespace quarvel::r_support

// The table entry of a function: its own name and argument count, behind the exception boundary.
#define QUARVEL_ROUTINE(function) ::quarvel::r_support::describe_routine<function>(#function)

// Each folder lists its routines once, in its routines.def, as `ROUTINE(name, arguments...)` under
// the comment that describes the routine. Its routines.h includes the list with ROUTINE defined as
// the first of these, to declare them, and its routines.cpp with the second, to make the table.
#define QUARVEL_DECLARE_ROUTINE(function, ...) SEXP function(__VA_ARGS__);
#define QUARVEL_ROUTINE_ENTRY(function, ...) QUARVEL_ROUTINE(function),
