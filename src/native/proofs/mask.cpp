/*
 * Builds in C what the R helper's loop would build: an environment with one active binding per
 * column, each backed by its own small closure. The mutation's state is read from the frame and
 * its parent first, and then the functions that the helper relies on are proven unchanged. The
 * frame is written to only when the mask is complete and a second reading of the state equals the
 * first. A failed check on the way gives R's NULL.
 */
#include "native/proofs/mask.h"

#include <climits>
#include <optional>

#include "native/proofs/functions.h"
#include "native/proofs/helper_frames.h"
#include "native/support/poll.h"
#include "native/support/protect.h"

namespace quarvel::proofs {
namespace {

// Where the search for a function starts: the helper's frame, the frame's parent or base's
// namespace.
enum class SeenFrom { Frame, Parent, Base };

struct MaskDependency {
  r_support::LazySymbol name;
  SeenFrom seen_from = SeenFrom::Frame;
};

// The list of dependencies has one more element after these: the expected `binding` closure.
const MaskDependency FUNCTIONS[] = {
    {"new.env"},
    {"makeActiveBinding"},
    {"$"},
    {"names"},
    {"as.name", SeenFrom::Base},
    {"force", SeenFrom::Parent},
    {"emptyenv"},
    {"is.character", SeenFrom::Base},
    {".Internal", SeenFrom::Base},
    {"[["},
    {"for"},
    {"{"},
    {"<-"},
    {"function"},
};

// The list is read by position, so FUNCTIONS and `expected` must keep the same order: `$` is third
// in the table and is compared with element 2. The length of `expected` must have been checked
// already.
bool functions_unchanged(SEXP frame, SEXP parent, SEXP expected) {
  R_xlen_t i = 0;
  return std::ranges::all_of(FUNCTIONS, [&](const MaskDependency& function) {
    SEXP env = function.seen_from == SeenFrom::Frame    ? frame
               : function.seen_from == SeenFrom::Parent ? parent
                                                        : R_BaseNamespace;
    return binding_equivalent_in_chain(env, function.name, VECTOR_ELT(expected, i++));
  });
}

// With 14 functions the list must have 15 elements, and the length is checked before anything
// indexes into it. A `binding` in the frame itself would hide the parent's, so it must be absent
// there.
bool helper_unchanged(SEXP frame, SEXP parent, SEXP expected) {
  SEXP name = r_support::symbol<"binding">();
  return metadata_state_ready(parent) &&
         r_support::is_plain(expected, VECSXP, std::ssize(FUNCTIONS) + 1) &&
         functions_unchanged(frame, parent, expected) && binding_absent(frame, name) &&
         defines_closure(parent, name, VECTOR_ELT(expected, std::ssize(FUNCTIONS)), SHORT_SOURCE);
}

// The mutation in progress, as the helper's frame shows it.
struct MaskState {
  SEXP current;  // each column's generation, by name
  // For a promise of the default, this is the value read from the state, as the promise itself has
  // not been evaluated.
  SEXP id;
  R_BindingType_t id_binding;
  SEXP id_expression;  // if that is a promise

  // Objects are compared by address, so two readings are equal only if the bindings still hold the
  // very same objects.
  bool operator==(const MaskState&) const = default;

  // The helper's loop evaluates `id` with its first column.
  bool forces_id() const { return id_binding == R_BindingTypeDelayed && XLENGTH(current) > 0; }
};

// Whether `id` is a promise to evaluate `state$id` in the frame itself.
bool is_default_id(SEXP frame) {
  // A caller who writes `state$id` as the argument also makes such a call, but in the caller's
  // environment, where `state` may be something else. Hence the test of the promise's environment.
  // If the expression has another shape, `operands` is R's NULL and the comparisons fail.
  SEXP id = r_support::symbol<"id">();
  SEXP operands = plain_call_arguments(R_DelayedBindingExpression(id, frame), R_DollarSymbol, 2);
  return R_DelayedBindingEnvironment(id, frame) == frame &&
         CAR(operands) == r_support::symbol<"state">() && CADR(operands) == id;
}

std::optional<MaskState> mask_state_bindings(SEXP frame, SEXP parent) {
  // A `state` in the frame would hide the parent's, which is the one read below.
  if (!binding_absent(frame, r_support::symbol<"state">()) || R_ParentEnv(frame) != parent) {
    return std::nullopt;
  }
  SEXP state = binding_value_in(parent, r_support::symbol<"state">());
  SEXP id = r_support::symbol<"id">();
  MaskState found = {binding_value_in(state, r_support::symbol<"current">()),
                     binding_value_in(frame, id), R_GetBindingType(id, frame), R_NilValue};
  if (found.id_binding == R_BindingTypeForced) {
    found.id_expression = R_ForcedBindingExpression(id, frame);
  } else if (found.id_binding == R_BindingTypeDelayed && is_default_id(frame)) {
    found.id_expression = R_DelayedBindingExpression(id, frame);
    found.id = binding_value_in(state, id);
  }
  // build_mask() counts columns in an int, hence the limit. NA is the smallest int, so the test
  // for a negative `id` refuses it too.
  const bool is_well_formed =
      is_plain_named_list(found.current) && XLENGTH(found.current) <= INT_MAX &&
      r_support::is_plain(found.id, INTSXP, 1) && INTEGER_ELT(found.id, 0) >= 0;
  return is_well_formed ? std::optional(found) : std::nullopt;
}

// The state, if the frame can also take every binding that the build ends with.
std::optional<MaskState> writable_state(SEXP frame, SEXP parent, bool publish) {
  if (!binding_writable(frame, r_support::symbol<"name">())) return std::nullopt;
  if (publish && !binding_absent(frame, r_support::symbol<"bindings">())) return std::nullopt;
  const auto state = mask_state_bindings(frame, parent);
  // A locked `id` matters only if it would be written: with no columns the promise stays as it is.
  if (state && state->forces_id() && R_BindingIsLocked(r_support::symbol<"id">(), frame))
    return std::nullopt;
  return state;
}

// What every column's reader has in common.
class ReaderFactory {
 public:
  // The parts that are the same for each column are made once and shared by the readers. They are
  // protected by the caller's `protect`, which must outlive the factory. `id` is duplicated so
  // that a later change in place to the frame's value does not reach the readers.
  ReaderFactory(SEXP parent, SEXP id, r_support::Protect& protect)
      : parent_(parent),
        id_(protect(Rf_duplicate(id))),
        body_(protect(Rf_lang4(r_support::symbol<"read">(), r_support::symbol<"generation">(),
                               r_support::symbol<"name">(), r_support::symbol<"id">()))),
        generation_expression_(
            protect(Rf_lang3(R_Bracket2Symbol,
                             protect(Rf_lang3(R_DollarSymbol, r_support::symbol<"state">(),
                                              r_support::symbol<"current">())),
                             r_support::symbol<"name">()))) {}

