// Whether an R object is small and simple enough to be handed to identical() or trusted.
#pragma once

#include "native/proofs/trees.h"
#include "rapi/r.h"

namespace quarvel::proofs {

// Every node costs one unit of the budget: attribute values, tags, heads, tails and list elements.
struct ScreenRules {
  TypeSet types = TREE_TYPES;
  int max_depth = 0;  // the root is at depth 0
  AttributeLimits attributes = {};
  R_xlen_t max_length = R_XLEN_T_MAX;        // of any vector
  bool strings_are_nodes = false;            // the elements of character vectors
  bool closure_environment_is_node = false;  // besides the formals and the body
  SEXP closure_environment = nullptr;        // if given, the only one that a closure may have
};

bool passes_screen(SEXP x, const ScreenRules& rules, Budget& budget, int depth = 0);

// With a budget of its own.
inline bool passes_screen(SEXP x, const ScreenRules& rules, int nodes) {
  Budget budget(nodes);
  return passes_screen(x, rules, budget);
}

}  // namespace quarvel::proofs
