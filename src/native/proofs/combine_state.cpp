/*
 * Decides whether native code may stand in for vctrs, by comparing what R would find now with what
 * the package captured earlier. The captured list is first completed with two S3 method tables and
 * validated; each later request validates it again and wraps it in a proof object. That object
 * answers two questions, one for naming a result and one for combining pieces, by walking the
 * environments from which R would look up functions and methods. A single mismatch makes the
 * answer false, and callers then decline.
 */
#include "native/proofs/combine_state.h"

#include "native/columns/recognisers.h"
#include "native/proofs/arithmetic_dependencies.h"
#include "native/proofs/functions.h"
#include "native/proofs/helper_frames.h"
#include "native/support/protect.h"

namespace quarvel::proofs {
namespace {

// The enumerators are positions in the captured lists, so their order must match the order of
// capture. Ptype2 to AsDouble must also stay contiguous: has_methods_and_primitives() treats that
// range as the package's own methods and the rest as those of vctrs.
enum class Method { Unchop, Ptype2, Cast, Proxy, Restore, AsDouble, Finalise, SetNames, Count };
enum class Primitive { Names, Dim, AsDouble, SetNames, DoubleColon, Assign, Count };
// Rlang is an environment, while the other parts are lists of functions.
enum class Callee { Helpers, BaseFunctions, Imports, Primitives, Rlang, Count };
enum class Import { NamesRepairMissing, CheckDotsEmpty, CurrentEnv, Count };

const r_support::LazySymbol HELPERS[] = {".dta_promote",
                                         ".dta_common_ptype",
                                         ".dta_ptype",
                                         ".reconcile_dta_metadata",
                                         ".restore_dta_metadata",
                                         ".dta_classes_from",
                                         ".dta_combine_value_labels",
                                         ".reconcile_dta_metadata_attributes",
                                         ".apply_haven_labelled_class",
                                         ".dta_snapshot",
                                         ".cast_to_dta",
                                         ".compact_dta_storage_matches"};
// Matched to the captured list by position: "NextMethod" is found at 4 here, and element 4 of the
// capture is what it is compared with. Reordering one without the other breaks the proof.
const r_support::LazySymbol BASE_FUNCTIONS[] = {"double",       "is.factor",  "paste0",
                                                "identical",    "NextMethod", "environment",
                                                "parent.frame", "sys.frame"};
// Positions count here too: "length" stands at 5.
const r_support::LazySymbol PRIMITIVES[] = {
    "list", "c",      ".Call", "is.null",   "nargs",     "length",       "!=", "&&",      "if",
    "{",    "return", "<-",    "UseMethod", ".Internal", "attributes<-", "-",  ".subset", "attr"};
// Those of them that vctrs' `names<-` method and NextMethod() call.
const r_support::LazySymbol NAMING_PRIMITIVES[] = {"is.null", "length", "!=", "&&",       "if",
                                                   "{",       "return", "<-", ".Internal"};

// Methods that would take over if anyone defined them.
const r_support::LazySymbol PTYPE_METHODS[] = {"vec_ptype.dta_numeric", "vec_ptype.dta_double",
                                               "vec_ptype.vctrs_vctr", "vec_ptype.double"};
// The default method is left out because it must exist: methods_unchanged() compares it with the
// captured one.
const r_support::LazySymbol FINALISE_METHODS[] = {
    "vec_ptype_finalise.dta_numeric", "vec_ptype_finalise.dta_double",
    "vec_ptype_finalise.vctrs_vctr", "vec_ptype_finalise.double"};
const r_support::LazySymbol NAMES_METHODS[] = {"names.dta_numeric", "names.dta_double",
                                               "names.vctrs_vctr", "names.double", "names.default"};
const r_support::LazySymbol DIM_METHODS[] = {"dim.dta_numeric", "dim.dta_double", "dim.vctrs_vctr",
                                             "dim.double", "dim.default"};
// Methods for classes that dispatch tries ahead of vctrs_vctr, so one of these would run in place
// of the vctrs method.
const r_support::LazySymbol SET_NAMES_BEFORE_VCTRS[] = {"names<-.dta_numeric",
                                                        "names<-.dta_double"};
// Methods that NextMethod() could reach from the vctrs method, before the internal default.
const r_support::LazySymbol SET_NAMES_AFTER_VCTRS[] = {"names<-.double", "names<-.default"};
const r_support::LazySymbol SET_NAMES_NARROW[] = {"names<-.dta_byte", "names<-.dta_int",
                                                  "names<-.dta_long", "names<-.dta_float"};

using Environments = std::initializer_list<SEXP>;

// In `chains` a name must be unbound in the environment and everything enclosing it; in `tables`
// only the environment itself is searched. An empty list of either kind adds no condition.
bool methods_absent(std::span<const r_support::LazySymbol> methods, Environments chains,
                    Environments tables) {
  return std::ranges::all_of(methods, [&](SEXP name) {
    return std::ranges::all_of(chains, [&](SEXP e) { return symbol_unbound_in_chain(e, name); }) &&
           std::ranges::all_of(tables, [&](SEXP e) { return binding_absent(e, name); });
  });
}

// Checks the captured values alone, not what is bound to their names today; CombineProof does
// that.
bool has_methods_and_primitives(CombineState state) {
  if (!r_support::is_plain(state[Combine::Methods], VECSXP, Record<Method>::LENGTH) ||
      !r_support::is_plain(state[Combine::Primitives], VECSXP, Record<Primitive>::LENGTH)) {
    return false;
  }
  for (R_xlen_t i = 0; i < Record<Method>::LENGTH; ++i) {
    const auto which = static_cast<Method>(i);
    // True for positions 1 to 5. Those closures must live in the package's namespace, and Unchop,
    // Finalise and SetNames in that of vctrs.
    const bool is_ours = which >= Method::Ptype2 && which <= Method::AsDouble;
    SEXP method = VECTOR_ELT(state[Combine::Methods], i);
    SEXP home = state[is_ours ? Combine::Package : Combine::Vctrs];
    if (!is_closure(method) || R_ClosureEnv(method) != home) return false;
  }
  for (R_xlen_t i = 0; i < Record<Primitive>::LENGTH; ++i) {
    if (!is_primitive(VECTOR_ELT(state[Combine::Primitives], i))) return false;
  }
  return true;
}

// The list must already have its full length, since every part is read by position. The exact
// vctrs version is required because the native code reproduces the behaviour of that release.
bool capture_state_list_valid(CombineState state) {
  constexpr Combine ENVIRONMENTS[] = {Combine::Vctrs, Combine::Package, Combine::VctrsTable,
                                      Combine::BaseTable};
  return std::ranges::all_of(ENVIRONMENTS,
                             [&](Combine at) { return is_plain_environment(state[at]); }) &&
         has_methods_and_primitives(state) &&
         r_columns::is_dta_numeric_class(state[Combine::Class], stata::NumericKind::Double) &&
         is_plain_string(state[Combine::Storage], "double") &&
         is_plain_string(state[Combine::VctrsVersion], "vctrs-0.7.3") &&
         r_support::is_plain(state[Combine::ValidationFunctions], VECSXP,
                             VALIDATION_FUNCTION_COUNT) &&
         r_support::is_plain(state[Combine::Callees], VECSXP, Record<Callee>::LENGTH);
}

// A valid state, with its parts by name.
class CombineProof {
 public:
  // Keeps bare references to parts of the state and protects none of them, so the state list must
  // stay reachable while the proof is in use.
  explicit CombineProof(CombineState state)
      : state_(state),
        vctrs_(state[Combine::Vctrs]),
        package_(state[Combine::Package]),
        vctrs_table_(state[Combine::VctrsTable]),
        base_table_(state[Combine::BaseTable]),
        methods_(state[Combine::Methods]),
        primitives_(state[Combine::Primitives]),
        callees_(state[Combine::Callees]) {}