  // What binding(state$current[[name]], name, id) returns.
  SEXP make(SEXP name, SEXP generation) const {
    r_support::Protect protect;
    SEXP env = protect(R_NewEnv(parent_, FALSE, 0));
    // Forced bindings keep an expression beside the value, so the environment looks like that of a
    // call whose arguments have been evaluated.
    R_MakeForcedBinding(r_support::symbol<"id">(), r_support::symbol<"id">(), id_, env);
    R_MakeForcedBinding(r_support::symbol<"name">(), r_support::symbol<"name">(),
                        protect(Rf_ScalarString(name)), env);
    R_MakeForcedBinding(r_support::symbol<"generation">(), generation_expression_, generation, env);
    return protect.release(R_mkClosure(R_NilValue, body_, env));
  }

 private:
  SEXP parent_;
  SEXP id_;
  SEXP body_;
  SEXP generation_expression_;
};

// False for a name that is not plain or is taken, or a generation that is not an environment.
bool bind_column(SEXP mask, SEXP name, SEXP generation, const ReaderFactory& readers) {
  if (!ascii_class_string(name) || !is_plain_environment(generation)) return false;
  SEXP variable = Rf_installChar(name);
  // The mask starts empty, so a name is taken only by an earlier column: for the names a, b, a the
  // third is refused and the whole mask is given up.
  if (!binding_absent(mask, variable)) return false;
  r_support::Protect protect;
  R_MakeActiveBinding(variable, protect(readers.make(name, generation)), mask);
  return protect.release(true);
}

SEXP build_mask(const MaskState& state, SEXP names, SEXP parent, r_support::Protect& protect) {
  const auto count = static_cast<int>(XLENGTH(names));
  const ReaderFactory readers(parent, state.id, protect);
  // A mask of 5 columns gets the default size of 29, and one of 40 gets 40. It stays protected by
  // the caller's `protect` after the return.
  SEXP mask = protect(R_NewEnv(R_EmptyEnv, TRUE, std::max(count, DEFAULT_ENVIRONMENT_SIZE)));
  for (int i = 0; i < count; ++i) {
    r_support::poll_at(i);
    if (!bind_column(mask, STRING_ELT(names, i), VECTOR_ELT(state.current, i), readers)) {
      return R_NilValue;
    }
  }
  return mask;
}

}  // namespace

SEXP try_mask_bindings(SEXP frame, SEXP parent, SEXP dependencies, bool publish) {
  // The empty environment also has the type of an environment, but nothing can be bound in it.
  if (!is_plain_environment(frame) || frame == R_EmptyEnv) return R_NilValue;
  if (parent == R_NilValue) parent = R_ParentEnv(frame);
  const auto state = writable_state(frame, parent, publish);
  if (!state || !helper_unchanged(frame, parent, dependencies)) return R_NilValue;

  return r_support::with_protection([&](r_support::Protect& protect) {
    // R code run by a poll could drop the last other reference to these. Holding them also keeps
    // their addresses from being reused, which the later comparison of states relies on.
    for (SEXP held : {parent, state->current, state->id, state->id_expression}) protect(held);
    SEXP names = protect(r_support::stored_attribute(state->current, R_NamesSymbol));
    SEXP mask = build_mask(*state, names, parent, protect);
    // The polls may have run R code.
    if (mask == R_NilValue || writable_state(frame, parent, publish) != state) return R_NilValue;
    // The frame is changed only from here on. The promise keeps its own expression and gets the
    // value that the loop's first column would have given it.
    if (state->forces_id()) {
      R_MakeForcedBinding(r_support::symbol<"id">(), state->id_expression, state->id, frame);
    }
    finish_loop_over(names, frame);
    if (publish) Rf_defineVar(r_support::symbol<"bindings">(), mask, frame);
    return mask;
  });
}

}  // namespace quarvel::proofs
