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