  // has_shared_callees() goes first because the later checks read elements of those lists by
  // position. The table must still be the captured one, or a method missing from the captured
  // table could be present in the table that R consults.
  bool holds_for_naming(SEXP frame, NumericPath path) const {
    return has_shared_callees() && s3_methods_table(R_BaseNamespace) == base_table_ &&
           naming_not_intercepted(frame, path) && naming_method_unchanged(frame) &&
           naming_callees_seen_from(vctrs_) && naming_callees_seen_from(R_BaseNamespace);
  }

  // The list lengths and the rlang environment are checked ahead of callees_unchanged() and
  // imports_unchanged(), which read from them.
  bool holds_for_combining(SEXP unchop) const {
    return has_shared_callees() && is_plain_environment(callees_[Callee::Rlang]) &&
           numeric_helper_dependencies_proof(package_, CombinePath) && callees_unchanged() &&
           imports_unchanged() && closures_match(unchop, methods_[Method::Unchop]) &&
           s3_methods_table(vctrs_) == vctrs_table_ &&
           s3_methods_table(R_BaseNamespace) == base_table_ && methods_unchanged() &&
           combining_not_intercepted() && generics_unchanged() &&
           validation_functions_intact(package_, state_[Combine::ValidationFunctions], same_source);
  }

 private:
  // capture_state_list_valid() checks only how many parts Callees has, so the lengths of these
  // three lists are checked here, against the name arrays and enumerators that index them.
  bool has_shared_callees() const {
    return r_support::is_ordinary(callees_[Callee::BaseFunctions], VECSXP,
                                  std::ssize(BASE_FUNCTIONS)) &&
           r_support::is_ordinary(callees_[Callee::Imports], VECSXP, Record<Import>::LENGTH) &&
           r_support::is_ordinary(callees_[Callee::Primitives], VECSXP, std::ssize(PRIMITIVES));
  }

