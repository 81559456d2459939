/*
 * Does the work of four R helpers on numeric columns natively, once it is proven that the R code
 * would give the same result. Each entry point works in two ways: called from the helper itself,
 * it reads the arguments from that frame, and given an environment, it takes the values directly
 * and proves the dependencies from there. Three of the four go through publish() in the first way,
 * which binds the result as `native`. Arguments are read ahead of their evaluation and forced only
 * after success, so that a declined call leaves that to the R code.
 */
#include "native/proofs/numeric_helpers.h"

#include <optional>

#include "native/columns/arithmetic.h"
#include "native/columns/compact.h"
#include "native/columns/owned.h"
#include "native/columns/recognisers.h"
#include "native/proofs/arithmetic_dependencies.h"
#include "native/proofs/combine_state.h"
#include "native/proofs/diagnostics.h"
#include "native/proofs/doubles.h"
#include "native/proofs/functions.h"
#include "native/proofs/helper_frames.h"
#include "native/proofs/size_gate.h"

namespace quarvel::proofs {
namespace {

// A column without attributes and its storage; R's NULL when declined.
using Outcome = r_columns::ArithmeticResult;
// The kind is only a filler: callers test the column for R's NULL before they use it.
Outcome declined() { return {R_NilValue, stata::NumericKind::Double}; }

// Reads an argument before the helper has evaluated it, which is why the entry points call
// force_arguments() once they succeed.
template <r_support::SymbolName Name>
SEXP argument(SEXP env) {
  return resolve_symbol_value(r_support::symbol<Name>(), env);
}

bool asks_for_double(SEXP env) {
  return r_columns::storage_name_index(argument<"storage">(env)) == stata::NumericKind::Double;
}

// The zero must be a plain integer: a double 0 is refused.
bool is_not_temporal(SEXP env) { return is_plain_integer(argument<"temporal">(env), 0); }

// The variable in `.declared_dta_storage(variable)`, or R's NULL for any other call.
SEXP declared_variable(SEXP call) {
  // `.declared_dta_storage(x = price)` gives the symbol `price`, while
  // `.declared_dta_storage(price[1])` gives R's NULL because its argument is not a symbol. A call
  // without arguments also passes the tests of shape, and ends as R's NULL for the same reason.
  SEXP arguments = CDR(call);
  const bool matches = CAR(call) == r_support::symbol<".declared_dta_storage">() &&
                       !ANY_ATTRIB(call) && TAG(call) == R_NilValue &&
                       CDR(arguments) == R_NilValue &&
                       (TAG(arguments) == R_NilValue || TAG(arguments) == r_support::symbol<"x">());
  return matches && r_support::has_type(CAR(arguments), SYMSXP) ? CAR(arguments) : R_NilValue;
}

// `minimum` is either a value that names a storage or a call that has not been evaluated. The call
// is understood without running it, so its function must be equivalent to `declared` and its
// variable must hold doubles. Both are looked up from where the call would be evaluated, not from
// `env`.
std::optional<stata::NumericKind> resolve_minimum_storage(SEXP env, SEXP declared) {
  const Resolution minimum = resolve(r_support::symbol<"minimum">(), env, {.promises = 15});
  if (minimum.call == R_NilValue) return r_columns::storage_name_index(minimum.value);
  SEXP column = resolve_symbol_value(declared_variable(minimum.call), minimum.call_env);
  if (!r_support::has_type(column, REALSXP) ||
      !binding_equivalent_in_chain(minimum.call_env, CAR(minimum.call), declared)) {
    return std::nullopt;
  }
  return r_columns::declared_kind(column);
}

// The helper's frame.

bool enters(SEXP frame, NumericPath path) {
  // The size gate comes first, so a call that it turns away does not pay for the proof.
  return numeric_size_gate(frame, path) && numeric_entry_frame_proof(frame, path);
}

bool native_binding_free(SEXP frame) {
  return binding_absent_unlocked(frame, r_support::symbol<"native">());
}

// Binds what work(frame) makes as `native` in the frame of the calling helper.
template <class Work>
SEXP publish(NumericPath path, NumericEntry entry, std::initializer_list<SEXP> arguments,
             Work work) {
  // The environment of the closure that made the .Call, which enters() then proves to be the
  // helper's.
  SEXP frame = R_GetCurrentEnv();
  if (!enters(frame, path) || !native_binding_free(frame)) return r_support::r_flag(false);
  const Outcome outcome = work(frame);
  if (outcome.column == R_NilValue) return r_support::r_flag(false);

  r_support::Protect protect;
  SEXP column = protect(r_columns::set_dta_numeric_class(outcome.column, outcome.kind));
  // Forcing a promise can run R code, which may bind `native` or lock the frame. That is why the
  // binding is tested again before the write. If it is no longer free, the answer is FALSE and R
  // does the work with arguments that are already evaluated.
  force_arguments(frame, arguments);
  const bool still_free = native_binding_free(frame);
  if (still_free) {
    Rf_defineVar(r_support::symbol<"native">(), column, frame);
    numeric_entries.add(entry);
  }
  return r_support::r_flag(protect.release(still_free));
}

// Scalar arithmetic.

// The shape of `x op y` as an environment holds it.
struct Arithmetic {
  stata::NumericKind kind;  // of the column
  // True for `1 - x` with a column x, where the order of the operands changes the result.
  bool reversed;            // the column is y
  bool add;
};

std::optional<stata::NumericKind> column_kind(SEXP x) {
  return r_columns::is_plain_dta_double(x) ? stata::NumericKind::Double
                                           : r_columns::compact_arithmetic_kind(x);
}

std::optional<Arithmetic> read_arithmetic(SEXP env) {
  SEXP x = argument<"x">(env);
  SEXP y = argument<"y">(env);
  SEXP op = argument<"op">(env);
  const bool add = is_plain_string(op, "+");
  // A number as the first operand makes the second one the column. For `price - 1` the result has
  // `reversed` and `add` both false, and for `1 + price` both are true.
  const bool reversed = r_columns::scalar_number_value(x).has_value();
  const auto kind = column_kind(reversed ? y : x);
  if (!kind || !r_columns::scalar_number_value(reversed ? x : y)) return std::nullopt;
  if (!add && !is_plain_string(op, "-")) return std::nullopt;
  return Arithmetic{*kind, reversed, add};
}

// Expects the shape that read_arithmetic() found for these same operands. The kind of the column
// must also be the minimum storage: a compact byte column with a minimum of int is declined. An
// unresolved minimum is an empty optional, which equals no kind, so it is declined by the same
// comparison.
Outcome calculate(SEXP x, SEXP y, Arithmetic shape, SEXP env, SEXP declared, SEXP captured) {
  SEXP column = shape.reversed ? y : x;
  const auto constant = r_columns::scalar_number_value(shape.reversed ? x : y);
  const bool compact = r_columns::compact_numeric_of(column) != nullptr;
  const stata::NumericKind kind = compact ? shape.kind : stata::NumericKind::Double;
  if (!constant || resolve_minimum_storage(env, declared) != kind ||
      !scalar_public_dependencies_proof(env, captured) ||
      !numeric_helper_dependencies_proof(env, ScalarPath)) {
    return declined();
  }
  const columns::ScalarOperation operation = {*constant, shape.reversed, shape.add};
  if (compact) return r_columns::compact_scalar_arithmetic(column, operation, kind);
  return {r_columns::double_scalar_arithmetic(column, operation), kind};
}

// Asked only when an environment is given: the operand must be a plain or owned double, or a
// compact column that is not S4.
bool is_bare_operand(SEXP column) {
  return r_columns::is_plain_double_or_owned(column) ||
         (r_columns::compact_numeric_of(column) != nullptr && !Rf_isS4(column));
}

// Computed results.

// The smallest storage from `minimum` up that holds the values, if the code that would choose it is
// unchanged. A long is never made a float, which has fewer digits.
std::optional<stata::NumericKind> choose_storage(stata::NumericKind minimum, columns::FitFlags fits,
                                                 bool has_numbers, SEXP env) {
  // A kind is returned only if the entries of the table that the choice rests on are unchanged.
  // KeptNarrowPath stands for `.dta_storage` and PromotedPath for `.dta_float_max`.
  const auto proven = [&](stata::NumericKind kind, unsigned paths) {
    return numeric_helper_dependencies_proof(env, paths) ? std::optional(kind) : std::nullopt;
  };
  // Goes from the smallest up, so the first that fits wins: from a minimum of byte, values that
  // fit int and long but not byte become int.
  for (const stata::NumericKind kind :
       {stata::NumericKind::Byte, stata::NumericKind::Int, stata::NumericKind::Long}) {
    if (kind >= minimum && (fits & columns::fit_flag(kind)) != 0)
      return proven(kind, KeptNarrowPath);
  }
  // No further proof is asked for here, as neither constant has a part in this choice.
  if (minimum == stata::NumericKind::Long || minimum == stata::NumericKind::Double)
    return stata::NumericKind::Double;
  if ((fits & columns::fit_flag(stata::NumericKind::Float)) == 0)
    return proven(stata::NumericKind::Double, PromotedPath);
  // The largest float matters only if there is a number to compare with it, so a column with
  // nothing but missing values does not need that proof.
  return proven(stata::NumericKind::Float,
                has_numbers ? KeptNarrowPath | PromotedPath : KeptNarrowPath);
}

// Declines unless the doubles carry at most plain names, the functions are unchanged and
// `temporal` is 0. The storage is settled before store_values() makes a column, so nothing is
// built for a choice that cannot be proven.
Outcome compute_numeric_result(SEXP x, SEXP env, SEXP declared, SEXP primitives) {
  if (!r_columns::is_ordinary_or_owned_double(x) || !has_only_plain_names(x) ||
      !base_math_functions_intact(env, primitives) ||
      !numeric_helper_dependencies_proof(env, ComputedPath) || !is_not_temporal(env)) {
    return declined();
  }
  const auto minimum = resolve_minimum_storage(env, declared);
  if (!minimum) return declined();
  return r_support::with_protection([&](r_support::Protect& protect) {
    SEXP data = protect(r_columns::owned_backing_or_self(x));
    const auto survey = survey_values(data);
    if (!survey) return declined();
    // False for 10 missing values out of 10, and also for an empty column, where 0 is not below 0.
    const auto kind = choose_storage(*minimum, survey->fits, survey->missing < XLENGTH(data), env);
    return kind ? Outcome{store_values(data, *kind, *survey), *kind} : declined();
  });
}

// Constructing and validating doubles.

// Unstorable also stands for "not proven".
Storability proven_storability(SEXP x, SEXP env, SEXP functions, unsigned paths) {
  // The proofs come before the values are looked at, so a changed function costs no pass over the
  // data.
  if (!r_columns::is_plain_double_or_owned(x) ||
      !validation_functions_intact(env, functions, closures_equivalent) ||
      !numeric_helper_dependencies_proof(env, paths)) {
    return Storability::Unstorable;
  }
  r_support::Protect protect;
  return protect.release(storability_of(protect(r_columns::owned_backing_or_self(x))));
}

SEXP construct_owned_double(SEXP x, SEXP env, SEXP functions) {
  // An owned column needs one more entry of the table, `isTRUE`.
  const unsigned paths =
      r_columns::is_owned_real(x) ? ConstructPath | OwnedConstructPath : ConstructPath;
  const Storability storability = proven_storability(x, env, functions, paths);
  if (storability == Storability::Unstorable) return R_NilValue;
  // The values have been found storable as they are, so the column is a share of `x`. It is marked
  // as free of NA only if the storability is Complete.
  return with_no_na(r_columns::owned_share(x), storability == Storability::Complete);
}

bool doubles_fit_double(SEXP x, SEXP env, SEXP functions) {
  // Any storage but double is refused before the values are read.
  return asks_for_double(env) &&
         proven_storability(x, env, functions, HoldsPath) != Storability::Unstorable;
}

}  // namespace

SEXP scalar_arithmetic(SEXP x, SEXP y, SEXP env, SEXP declared, SEXP captured) {
  if (env == R_NilValue) {
    const auto arguments = {r_support::symbol<"x">(), r_support::symbol<"y">(),
                            r_support::symbol<"op">(), r_support::symbol<"minimum">()};
    return publish(ScalarPath, NumericEntry::Scalar, arguments, [&](SEXP frame) {
      const auto shape = read_arithmetic(frame);
      if (!shape || !double_combine_frame_proof(frame, ScalarPath)) return declined();
      return calculate(argument<"x">(frame), argument<"y">(frame), *shape, frame, declared,
                       captured);
    });
  }
  // The shape is read from the `x` and `y` of `env`, but the values come from the arguments, so
  // the caller must pass the same operands.
  const auto shape = read_arithmetic(env);
  if (!shape || !is_bare_operand(shape->reversed ? y : x)) return R_NilValue;
  r_support::Protect protect;
  SEXP column = protect(calculate(x, y, *shape, env, declared, captured).column);
  // `x` and `y` were passed as values, so just the other two arguments are left to force.
  if (column != R_NilValue)
    force_arguments(env, {r_support::symbol<"op">(), r_support::symbol<"minimum">()});
  return protect.release(column);
}

SEXP computed_numeric(SEXP result, SEXP env, SEXP declared, SEXP primitives) {
  if (env == R_NilValue) {
    const auto arguments = {r_support::symbol<"result">(), r_support::symbol<"temporal">(),
                            r_support::symbol<"minimum">()};
    return publish(ComputedPath, NumericEntry::Computed, arguments, [&](SEXP frame) {
      SEXP x = argument<"result">(frame);
      const bool admitted =
          r_columns::is_plain_double_or_owned(x) && double_combine_frame_proof(frame, ComputedPath);
      return admitted ? compute_numeric_result(x, frame, declared, primitives) : declined();
    });
  }
  const Outcome outcome = compute_numeric_result(result, env, declared, primitives);
  if (outcome.column == R_NilValue) return R_NilValue;
  r_support::Protect protect;
  // The two allocations that follow could otherwise collect the column.
  protect(outcome.column);
  SEXP answer = protect(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(answer, 0, outcome.column);
  SET_VECTOR_ELT(answer, 1, Rf_mkString(stata::storage_name(outcome.kind)));
  // `result` was passed as a value and needs no forcing. This comes last, when the answer is
  // complete and protected.
  force_arguments(env, {r_support::symbol<"temporal">(), r_support::symbol<"minimum">()});
  return protect.release(answer);
}

SEXP construct_double(SEXP x, SEXP env, SEXP functions) {
  if (env != R_NilValue) return construct_owned_double(x, env, functions);
  const auto arguments = {r_support::symbol<"x">(), r_support::symbol<".size">(),
                          r_support::symbol<"storage">(), r_support::symbol<"temporal">()};
  return publish(ConstructPath, NumericEntry::Construct, arguments, [&](SEXP frame) {
    // Only a call with no `.size`, double storage and a `temporal` of 0 is taken on. A failed
    // construction gives R's NULL as the column, which publish() treats as declined.
    if (argument<".size">(frame) != R_NilValue || !asks_for_double(frame) ||
        !is_not_temporal(frame) || !double_combine_frame_proof(frame, ConstructPath)) {
      return declined();
    }
    return Outcome{construct_owned_double(argument<"x">(frame), frame, functions),
                   stata::NumericKind::Double};
  });
}

SEXP double_fits(SEXP doubles, SEXP env, SEXP functions) {
  // A refusal is R's NULL for an environment but FALSE for the helper's own call.
  if (env != R_NilValue) {
    return doubles_fit_double(doubles, env, functions) ? r_support::r_flag(true) : R_NilValue;
  }
  SEXP frame = R_GetCurrentEnv();
  // This does not go through publish(), because there is no `native` to bind and so no need for
  // that name to be free.
  if (!enters(frame, HoldsPath) ||
      !doubles_fit_double(argument<"doubles">(frame), frame, functions)) {
    return r_support::r_flag(false);
  }
  force_arguments(frame, {r_support::symbol<"doubles">(), r_support::symbol<"storage">()});
  numeric_entries.add(NumericEntry::Holds);
  return r_support::r_flag(true);
}

}  // namespace quarvel::proofs
