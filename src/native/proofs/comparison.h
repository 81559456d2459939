// Whether two R objects have the same structure and contents, decided in bounded time and without
// running R code.
#pragma once

#include "native/proofs/trees.h"
#include "rapi/r.h"

namespace quarvel::proofs {

enum class AttributeRule {
  Pairwise,                 // the same tags in the same order, their values compared as nodes
  SourceReferencesIgnored,  // calls and pairlists may have those, and nothing may have others
  OnIntegersOnly,           // as in byte code's tables; screened, then left to identical()
};

// Every pair of nodes costs one unit of the budget. The two must agree in type and in being objects
// or S4. NULL, symbols, primitives and environments equal only themselves.
struct ComparisonRules {
  TypeSet types = TREE_TYPES;
  int max_depth = 0;  // the roots are at depth 0
  AttributeRule attribute_rule = AttributeRule::Pairwise;
  AttributeLimits attributes = {};
  bool same_object_is_equal = false;         // unexamined and of whatever type, unless ALTREP
  bool tags_are_nodes = false;               // otherwise they must be the same symbols
  bool strings_are_nodes = false;            // the elements of character vectors
  bool closure_environment_is_node = false;  // otherwise it must be the same one
  bool numbers_by_value = false;             // otherwise by their bits, which tell 0 from -0
  bool remembers_pairs = false;              // a part that both sides share out is compared once
};

// Two environments that count as equal, such as the source files of two copies of a function.
struct EnvironmentPair {
  SEXP left = nullptr;
  SEXP right = nullptr;
};

bool structures_equal(SEXP left, SEXP right, const ComparisonRules& rules, Budget& budget,
                      EnvironmentPair alike = {});

// With a budget of its own.
inline bool structures_equal(SEXP left, SEXP right, const ComparisonRules& rules, int nodes,
                             EnvironmentPair alike = {}) {
  Budget budget(nodes);
  return structures_equal(left, right, rules, budget, alike);
}

}  // namespace quarvel::proofs