  SEXP imported(Import which) const { return Record<Import>(callees_[Callee::Imports])[which]; }

  // S3 dispatch looks from the calling environment before it turns to the registered methods, so
  // both the frame and vctrs are searched along with the base table. The last two conditions are
  // implications: the narrow classes matter only on the computed path, and the `names` methods
  // only on the scalar path.
  bool naming_not_intercepted(SEXP frame, NumericPath path) const {
    const auto absent = [&](std::span<const r_support::LazySymbol> methods) {
      return methods_absent(methods, {frame, vctrs_}, {base_table_});
    };
    return absent(SET_NAMES_BEFORE_VCTRS) && absent(SET_NAMES_AFTER_VCTRS) &&
           (path != ComputedPath || absent(SET_NAMES_NARROW)) &&
           (path != ScalarPath || absent(NAMES_METHODS));
  }

  // The method must be invisible from the frame, registered in the base table, and seen from vctrs
  // as the same captured closure. A copy visible from the frame would be dispatched to ahead of
  // the registered one.
  bool naming_method_unchanged(SEXP frame) const {
    SEXP name = r_support::symbol<"names<-.vctrs_vctr">();
    return symbol_unbound_in_chain(frame, name) &&
           binding_matches_closure(base_table_, name, methods_[Method::SetNames]) &&
           chain_binding_matches_closure(vctrs_, name, methods_[Method::SetNames]) &&
           chain_binding_matches_closure(vctrs_, r_support::symbol<"names_repair_missing">(),
                                         imported(Import::NamesRepairMissing));
  }

  bool naming_callees_seen_from(SEXP env) const {
    // Looks up the captured value through the name's position in PRIMITIVES, so every entry of
    // NAMING_PRIMITIVES has to appear there too.
    const auto is_captured = [&](const r_support::LazySymbol& name) {
      SEXP expected =
          VECTOR_ELT(callees_[Callee::Primitives], position_of(PRIMITIVES, name.name()));
      return same_primitive(lookup_function_binding(name, env), expected);
    };
    SEXP next_method =
        VECTOR_ELT(callees_[Callee::BaseFunctions], position_of(BASE_FUNCTIONS, "NextMethod"));
    return binding_equivalent_in_chain(env, r_support::symbol<"NextMethod">(), next_method) &&
           std::ranges::all_of(NAMING_PRIMITIVES, is_captured);
  }

  // Code from the package, vctrs, rlang and base can run during a combine, and each resolves names
  // from its own namespace. A base function masked for one of them would go unnoticed if only the
  // others were checked. The helpers are looked up from the package alone.
  bool callees_unchanged() const {
    const auto sees_base = [&](SEXP env) {
      return sees_functions(env, BASE_FUNCTIONS, callees_[Callee::BaseFunctions]) &&
             sees_functions(env, PRIMITIVES, callees_[Callee::Primitives], same_primitive);
    };
    return sees_functions(package_, HELPERS, callees_[Callee::Helpers]) && sees_base(package_) &&
           sees_base(vctrs_) && sees_base(callees_[Callee::Rlang]) && sees_base(R_BaseNamespace);
  }

