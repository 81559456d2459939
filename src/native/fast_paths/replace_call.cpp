/*
 * Recognises a replace call from the variables in its R frame, and can tell later whether it is
 * still the same call. The two quosures are parsed on their own first, which needs no frame;
 * reading a whole call applies the same parser and adds the conditions on the frame. A call that
 * qualifies is kept as a set of pointers with snapshots beside them. The later check reads the
 * frame again from scratch and compares both, so it notices replaced objects as well as objects
 * changed in place.
 */
#include "native/fast_paths/replace_call.h"

#include <algorithm>

#include "native/mutation/reference_frame.h"
#include "native/mutation/routines.h"

namespace quarvel::fast_paths {
namespace {

using guards::is_quosure;
using guards::quosure_expression;
using guards::value_of;

constexpr int MAX_ATTRIBUTES = 8;

enum Argument { Variable, Values, Where, ArgumentCount };

bool inherits_quosure(SEXP x) {
  return r_support::has_type(x, LANGSXP) && Rf_inherits(x, "quosure");
}

bool is_true(SEXP x) { return r_support::is_plain(x, LGLSXP, 1) && LOGICAL_ELT(x, 0) == TRUE; }

// The names must be these three, and `where` must hold a quosure of R's NULL, which means that no
// condition was given.
bool is_argument_list(SEXP x) {
  return r_support::is_ordinary(x, VECSXP, ArgumentCount) &&
         guards::has_texts(r_support::stored_attribute(x, R_NamesSymbol),
                           {"variable", "values", "where"}) &&
         is_quosure(VECTOR_ELT(x, Variable)) && is_quosure(VECTOR_ELT(x, Values)) &&
         is_quosure(VECTOR_ELT(x, Where)) && quosure_expression(VECTOR_ELT(x, Where)) == R_NilValue;
}

// If the name were bound between the quosure's environment and the global one, it could stand for
// that variable instead of a column.
bool can_only_mean_column(SEXP name, SEXP env) {
  return !guards::is_reserved_symbol(name) &&
         guards::unbound_along(env, guards::Reach::Global, name);
}

}  // namespace

std::optional<RightSide> parse_replace_syntax(SEXP variable, SEXP values) {
  if (!inherits_quosure(variable) || !inherits_quosure(values)) return std::nullopt;
  SEXP name = quosure_expression(variable);
  // The variable must be given as one string that is not empty. That it is a single string is
  // tested before its element is read.
  if (!r_support::is_plain(name, STRSXP) || !r_support::is_one_string(name) ||
      LENGTH(STRING_ELT(name, 0)) == 0) {
    return std::nullopt;
  }
  const auto side = parse_replacement(quosure_expression(values), STRING_ELT(name, 0));
  return side && side->form != RightSide::Form::Constant ? side : std::nullopt;
}

std::optional<ReplaceCall::Parts> ReplaceCall::Parts::of(SEXP frame) {
  SEXP shared = value_of<"shared">(frame);
  SEXP fast_promote = value_of<"fast_promote">(frame);
  SEXP arguments = value_of<"arguments">(frame);
  if (!r_support::is_ordinary(shared, LGLSXP) || XLENGTH(shared) > mutation::MAX_PHYSICAL_COLUMNS ||
      !is_true(fast_promote) || !is_argument_list(arguments) || !covers_all_rows_at_once(frame) ||
      !is_true(mutation::C_quarvel_peek_promote(frame))) {
    return std::nullopt;
  }
  SEXP variable = VECTOR_ELT(arguments, Variable);
  SEXP values = VECTOR_ELT(arguments, Values);
  const auto side = parse_replace_syntax(variable, values);
  // Only a sum names a source, so only then does the quosure's environment have to be searched.
  if (!side ||
      (side->is_sum() && !can_only_mean_column(side->source, guards::quosure_env(values)))) {
    return std::nullopt;
  }
  return Parts{.data = value_of<"data">(frame),
               .shared = shared,
               .fast_promote = fast_promote,
               .arguments = arguments,
               .variable = variable,
               .values = values,
               .where = VECTOR_ELT(arguments, Where),
               .target = STRING_ELT(quosure_expression(variable), 0),
               .right_side = *side};
}

std::optional<ReplaceCall> ReplaceCall::read(SEXP frame, SEXP data, SEXP shared, SEXP values,
                                             r_support::Protect& protect) {
  const auto parts = Parts::of(frame);
  // The objects handed to the native routine must be the very ones in the frame, not equal copies,
  // or later checks of the frame would say nothing about them.
  if (!parts || parts->data != data || parts->shared != shared || parts->values != values) {
    return std::nullopt;
  }
  // is_unchanged() compares addresses. An object that was freed could have its address used again
  // by another, so these two are kept alive.
  protect(parts->fast_promote);
  protect(parts->target);
  ReplaceCall call(frame, *parts, protect);
  // Pairs the four snapshots with four objects in order; the list below must not grow longer than
  // the array.
  auto snapshot = call.attributes_.begin();
  for (SEXP object : {parts->arguments, parts->variable, values, parts->where}) {
    if (!(snapshot++)->take(object, MAX_ATTRIBUTES, protect)) return std::nullopt;
  }
  return call;
}

bool ReplaceCall::is_unchanged() const {
  // The first comparison is by address and misses a flag set in place, which the second catches.
  // The third covers attributes, where a quosure keeps its environment.
  return Parts::of(frame_) == parts_ && shared_flags_.matches(parts_.shared) &&
         std::ranges::all_of(attributes_, &AttributeSnapshot::is_unchanged);
}

}  // namespace quarvel::fast_paths
