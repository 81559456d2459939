/*
 * Recognises `:=` calls captured in a quosure and passes their names and expressions to R as a
 * list of pairs. Entries read back from such a list are checked again for shape, names and
 * environment before use. NewSums accepts a batch only if its assignments all add the same
 * constant to the same symbol and their targets are new and distinct, and it can recheck and
 * describe one step at a time. Input that does not match gives std::nullopt or false and no error,
 * so the caller can turn to another route.
 */
#include "native/fast_paths/assignments.h"

#include <algorithm>

#include "native/fast_paths/syntax.h"
#include "native/fast_paths/tables.h"
#include "native/guards/closures.h"
#include "native/support/plain.h"

namespace quarvel::fast_paths {
namespace {

// The first two are positions in a pair, and PairLength is their number.
enum PairField { Name, Values, PairLength };

SEXP new_pair(const Assignment& assignment, SEXP env) {
  r_support::Protect protect;
  SEXP name = protect(Rf_ScalarString(assignment.name));
  // The expression is duplicated so that the new quosure shares no code object with the parsed
  // call.
  SEXP values = protect(new_quosure(protect(Rf_duplicate(assignment.expression)), env));
  return protect.release(
      r_support::with_names(r_support::r_list({name, values}), {"name", "values"}));
}

bool is_pair(SEXP x) {
  return guards::is_list_of(x, PairLength) &&
         guards::has_texts(r_support::stored_attribute(x, R_NamesSymbol), {"name", "values"});
}

// When a quosure is not asked for, a one-sided formula is expected: a `~` call with one argument.
bool are_values(SEXP x, ValuesAs values_as) {
  return values_as == ValuesAs::Quosure ? guards::is_quosure(x)
                                        : guards::is_call_of(x, r_support::symbol<"~">(), 1);
}

// An absent assignment and one that is not a sum both give std::nullopt, so two failures compare
// equal. Callers must compare with a sum that is known to exist.
std::optional<guards::SymbolPlusConstant> sum_of(const std::optional<Assignment>& assignment) {
  if (!assignment) return std::nullopt;
  return guards::parse_symbol_plus_constant(assignment->expression,
                                            guards::CallAttributes::Ignored);
}

}  // namespace

std::optional<AssignmentCall> AssignmentCall::parse(SEXP quosure) {
  if (!guards::is_quosure(quosure)) return std::nullopt;
  SEXP call = guards::quosure_expression(quosure);
  AssignmentCall parsed;
  parsed.env_ = guards::quosure_env(quosure);
  if (guards::is_call_of(call, r_support::symbol<":=">(), 2)) {
    // A call with two arguments must be infix, as in `b := a + 1`. The prefix form with two named
    // arguments has tags and is refused here; it does not go on to the batch form below.
    const bool is_infix = TAG(CDR(call)) == R_NilValue && TAG(CDDR(call)) == R_NilValue;
    if (!is_infix || !parsed.add(CADR(call), CADDR(call))) return std::nullopt;
    return parsed;
  }
  if (!guards::is_call_of(call, r_support::symbol<":=">(), BATCH_SIZE)) return std::nullopt;
  for (SEXP cell = CDR(call); cell != R_NilValue; cell = CDR(cell)) {
    // In the batch form, the argument names are the targets. An argument without a name has R's
    // NULL as its tag, which add() refuses because it is no symbol.
    if (!parsed.add(TAG(cell), CAR(cell))) return std::nullopt;
  }
  return parsed;
}

bool AssignmentCall::add(SEXP name, SEXP expression) {
  if (TYPEOF(name) != SYMSXP || name == R_DotsSymbol) return false;
  // Names are compared by address, which works because a symbol has one print name object. There
  // is no check for room here: parse() adds one item or BATCH_SIZE items.
  if (std::ranges::count(items(), PRINTNAME(name), &Assignment::name) != 0) return false;
  items_[count_++] = {PRINTNAME(name), expression};
  return true;
}

SEXP AssignmentCall::to_list() const {
  return guards::make_list(count_, [&](R_xlen_t i) { return new_pair(items_[i], env_); });
}

std::optional<Assignment> read_assignment(SEXP assignments, R_xlen_t position, SEXP env,
                                          ValuesAs values_as) {
  // A position past the end is read as R's NULL, which is_pair() then refuses.
  SEXP pair = position < XLENGTH(assignments) ? VECTOR_ELT(assignments, position) : R_NilValue;
  if (!is_pair(pair)) return std::nullopt;
  SEXP name = VECTOR_ELT(pair, Name);
  SEXP values = VECTOR_ELT(pair, Values);
  // An ALTREP name is refused before anything reads its element through the methods of its class.
  if (ALTREP(name) || !r_support::is_one_string(name) || !are_values(values, values_as) ||
      guards::quosure_env(values) != env) {
    return std::nullopt;
  }
  return Assignment{STRING_ELT(name, 0), guards::quosure_expression(values)};
}

std::optional<NewSums> NewSums::read(SEXP assignments, SEXP env, ValuesAs values_as, SEXP taken,
                                     bool (*same_name)(SEXP, SEXP), r_support::Protect& protect) {
  if (!is_batch(assignments) || !guards::is_environment(env)) return std::nullopt;
  // The first sum is the pattern that the rest of the batch has to equal.
  const auto first = sum_of(read_assignment(assignments, 0, env, values_as));
  if (!first) return std::nullopt;

  // Its blanks also refuse an empty name.
  SEXP targets = protect(Rf_allocVector(STRSXP, XLENGTH(assignments)));
  for (R_xlen_t i = 0; i < XLENGTH(targets); ++i) {
    const auto assignment = read_assignment(assignments, i, env, values_as);
    // The loop starts again at 0, so the first target is checked against the taken names too.
    // `targets` fills up as the loop runs: for b, c, b the third name is found in slot 0, and the
    // whole batch is refused.
    if (!assignment || sum_of(assignment) != first ||
        find_name(taken, assignment->name, same_name).any() ||
        find_name(targets, assignment->name, same_name).any()) {
      return std::nullopt;
    }
    SET_STRING_ELT(targets, i, assignment->name);
  }
  // The result holds bare pointers. `protect` covers the targets and the environment and must
  // outlive the result, while the caller has to keep the assignments alive.
  return NewSums{assignments, protect(env), values_as, first->source, first->constant, targets};
}

bool NewSums::still_asks_for(int step) const {
  // The list is read afresh, so a change made to it since read() gives false here. The names are
  // compared by address, not with same_name.
  const auto assignment = read_assignment(assignments, step, env, values_as);
  return assignment && assignment->name == target(step) &&
         sum_of(assignment) == guards::SymbolPlusConstant{source, constant};
}

SEXP NewSums::describe_step(int step, R_xlen_t rows, SEXP column, SEXP generated) const {
  r_support::Protect protect;
  // Steps count from 0 here and from 1 in the description, so step 0 is reported as 1.
  SEXP number = protect(Rf_ScalarInteger(step + 1));
  SEXP name = protect(Rf_ScalarString(target(step)));
  SEXP row_count = protect(r_support::r_size(rows));
  return protect.release(
      generated == nullptr
          ? r_support::with_names(r_support::r_list({number, name, row_count, column}),
                                  {"step", "target", "row_count", "rhs"})
          : r_support::with_names(r_support::r_list({number, name, row_count, column, generated}),
                                  {"step", "target", "row_count", "rhs", "generated"}));
}

}  // namespace quarvel::fast_paths