  bool imports_unchanged() const {
    // The import has to be the captured closure both as vctrs sees it and in its home namespace.
    // is_closure() comes first because R_ClosureEnv() needs a closure.
    const auto unchanged = [&](SEXP name, Import which, SEXP home) {
      SEXP expected = imported(which);
      return is_closure(expected) && R_ClosureEnv(expected) == home &&
             chain_binding_matches_closure(vctrs_, name, expected) &&
             chain_binding_matches_closure(home, name, expected);
    };
    SEXP rlang = callees_[Callee::Rlang];
    return unchanged(r_support::symbol<"names_repair_missing">(), Import::NamesRepairMissing,
                     vctrs_) &&
           unchanged(r_support::symbol<"check_dots_empty0">(), Import::CheckDotsEmpty, rlang) &&
           unchanged(r_support::symbol<"current_env">(), Import::CurrentEnv, rlang);
  }

  // vctrs looks for a method in the global environment before its own table.
  bool dispatches_to(SEXP name, Method expected) const {
    // A global definition is therefore the one compared: an equivalent copy passes, and a
    // different one fails even if the table still holds the captured method.
    SEXP home = binding_absent(R_GlobalEnv, name) ? vctrs_table_ : R_GlobalEnv;
    return closures_equivalent(binding_value_in(home, name), methods_[expected]);
  }

  // Each method is checked where it would be found. Restore must not be bound in the vctrs
  // namespace itself, where it would come before the table, and `names<-` must come from the base
  // table with no copy in the package or the global environment.
  bool methods_unchanged() const {
    SEXP restore = r_support::symbol<"vec_restore.dta_numeric">();
    SEXP set_names = r_support::symbol<"names<-.vctrs_vctr">();
    return dispatches_to(r_support::symbol<"vec_ptype2.dta_numeric.dta_numeric">(),
                         Method::Ptype2) &&
           dispatches_to(r_support::symbol<"vec_cast.dta_numeric.dta_numeric">(), Method::Cast) &&
           dispatches_to(r_support::symbol<"vec_proxy.dta_numeric">(), Method::Proxy) &&
           binding_absent(vctrs_, restore) &&
           binding_equivalent_in_chain(vctrs_table_, restore, methods_[Method::Restore]) &&
           binding_equivalent_in_chain(package_, r_support::symbol<"as.double.dta_numeric">(),
                                       methods_[Method::AsDouble]) &&
           binding_matches_closure(vctrs_, r_support::symbol<"vec_ptype_finalise.default">(),
                                   methods_[Method::Finalise]) &&
           binding_absent(package_, set_names) && binding_absent(R_GlobalEnv, set_names) &&
           binding_matches_closure(base_table_, set_names, methods_[Method::SetNames]);
  }

  // The prototype methods are sought in the global environment and the vctrs table, the same two
  // places as in dispatches_to(). The other groups go through ordinary S3 dispatch, so whole
  // chains of enclosing environments must be free of them too.
  bool combining_not_intercepted() const {
    return methods_absent(PTYPE_METHODS, {}, {R_GlobalEnv, vctrs_table_}) &&
           methods_absent(FINALISE_METHODS, {vctrs_}, {vctrs_table_}) &&
           methods_absent(NAMES_METHODS, {package_, vctrs_}, {base_table_}) &&
           methods_absent(DIM_METHODS, {package_}, {base_table_}) &&
           methods_absent(SET_NAMES_BEFORE_VCTRS, {package_}, {base_table_}) &&
           methods_absent(SET_NAMES_AFTER_VCTRS, {package_, vctrs_}, {base_table_});
  }

  // The methods proved above are reached through these generics, so a masked generic would bypass
  // them.
  bool generics_unchanged() const {
    const auto sees = [&](SEXP env, SEXP name, Primitive expected) {
      return chain_binding_matches_closure(env, name, primitives_[expected]);
    };
    return sees(package_, R_NamesSymbol, Primitive::Names) &&
           sees(vctrs_, R_NamesSymbol, Primitive::Names) &&
           sees(package_, R_DimSymbol, Primitive::Dim) &&
           sees(package_, r_support::symbol<"as.double">(), Primitive::AsDouble) &&
           sees(package_, r_support::symbol<"names<-">(), Primitive::SetNames);
  }

