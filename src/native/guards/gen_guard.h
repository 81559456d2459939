// Whether the generate verb, in the frame where it is running, would run the expected R code.
#pragma once

#include <optional>
#include <span>

#include "native/support/symbols.h"
#include "rapi/r.h"

namespace quarvel::guards {

// Remembers base's `::` for the guard to compare. The first thing that loading the library does.
void cache_base_double_colon();

// `target = source + constant`, with no condition. The frame's `arguments` keeps the objects alive.
struct GenArguments {
  SEXP values_env;
  SEXP source;  // a symbol
  SEXP target;  // an element of a character vector
  double constant;

  bool operator==(const GenArguments&) const = default;
};

std::optional<GenArguments> gen_arguments(SEXP frame);

struct GenGuardEnvs {
  SEXP base;
  SEXP bypassed;
  SEXP extra;
  SEXP wrapper;
  SEXP name_space;
  SEXP s3;
};

// What the frame's unforced promise `by` must be.
enum class GenBy { Null, Symbol };

// Calls a closure of the wrapper environment, and so may run R code.
bool gen_public_guard(SEXP frame, const GenGuardEnvs& envs, GenBy by);

// A primitive of base that a guard environment holds under another name.
struct PrimitiveAlias {
  r_support::LazySymbol alias;
  r_support::LazySymbol name;
  SEXPTYPE type = BUILTINSXP;
};

bool holds_base_primitives(SEXP guard_env, std::span<const PrimitiveAlias> primitives);

}  // namespace quarvel::guards
