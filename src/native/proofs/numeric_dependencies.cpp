/*
 * Holds the table of functions and constants that the native numeric paths rely on, and two proofs
 * that use it. One shows that a frame belongs to the helper of a given path, and the other that an
 * environment still sees what the chosen paths need. Both match the table by position with the
 * `dependencies` of `.numeric_helper_state`, so the two must be changed together.
 */
#include "native/proofs/numeric_dependencies.h"

#include "native/proofs/bindings.h"
#include "native/proofs/dependencies.h"
#include "native/proofs/helper_frames.h"
#include "native/proofs/profile.h"

namespace quarvel::proofs {
namespace {

using enum Origin;

// An entry with no path keeps its place in the list, but no path asks for its proof.
constexpr unsigned NO_PATH = 0;
// Bits 1 and 2, so 3. BUILDING adds 4 and 16 to make 23, which leaves out HoldsPath: entries that
// it needs name it separately.
constexpr unsigned ARITHMETIC = ScalarPath | ComputedPath;
constexpr unsigned BUILDING = ARITHMETIC | ConstructPath | CombinePath;

// The 50 functions must come first and the three constants last, because a profile covers just the
// first FUNCTION_COUNT entries.
const Dependency DEPENDENCIES[] = {
    {".dta_arith_base", Package, ScalarPath},
    {".dta_read_is_na", Package, ScalarPath},
    {".collapse_missing", Package, ScalarPath},
    {".dta_computed", Package, ARITHMETIC},
    {".tab_missing_codes", Package, BUILDING | HoldsPath},
    {".encode_dta_temporal", Package, BUILDING},
    {".dta_storage_candidates", Package, ARITHMETIC},
    {".invalid_dta_observed", Package, BUILDING | HoldsPath},
    {".construct_dta_numeric_trusted", Package, ARITHMETIC},
    {".metadata_copy", Package, BUILDING},
    {".repair_data_table_container", Package, BUILDING},
    {".construct_dta_numeric", Package, ConstructPath | CombinePath},
    {".dta_storage_holds", Package, HoldsPath},
    {".dta_storage_class", Package, BUILDING},
    {".declared_dta_storage", Package, ARITHMETIC | CombinePath},
    {".dta_data", Package, ScalarPath},
    {".metadata_view", Package, ScalarPath},
    {"is.primitive", Base, ScalarPath},
    {"rep", Base, BUILDING | HoldsPath},
    {"identical", Base, BUILDING | HoldsPath},
    {"inherits", Base, NO_PATH},
    {"utf8ToInt", Base, ConstructPath | CombinePath},
    {"/", Base, BUILDING | HoldsPath},
    {"$", Base, BUILDING | HoldsPath},
    {".Call", Base, BUILDING | HoldsPath},
    {"::", Base, ScalarPath},
    {"isTRUE", Base, CombinePath | OwnedConstructPath},
    {"attr<-", Base, BUILDING},
    {"paste0", Base, BUILDING},
    {"names<-", Base, BUILDING},
    {"names", Base, BUILDING},
    {"c", Base, BUILDING},
    {"{", Base, BUILDING},
    {"return", Base, BUILDING},
    {"<-", Base, BUILDING},
    {"if", Base, BUILDING},
    {"[[", Base, BUILDING},
    {"list", Base, BUILDING},
    {".Internal", Base, BUILDING},
    {"is.null", Base, NO_PATH},
    {"typeof", Base, NO_PATH},
    {"is.factor", Base, ConstructPath},
    {"%in%", Base, ConstructPath},
    {"dim", Base, ConstructPath},
    {"as.double", Base, ARITHMETIC | ConstructPath},
    {"&&", Base, NO_PATH},
    {"||", Base, NO_PATH},
    {"match", Base, NO_PATH},
    {"switch", Base, NO_PATH},
    {"attributes<-", Base, ScalarPath},
    {".dta_temporal_none", Constant, BUILDING},
    {".dta_float_max", Constant, PromotedPath},
    {".dta_storage", Constant, CombinePath | KeptNarrowPath},
};

// All but the constants.
constexpr R_xlen_t FUNCTION_COUNT = 50;

// Expects exactly one of the first four paths. HoldsPath is served by the default, as any other
// value would be.
std::string_view helper_name(NumericPath path) {
  switch (path) {
    case ScalarPath: return ".dta_arith_base";
    case ComputedPath: return ".dta_computed";
    case ConstructPath: return ".construct_dta_numeric";
    default: return ".dta_storage_holds";
  }
}

}  // namespace

bool numeric_entry_frame_proof(SEXP frame, NumericPath path) {
  SEXP expected = state_dependencies(numeric_helper_state(frame));
  const R_xlen_t helper = position_of(DEPENDENCIES, helper_name(path));
  // The type and length are tested before the element is read: `.construct_dta_numeric` is at
  // position 11, so the list needs at least 12 elements.
  return r_support::is_ordinary(expected, VECSXP) && helper < XLENGTH(expected) &&
         numeric_helper_entry_unchanged(frame, VECTOR_ELT(expected, helper));
}

bool numeric_helper_dependencies_proof(SEXP env, unsigned paths) {
  SEXP state = numeric_helper_state(env);
  SEXP expected = state_dependencies(state);
  SEXP profile = binding_value_in(state, r_support::symbol<"proof">());
  // A profile counts only if it was made from this very list. Otherwise it is dropped and the
  // comparison is made without one.
  if (!is_profile_of(profile, expected, FUNCTION_COUNT)) profile = R_NilValue;
  return dependencies_unchanged(env, DEPENDENCIES, expected, paths, profile);
}

}  // namespace quarvel::proofs
