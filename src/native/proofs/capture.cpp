/*
 * Does natively what two R helpers would do with a wide list of columns, and declines whenever it
 * cannot prove the result. capture_shell() binds a bare copy of `data` as `columns`;
 * capture_initial() fills an empty `state` with one generation for each column. Both screen the
 * size cheaply, prove the frame and then the functions it sees, look the list up again, and only
 * then allocate and bind. A decline returns false with nothing bound, and a counter records the
 * reason.
 */
#include "native/proofs/capture.h"

#include <optional>

#include "native/columns/compact.h"
#include "native/columns/owned.h"
#include "native/columns/recognisers.h"
#include "native/columns/routines.h"
#include "native/proofs/dependencies.h"
#include "native/proofs/diagnostics.h"
#include "native/proofs/functions.h"
#include "native/proofs/helper_frames.h"

namespace quarvel::proofs {
namespace {

// Returns false so that a caller can count the reason and leave in one statement.
bool decline(CaptureCounter reason) {
  capture_counters.add(reason);
  return false;
}

// Narrower frames are not worth the proof.
constexpr R_xlen_t MIN_SHELL_COLUMNS = 64;
// A frame of 128 columns is declined here, though the shell capture would take it.
constexpr R_xlen_t MIN_INITIAL_COLUMNS = 129;
constexpr R_xlen_t MAX_COLUMNS = 4096;

// The proofs.

enum class Expected {
  // Positions in the captured list, which both entry points share. Each passes its own helper's
  // position to capture_frame_proof().
  ShellHelper,
  InitialHelper,
  Add,
  Helpers,
  BaseFunctions,
  Rlang,
  NewWeakref,
  NewEnv,
  In,
  Count
};
using CaptureDependencies = Record<Expected>;

const r_support::LazySymbol HELPERS[] = {".data_columns", ".plain_data_columns",
                                         ".capture_vornel_nested", ".metadata_copy",
                                         ".repair_data_table_container"};
// Positions matter twice: they select the captured function, and they appear in the checkpoint
// when a comparison fails.
const r_support::LazySymbol BASE_FUNCTIONS[] = {
    "unclass", "attributes<-", "names<-",        "attr",        "emptyenv", "$",
    "$<-",     "[[",           "[[<-",           "names",       "c",        "length",
    "+",       "is.null",      "is.environment", "is.function", "typeof",   "!=",
    ">",       ".Call",        ".Internal",      "::",          "for",      "{",
    "<-",      "if",           "return",         "||"};

// Both lists start with what only the shell capture relies on.
constexpr int SHELL_HELPER_COUNT = 2;
// Covers `unclass`, `attributes<-`, `names<-` and `attr`. The initial capture's loop starts after
// them, at `emptyenv`.
constexpr int SHELL_BASE_FUNCTION_COUNT = 4;

// How far the initial capture's proof came. A failed function adds its position.
enum Checkpoint {
  // The ranges do not overlap. The three helpers give 10 to 12, and a base function gives 100 plus
  // its position, so `.Call` at 19 is reported as 119.
  AllProven = 0,
  FrameProven = 1,
  HelperFailed = 10,
  HelpersProven = 20,
  BaseFunctionFailed = 100,
  AtWeakref = 200
};

// Overwrites the counter rather than adding to it, so it shows the latest checkpoint only.
void reach(int checkpoint) { capture_counters[CaptureCounter::LastDependency] = checkpoint; }

bool capture_frame_proof(SEXP frame, SEXP list, Expected helper) {
  const CaptureDependencies expected(list);
  // The order of these tests matters: the outer length is proven before any element is read, and
  // the nested lengths before later functions index into them.
  return r_support::is_plain(list, VECSXP, CaptureDependencies::LENGTH) &&
         r_support::is_plain(expected[Expected::Helpers], VECSXP, std::ssize(HELPERS)) &&
         r_support::is_plain(expected[Expected::BaseFunctions], VECSXP,
                             std::ssize(BASE_FUNCTIONS)) &&
         is_plain_environment(expected[Expected::Rlang]) && metadata_state_ready(frame) &&
         numeric_helper_entry_unchanged(frame, expected[helper]);
}

SEXP base_function(CaptureDependencies expected, std::string_view name) {
  return VECTOR_ELT(expected[Expected::BaseFunctions], position_of(BASE_FUNCTIONS, name));
}

bool sees_base_function(SEXP env, CaptureDependencies expected, SEXP name) {
  return binding_equivalent_in_chain(env, name,
                                     base_function(expected, r_support::text_of(PRINTNAME(name))));
}

// Each function is looked up from the environment of the code that relies on it: the outer helper
// from the frame, the inner one from the outer's environment, and the base functions from
// whichever helper needs them. A shadowing binding in any of these places is therefore noticed.
bool shell_dependencies_unchanged(SEXP frame, CaptureDependencies expected) {
  SEXP outer = VECTOR_ELT(expected[Expected::Helpers], 0);
  SEXP inner = VECTOR_ELT(expected[Expected::Helpers], 1);
  return is_closure(outer) && is_closure(inner) &&
         binding_equivalent_in_chain(frame, HELPERS[0], outer) &&
         binding_equivalent_in_chain(R_ClosureEnv(outer), HELPERS[1], inner) &&
         sees_base_function(R_ClosureEnv(inner), expected, r_support::symbol<"unclass">()) &&
         sees_base_function(R_ClosureEnv(inner), expected, r_support::symbol<"attributes<-">()) &&
         sees_base_function(R_ClosureEnv(outer), expected, r_support::symbol<"names<-">()) &&
         sees_base_function(R_ClosureEnv(outer), expected, r_support::symbol<"attr">());
}

bool helpers_unchanged(SEXP frame, CaptureDependencies expected) {
  for (int i = SHELL_HELPER_COUNT; i < std::ssize(HELPERS); ++i) {
    if (!binding_equivalent_in_chain(frame, HELPERS[i],
                                     VECTOR_ELT(expected[Expected::Helpers], i))) {
      reach(HelperFailed + i - SHELL_HELPER_COUNT);
      return false;
    }
  }
  reach(HelpersProven);
  return true;
}

bool base_functions_unchanged(SEXP frame, CaptureDependencies expected) {
  for (int i = SHELL_BASE_FUNCTION_COUNT; i < std::ssize(BASE_FUNCTIONS); ++i) {
    const r_support::LazySymbol& name = BASE_FUNCTIONS[i];
    if (name.name() == "typeof") continue;
    // Both views are needed, as a function may be shadowed for the frame and untouched for base's
    // own closures, or the reverse.
    if (!sees_base_function(frame, expected, name) ||
        !sees_base_function(R_BaseNamespace, expected, name)) {
      reach(BaseFunctionFailed + i);
      return false;
    }
  }
  return true;
}

bool new_weakref_unchanged(SEXP frame, CaptureDependencies expected) {
  reach(AtWeakref);
  SEXP rlang = expected[Expected::Rlang];
  // Uses the captured `::`, which base_functions_unchanged() has by then found to be the one the
  // frame sees.
  SEXP exported = namespace_export_value(frame, rlang, "rlang", r_support::symbol<"new_weakref">(),
                                         base_function(expected, "::"));
  // An unchanged body is not enough: `.Call` and `{` must also mean the same inside rlang.
  return closures_match(exported, expected[Expected::NewWeakref]) &&
         sees_base_function(rlang, expected, r_support::symbol<".Call">()) &&
         sees_base_function(rlang, expected, R_BraceSymbol);
}

bool initial_dependencies_unchanged(SEXP frame, CaptureDependencies expected) {
  reach(FrameProven);
  // Evaluated from left to right, which gives the checkpoint its meaning. A changed `add` leaves
  // it at 1, and a changed `new.env` or `%in%` leaves it at 20.
  const bool unchanged =
      defines_closure(frame, r_support::symbol<"add">(), expected[Expected::Add], LONG_SOURCE) &&
      helpers_unchanged(frame, expected) &&
      binding_equivalent_in_chain(frame, r_support::symbol<"new.env">(),
                                  expected[Expected::NewEnv]) &&
      binding_equivalent_in_chain(frame, r_support::symbol<"%in%">(), expected[Expected::In]) &&
      base_functions_unchanged(frame, expected) && new_weakref_unchanged(frame, expected);
  if (unchanged) reach(AllProven);
  return unchanged;
}

// The shapes.

// The list of at least `min_length` elements that `variable` resolves to, or R's NULL.
SEXP resolve_state_list(SEXP frame, SEXP variable, R_xlen_t min_length) {
  // Follows unforced arguments to the variable behind them without evaluating anything, looking
  // into 16 environments in all. An argument that is still a call has no value here and ends as
  // R's NULL.
  SEXP list = resolve(variable, frame, {.environments = 16}).value;
  const bool is_wide =
      r_support::is_ordinary(list, VECSXP) && !Rf_isS4(list) && XLENGTH(list) >= min_length;
  return is_wide ? list : R_NilValue;
}

bool is_live_compact(SEXP x) {
  // The class test comes first because the data slots exist only in an ALTREP object. The address
  // is checked because R restores a saved external pointer as a null one.
  return r_columns::is_numeric_altrep(x) && R_altrep_data2(x) == R_NilValue &&
         R_ExternalPtrAddr(R_altrep_data1(x)) != nullptr;
}

bool is_native_column(SEXP x) {
  if (!r_support::has_type(x, REALSXP) || Rf_isS4(x)) return false;
  const std::optional<stata::NumericKind> kind = r_columns::declared_kind(x);
  // An owned column qualifies only as a Stata double, while a compact one may have any declared
  // kind.
  return kind && r_columns::has_exact_dta_attributes(x, *kind) &&
         (r_columns::is_owned_real(x) ? kind == stata::NumericKind::Double : is_live_compact(x));
}

// How many of the columns are owned, if each is owned or compact and has a plain name of its own.
std::optional<R_xlen_t> count_owned(SEXP columns) {
  if (!is_plain_named_list(columns) || XLENGTH(columns) > MAX_COLUMNS) return std::nullopt;
  SEXP names = r_support::stored_attribute(columns, R_NamesSymbol);
  R_xlen_t owned = 0;
  for (R_xlen_t i = 0; i < XLENGTH(columns); ++i) {
    SEXP column = VECTOR_ELT(columns, i);
    if (!ascii_class_string(STRING_ELT(names, i)) || !is_native_column(column)) return std::nullopt;
    owned += r_columns::is_owned_real(column) ? 1 : 0;
  }
  // Rf_any_duplicated() gives 0 when there is no repeat, and otherwise the position of one counted
  // from 1.
  return Rf_any_duplicated(names, FALSE) == 0 ? std::optional(owned) : std::nullopt;
}

// The helper's `state` and the three empty vectors in it.
struct EmptyState {
  SEXP env;
  SEXP current;
  SEXP generations;
  SEXP names;