  CombineState state_;
  SEXP vctrs_;
  SEXP package_;
  SEXP vctrs_table_;
  SEXP base_table_;
  Record<Method> methods_;
  Record<Primitive> primitives_;
  Record<Callee> callees_;
};

// Unset and a plain FALSE both pass; TRUE, NA or a value of another shape does not. The option can
// change during a session, so it is read for each combine.
bool vctrs_may_guess() {
  SEXP no_guessing = Rf_GetOption1(r_support::symbol<"vctrs.no_guessing">());
  return no_guessing == R_NilValue ||
         (r_support::is_plain(no_guessing, LGLSXP, 1) && LOGICAL_ELT(no_guessing, 0) == FALSE);
}

}  // namespace

SEXP complete_combine_state(SEXP captured) {
  constexpr R_xlen_t TABLE_COUNT = 2;
  if (!r_support::is_plain(captured, VECSXP, CombineState::LENGTH - TABLE_COUNT)) return R_NilValue;
  r_support::Protect protect;
  SEXP list = protect(Rf_allocVector(VECSXP, CombineState::LENGTH));
  const CombineState state(list);
  // `from` stands still at the two tables: positions 0 to 6 copy captured 0 to 6, positions 7 and
  // 8 are looked up, and positions 9 and 10 copy captured 7 and 8. Vctrs has to come before
  // VctrsTable in the enum, because its slot must be filled when the table is looked up.
  for (R_xlen_t to = 0, from = 0; to < CombineState::LENGTH; ++to) {
    switch (static_cast<Combine>(to)) {
      case Combine::VctrsTable:
        SET_VECTOR_ELT(list, to, s3_methods_table(state[Combine::Vctrs]));
        break;
      case Combine::BaseTable: SET_VECTOR_ELT(list, to, s3_methods_table(R_BaseNamespace)); break;
      default: SET_VECTOR_ELT(list, to, VECTOR_ELT(captured, from++));
    }
  }
  return protect.release(capture_state_list_valid(state) ? list : R_NilValue);
}

std::optional<CombineState> as_combine_state(SEXP list) {
  const CombineState state(list);
  // The length is tested first, so that capture_state_list_valid() does not read past the end of a
  // shorter list.
  if (r_support::is_plain(list, VECSXP, CombineState::LENGTH) && capture_state_list_valid(state))
    return state;
  return std::nullopt;
}

bool double_combine_frame_proof(SEXP frame, NumericPath path) {
  // The state is found through the frame, as R code there would find it. A frame that sees no
  // valid state simply fails the proof.
  const auto state = as_combine_state(state_dependencies(
      resolve_symbol_value(r_support::symbol<".double_combine_state">(), frame)));
  return state && CombineProof(*state).holds_for_naming(frame, path);
}

// Expects a state that as_combine_state() accepted, as the proof reads its parts without checking
// the list again.
bool combine_dependencies_unchanged(CombineState state, SEXP unchop) {
  return CombineProof(state).holds_for_combining(unchop) && vctrs_may_guess();
}

SEXP assigned_unchop(SEXP frame, CombineState state) {
  const Record<Primitive> primitives(state[Combine::Primitives]);
  // If the frame sees another `<-`, the replaced statement might not assign the result at all, so
  // no function is reported.
  if (!binding_equivalent_in_chain(frame, r_support::symbol<"<-">(),
                                   primitives[Primitive::Assign])) {
    return R_UnboundValue;
  }
  return namespace_export_value(frame, state[Combine::Vctrs], "vctrs",
                                r_support::symbol<"list_unchop">(),
                                primitives[Primitive::DoubleColon]);
}

bool sees_captured_dollar(SEXP frame, CombineState state) {
  // `$` must remain the last of the captured validation functions. The index is in range because a
  // valid state has exactly VALIDATION_FUNCTION_COUNT of them.
  SEXP last = VECTOR_ELT(state[Combine::ValidationFunctions], VALIDATION_FUNCTION_COUNT - 1);
  return binding_equivalent_in_chain(frame, R_DollarSymbol, last);
}

}  // namespace quarvel::proofs
