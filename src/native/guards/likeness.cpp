/*
 * Decides whether closures are the same code by comparing their parts as trees, with a fixed
 * budget for each comparison. The checks that involve sources first pair the source files of the
 * two copies, and give up when there is no such pair; the pair then goes to the comparison, so
 * that those two environments may differ. DEEP_IDENTICAL serves the checks that read the call kept
 * in byte code, and SRCFILE_AWARE_EQUAL those that start from the closure's expression. Screens
 * run before the costlier comparisons and bound what these can meet.
 */
#include "native/guards/likeness.h"

#include "native/proofs/comparison.h"
#include "native/proofs/functions.h"
#include "native/proofs/screen.h"

namespace quarvel::guards {
namespace {

using proofs::AttributeLimits;
using proofs::Budget;
using proofs::ComparisonRules;
using proofs::EnvironmentPair;
using proofs::is_closure;
using proofs::is_compiled;
using proofs::passes_screen;
using proofs::same_enclosure;
using proofs::ScreenRules;
using proofs::structures_equal;
using proofs::TREE_TYPES;

constexpr int PLAIN_VALUE_BUDGET = 4096;
constexpr int DEEP_COMPARE_BUDGET = 8192;
constexpr int WHOLE_CLOSURE_BUDGET = 32'768;

constexpr ComparisonRules DEEP_IDENTICAL = {
    .max_depth = 96,
    .attributes = {.max_count = 16, .allows_row_names = false},
    .same_object_is_equal = true,
    .tags_are_nodes = true,
};

constexpr ComparisonRules SRCFILE_AWARE_EQUAL = {
    .max_depth = 96,
    .attributes = {.max_count = 8},
    .same_object_is_equal = true,
    .tags_are_nodes = true,
    .strings_are_nodes = true,
    .closure_environment_is_node = true,
};

constexpr ScreenRules SIMPLE_CLOSURE_TREE = {
    .max_depth = 64,
    .attributes = {.max_count = 16},
    .max_length = 4096,
    .strings_are_nodes = true,
    .closure_environment_is_node = true,
};

constexpr ScreenRules PLAIN_VALUE_TREE = {
    .types = TREE_TYPES.without({CLOSXP, BCODESXP}),
    .max_depth = 64,
    .attributes = {.max_count = 0},
    .max_length = 4096,
    .strings_are_nodes = true,
};

// Two copies of a function were parsed from two source files, or both from none.
std::optional<EnvironmentPair> source_files(SEXP a, SEXP b, AttributeLimits limits) {
  const EnvironmentPair files = {proofs::srcfile_attribute(a, limits),
                                 proofs::srcfile_attribute(b, limits)};
  const auto both_are = [&](SEXPTYPE type) {
    return r_support::has_type(files.left, type) && r_support::has_type(files.right, type);
  };
  // An environment on one side and R's NULL on the other give nothing. Two NULLs do count as a
  // pair, so callers must test the optional and not what it holds.
  return both_are(ENVSXP) || both_are(NILSXP) ? std::optional(files) : std::nullopt;
}

// The source that byte code holds as its first constant, if that is a call. Else R's NULL.
SEXP compiled_call(SEXP closure) {
  if (!is_compiled(closure)) return R_NilValue;
  // The CDR of a byte code object holds its constants, so the body must be known to be byte code
  // before this is read.
  SEXP constants = CDR(R_ClosureBody(closure));
  if (!r_support::is_ordinary(constants, VECSXP) || XLENGTH(constants) == 0) return R_NilValue;
  return r_support::has_type(VECTOR_ELT(constants, 0), LANGSXP) ? VECTOR_ELT(constants, 0)
                                                                : R_NilValue;
}

std::optional<EnvironmentPair> compiled_source_files(SEXP f, SEXP g) {
  // R's NULL stands here both for a closure that is not compiled and for one whose first constant
  // is no call.
  if (compiled_call(f) == R_NilValue || compiled_call(g) == R_NilValue) return std::nullopt;
  return source_files(compiled_call(f), compiled_call(g), DEEP_IDENTICAL.attributes);
}

bool closure_parts_confined(SEXP closure) {
  // Built for each call, since the rules carry the closure's own environment. Depth and attributes
  // have the limits of DEEP_IDENTICAL, so the screen and the later comparison agree on them.
  const ScreenRules rules = {.max_depth = DEEP_IDENTICAL.max_depth,
                             .attributes = DEEP_IDENTICAL.attributes,
                             .closure_environment = R_ClosureEnv(closure)};
  return passes_screen(closure, rules, DEEP_COMPARE_BUDGET);
}

std::optional<EnvironmentPair> simple_closure_source_files(SEXP a, SEXP b) {
  // The enclosure test is cheap and spares two screens, each of which may use a budget of 32,768.
  if (!same_enclosure(a, b) || !passes_screen(a, SIMPLE_CLOSURE_TREE, WHOLE_CLOSURE_BUDGET) ||
      !passes_screen(b, SIMPLE_CLOSURE_TREE, WHOLE_CLOSURE_BUDGET)) {
    return std::nullopt;
  }
  return source_files(R_ClosureExpr(a), R_ClosureExpr(b), SRCFILE_AWARE_EQUAL.attributes);
}

bool srcfile_aware_equal(SEXP a, SEXP b, EnvironmentPair files) {
  // Each call starts with the full budget, so the four comparisons of compare_closure_parts() do
  // not use up one another's.
  return structures_equal(a, b, SRCFILE_AWARE_EQUAL, WHOLE_CLOSURE_BUDGET, files);
}

}  // namespace

// Bodies are not looked at: `function(x) x + 1` and `function(x) x - 1` made in one environment
// are equivalent here.
bool formals_equivalent(SEXP f, SEXP g) {
  return same_enclosure(f, g) && declared_alike(f, g, false);
}

bool declared_alike(SEXP live, SEXP compiled, bool with_sources) {
  // One budget object is handed to both comparisons, the formals first and then the sources.
  Budget budget(DEEP_COMPARE_BUDGET);
  if (!is_closure(live) || !is_closure(compiled) ||
      !structures_equal(R_ClosureFormals(live), R_ClosureFormals(compiled), DEEP_IDENTICAL,
                        budget)) {
    return false;
  }
  if (!with_sources) return true;
  const auto files = compiled_source_files(live, compiled);
  return files && structures_equal(compiled_call(live), compiled_call(compiled), DEEP_IDENTICAL,
                                   budget, *files);
}

// `live` is compared twice: with `source` by R's own identical(), which leaves byte code aside,
// and then with `compiled` part by part, byte code included.
bool frozen_closure_matches(SEXP live, SEXP source, SEXP compiled, InnerClosures inner) {
  if (!same_enclosure(live, source) || !same_enclosure(live, compiled)) return false;
  const auto files = compiled_source_files(live, compiled);
  // R's comparison takes no budget, so the screen of `live` must come before it.
  if (!files || !closure_parts_confined(live) || !is_identical(live, source)) return false;

  ComparisonRules rules = DEEP_IDENTICAL;
  // With closures out of the comparable types, an inner closure can pass only as the same object
  // on both sides; an equal copy fails.
  if (inner == InnerClosures::Same) rules.types = rules.types.without({CLOSXP});
  Budget budget(DEEP_COMPARE_BUDGET);
  // R_ClosureBody() gives the byte code itself, where R_ClosureExpr() would give the expression it
  // was compiled from.
  return structures_equal(R_ClosureFormals(live), R_ClosureFormals(compiled), rules, budget,
                          *files) &&
         structures_equal(R_ClosureBody(live), R_ClosureBody(compiled), rules, budget, *files);
}

bool is_plain_value_tree(SEXP x) { return passes_screen(x, PLAIN_VALUE_TREE, PLAIN_VALUE_BUDGET); }

bool has_plain_formals(SEXP closure, SEXP expected) {
  // Stricter than is_identical(): byte code, closure environments and source references all count.
  constexpr int EXACTLY = IDENT_USE_BYTECODE | IDENT_USE_CLOENV | IDENT_USE_SRCREF;
  return is_closure(closure) && is_plain_value_tree(R_ClosureFormals(closure)) &&
         R_compute_identical(R_ClosureFormals(closure), expected, EXACTLY);
}

std::optional<std::array<bool, 4>> compare_closure_parts(SEXP a, SEXP b) {
  const auto files = simple_closure_source_files(a, b);
  if (!files) return std::nullopt;
  // The order is formals, expression, body, whole. Four times false means that the closures were
  // compared and differ, while an empty result means that they could not be compared.
  return std::array{srcfile_aware_equal(R_ClosureFormals(a), R_ClosureFormals(b), *files),
                    srcfile_aware_equal(R_ClosureExpr(a), R_ClosureExpr(b), *files),
                    srcfile_aware_equal(R_ClosureBody(a), R_ClosureBody(b), *files),
                    srcfile_aware_equal(a, b, *files)};
}

bool wrapper_closure_matches(SEXP a, SEXP b) {
  if (!is_compiled(a) || !is_compiled(b)) return false;
  const auto files = simple_closure_source_files(a, b);
  return files && srcfile_aware_equal(a, b, *files);
}

}  // namespace quarvel::guards