  // Compares the four pointers, so a slot replaced by another empty vector counts as changed.
  bool operator==(const EmptyState&) const = default;
};

std::optional<EmptyState> find_empty_state(SEXP frame) {
  SEXP env = binding_value_in(frame, r_support::symbol<"state">());
  const auto slot = [&](SEXP name) {
    // A locked slot reads as nothing and so fails the tests of emptiness. Values can thus be bound
    // later without meeting a lock.
    return binding_writable(env, name) ? binding_value_in(env, name) : R_UnboundValue;
  };
  const EmptyState state = {env, slot(r_support::symbol<"current">()),
                            slot(r_support::symbol<"generations">()), slot(R_NamesSymbol)};
  const bool is_empty = r_support::is_plain(state.current, VECSXP, 0) &&
                        r_support::is_plain(state.generations, VECSXP, 0) &&
                        r_support::is_plain(state.names, STRSXP, 0);
  return is_empty && binding_writable(frame, r_support::symbol<"name">()) ? std::optional(state)
                                                                          : std::nullopt;
}

// The work.

SEXP copy_shell(SEXP data, SEXP names) {
  r_support::Protect protect;
  SEXP shell = protect(Rf_allocVector(VECSXP, XLENGTH(data)));
  // Copies references, not data: the shell shares its columns with `data` and takes over the names
  // but no other attribute, such as the class.
  for (R_xlen_t i = 0; i < XLENGTH(data); ++i) SET_VECTOR_ELT(shell, i, VECTOR_ELT(data, i));
  Rf_setAttrib(shell, R_NamesSymbol, names);
  return protect.release(shell);
}

SEXP new_generation(SEXP column) {
  r_support::Protect protect;
  // The parent is the empty environment, so looking up a missing name in a generation cannot reach
  // other variables.
  SEXP generation = protect(R_NewEnv(R_EmptyEnv, TRUE, DEFAULT_ENVIRONMENT_SIZE));
  // The copy is protected because defining the variable may allocate before the environment holds
  // it.
  Rf_defineVar(r_support::symbol<"value">(), protect(r_columns::C_quarvel_metadata_copy(column)),
               generation);
  Rf_defineVar(r_support::symbol<"chunks">(), R_NilValue, generation);
  Rf_defineVar(r_support::symbol<"used">(), r_support::r_flag(false), generation);
  return protect.release(generation);
}

// False, with nothing bound, if R code that a poll ran has changed the state.
bool fill_state(SEXP frame, const EmptyState& state, SEXP columns, r_support::Protect& protect) {
  // The frame and the state may be the only holders of these, and R code run during a poll could
  // let go of them. They stay protected until the caller releases `protect`.
  for (SEXP held : {columns, state.env, state.current, state.generations, state.names}) {
    protect(held);
  }
  const R_xlen_t count = XLENGTH(columns);
  SEXP names = protect(Rf_duplicate(r_support::stored_attribute(columns, R_NamesSymbol)));
  SEXP current = protect(Rf_allocVector(VECSXP, count));
  SEXP references = protect(Rf_allocVector(VECSXP, count));
  for (R_xlen_t i = 0; i < count; ++i) {
    // An interrupt may leave by a jump. Nothing has been bound at this point, so the state is then
    // still empty.
    R_CheckUserInterrupt();
    // SET_VECTOR_ELT() returns the element it stored. `current` is protected and holds the
    // generation, so it needs no protection of its own.
    SEXP generation = SET_VECTOR_ELT(current, i, new_generation(VECTOR_ELT(columns, i)));
    // The generation is the key and there is no value or finalizer. The reference does not keep it
    // alive; `current` does.
    SET_VECTOR_ELT(references, i, R_MakeWeakRef(generation, R_NilValue, R_NilValue, FALSE));
  }
  Rf_setAttrib(current, R_NamesSymbol, names);

  // Must follow the last poll. The slots are read afresh and have to be the same empty vectors as
  // before, or values bound meanwhile would be overwritten.
  if (find_empty_state(frame) != state) return false;
  Rf_defineVar(r_support::symbol<"current">(), current, state.env);
  Rf_defineVar(r_support::symbol<"generations">(), references, state.env);
  Rf_defineVar(R_NamesSymbol, names, state.env);
  finish_loop_over(names, frame);
  return true;
}

}  // namespace

bool capture_shell(SEXP dependencies) {
  // A mode that is switched off is not counted as an attempt.
  if ((capture_mode.get() & ShellCapture) == 0) return false;
  capture_counters.add(CaptureCounter::ShellAttempts);
  SEXP frame = R_GetCurrentEnv();
  const auto find_data = [&] {
    return resolve_state_list(frame, r_support::symbol<"data">(), MIN_SHELL_COLUMNS);
  };
  if (find_data() == R_NilValue) return decline(CaptureCounter::ShapeDecline);
  if (!capture_frame_proof(frame, dependencies, Expected::ShellHelper)) {
    return decline(CaptureCounter::FrameDecline);
  }
  if (!shell_dependencies_unchanged(frame, CaptureDependencies(dependencies))) {
    return decline(CaptureCounter::DependencyDecline);
  }
  // Looked up again after the proofs rather than kept from the first screening, which served only
  // to turn away narrow lists early.
  SEXP data = find_data();
  SEXP names = r_support::stored_attribute(data, R_NamesSymbol);
  // A list of 4096 columns still passes. `columns` must be missing from an unlocked frame, as it
  // is defined there below.
  if (!r_support::is_plain(names, STRSXP, Rf_xlength(data)) || XLENGTH(data) > MAX_COLUMNS ||
      !binding_absent_unlocked(frame, r_support::symbol<"columns">())) {
    return decline(CaptureCounter::ShapeDecline);
  }

  r_support::Protect protect;
  // Built before the frame is touched, so a failed allocation leaves no partial result behind.
  SEXP shell = protect(copy_shell(data, names));
  force_arguments(frame, {r_support::symbol<"data">()});
  Rf_defineVar(r_support::symbol<"columns">(), shell, frame);
  capture_counters.add(CaptureCounter::ShellAdmitted);
  return protect.release(true);
}

bool capture_initial(SEXP dependencies) {
  if ((capture_mode.get() & InitialCapture) == 0) return false;
  capture_counters.add(CaptureCounter::BatchAttempts);
  SEXP frame = R_GetCurrentEnv();
  const auto find_columns = [&] {
    return resolve_state_list(frame, r_support::symbol<"columns">(), MIN_INITIAL_COLUMNS);
  };
  if (find_columns() == R_NilValue) return decline(CaptureCounter::ShapeDecline);
  if (!capture_frame_proof(frame, dependencies, Expected::InitialHelper)) {
    return decline(CaptureCounter::FrameDecline);
  }
  if (!initial_dependencies_unchanged(frame, CaptureDependencies(dependencies))) {
    return decline(CaptureCounter::DependencyDecline);
  }
  SEXP columns = find_columns();
  const auto owned = count_owned(columns);
  // One unsuitable column, a name that fails or a repeated name rejects the whole list; there is
  // no partial capture.
  if (!owned) return decline(CaptureCounter::ShapeDecline);
  const auto state = find_empty_state(frame);
  if (!state) return decline(CaptureCounter::StateDecline);

  // Read now because `columns` is no longer protected once fill_state()'s result has been
  // released.
  const auto count = static_cast<double>(XLENGTH(columns));
  r_support::Protect protect;
  // fill_state() adds its protections to this object, and release() drops them while passing the
  // result on.
  if (!protect.release(fill_state(frame, *state, columns, protect))) {
    return decline(CaptureCounter::CommitDecline);
  }
  capture_counters.add(CaptureCounter::BatchAdmitted);
  capture_counters.add(CaptureCounter::Generations, count);
  capture_counters.add(CaptureCounter::Owned, static_cast<double>(*owned));
  // Each accepted column is either owned or compact, so the rest are compact: 200 columns with 150
  // owned add 50 here.
  capture_counters.add(CaptureCounter::Compact, count - static_cast<double>(*owned));
  return true;
}

}  // namespace quarvel::proofs
