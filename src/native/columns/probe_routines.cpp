// Routines through which tests, and the package's R code, see and change how a column is held.
#include <cmath>

#include "native/columns/compact.h"
#include "native/columns/diagnostics.h"
#include "native/columns/dictionary.h"
#include "native/columns/fitting.h"
#include "native/columns/owned.h"
#include "native/columns/routines.h"
#include "native/columns/string_cache.h"
#include "native/columns/vectors.h"
#include "native/support/objects.h"

namespace quarvel::r_columns {
namespace {

// A whole number from 1 to `largest`.
R_xlen_t positive_count(SEXP number, R_xlen_t largest, const char* invalid) {
  // NaN and NA fail the first comparison and so are refused. With largest 0, as for an empty
  // vector, no number is accepted.
  const double value = Rf_asReal(number);
  if (!(value >= 1 && value <= static_cast<double>(largest) && value == std::trunc(value))) {
    Rf_error("%s", invalid);
  }
  return static_cast<R_xlen_t>(value);
}

bool is_nonempty_altrep(SEXP x, SEXPTYPE type) {
  return ALTREP(x) && static_cast<SEXPTYPE>(TYPEOF(x)) == type && XLENGTH(x) > 0;
}

// Lets the dictionary probes below raise one common error instead of reading a value of another
// kind.
SEXP required_dictionary(SEXP x) {
  SEXP column = dictstring_resolve(x);
  if (column == R_NilValue) Rf_error("value is not an unmaterialized dictionary string");
  return column;
}

}  // namespace

SEXP C_quarvel_owned_info(SEXP x) {
  if (!is_owned_column(x)) return R_NilValue;
  // Taken as a copy, so the report describes one moment and cannot alter the column.
  const OwnedColumnState state = owned_state(x);
  r_support::Protect protect;
  SEXP info = protect(Rf_allocVector(VECSXP, 6));
  R_xlen_t next = 0;
  // Values are stored as soon as they are made, so none needs protection of its own. The calls
  // must stay in the order of the names given at the end.
  const auto add = [&](SEXP value) { SET_VECTOR_ELT(info, next++, value); };
  add(r_support::r_address(owned_backing(x)));
  add(r_support::r_flag(state.shared));
  add(r_support::r_flag(state.exposed));
  add(Rf_ScalarReal(static_cast<double>(data_bytes(x))));
  add(Rf_ScalarInteger(1));
  add(r_support::r_flag(state.finite_double));
  return protect.release(r_support::with_names(
      info, {"backing", "shared", "exposed", "bytes", "depth", "finite_double"}));
}

SEXP C_quarvel_owned_pointer(SEXP x, SEXP writable) {
  if (!is_owned_column(x)) Rf_error("owned column required for pointer probe");
  const int write = Rf_asLogical(writable);
  if (write == NA_LOGICAL) Rf_error("pointer access must be read-only or writable");
  // Must come before the backing is read, as it may replace it. Asking for a writable pointer
  // leaves x exposed for good.
  if (write) owned_prepare_write(x, true);
  SEXP backing = owned_backing(x);
  // The tag records the access: R_BaseEnv for writable, R_EmptyEnv for read-only. The pointer
  // protects the backing, so it remains usable even after x has moved to another one.
  return R_MakeExternalPtr(writable_data(backing), write ? R_BaseEnv : R_EmptyEnv, backing);
}

SEXP C_quarvel_owned_pointer_write(SEXP pointer, SEXP index, SEXP value) {
  // Accepts just the tag that C_quarvel_owned_pointer gives to writable pointers. The address is
  // null in a pointer restored from a saved session, for instance.
  if (TYPEOF(pointer) != EXTPTRSXP || R_ExternalPtrTag(pointer) != R_BaseEnv ||
      R_ExternalPtrAddr(pointer) == nullptr) {
    Rf_error("writable pointer required");
  }
  SEXP backing = R_ExternalPtrProtected(pointer);
  // Turns the 1-based index of R into an offset: index 1 becomes 0.
  const R_xlen_t i = positive_count(index, Rf_xlength(backing), "invalid pointer index") - 1;
  // Writes straight into the backing, without owned_prepare_write, so whoever holds that backing
  // sees the change. Numbers are coerced to the storage type, whereas a string must come as a
  // character vector of length one.
  switch (TYPEOF(backing)) {
    case LGLSXP: SET_LOGICAL_ELT(backing, i, Rf_asLogical(value)); break;
    case INTSXP: SET_INTEGER_ELT(backing, i, Rf_asInteger(value)); break;
    case REALSXP: SET_REAL_ELT(backing, i, Rf_asReal(value)); break;
    case STRSXP:
      if (!r_support::is_vector_of(value, STRSXP, 1)) Rf_error("one string required");
      SET_STRING_ELT(backing, i, STRING_ELT(value, 0));
      break;
    default: Rf_error("invalid pointer storage");
  }
  return R_NilValue;
}

SEXP C_quarvel_owned_set_string(SEXP x, SEXP index, SEXP value) {
  if (TYPEOF(x) != STRSXP || !is_owned_column(x) || !r_support::is_vector_of(value, STRSXP, 1)) {
    Rf_error("owned string and one replacement required");
  }
  const R_xlen_t i = positive_count(index, XLENGTH(x), "invalid string index") - 1;
  // On an owned column this runs set_elt_method, so a shared backing is copied first and the
  // cached facts are forgotten.
  SET_STRING_ELT(x, i, STRING_ELT(value, 0));
  return R_NilValue;
}

SEXP C_quarvel_is_unmaterialized_numeric_altrep(SEXP x) {
  return r_support::r_flag(unwrap_compact_numeric(x) != R_NilValue);
}

SEXP C_quarvel_is_materialized_numeric_altrep(SEXP x) {
  return r_support::r_flag(describe_materialized_numeric(x).has_value());
}

SEXP C_quarvel_numeric_storage_matches(SEXP x, SEXP storage, SEXP temporal) {
  // Storage that is not a single integer gives no kind, which ends in the error below and not in
  // FALSE.
  const auto kind = r_support::is_vector_of(storage, INTSXP, 1)
                        ? stata::numeric_kind_from_code(INTEGER_ELT(storage, 0))
                        : std::nullopt;
  const auto temporal_kind = temporal_kind_argument(temporal);
  if (!kind || !temporal_kind) Rf_error("invalid compact Stata storage probe");
  const columns::CompactNumeric* const record = compact_numeric_of(x);
  // A vector without a compact record answers FALSE, whatever kinds were asked for.
  return r_support::r_flag(record != nullptr && record->kind == kind &&
                           record->temporal == temporal_kind);
}

SEXP C_quarvel_owned_numeric_freeze(SEXP x, SEXP chunk_rows) {
  constexpr const char* INVALID =
      "owned numeric freeze requires compact values and positive chunk rows";
  r_support::Protect protect;
  // Pins the record for as long as protect lasts, because freezing allocates.
  const auto column = pin_compact_numeric(x, protect);
  if (!column) Rf_error("%s", INVALID);
  const R_xlen_t rows = positive_count(chunk_rows, R_XLEN_T_MAX, INVALID);
  SEXP frozen = protect(freeze_compact_numeric(*column, rows));
  // The frozen values start a new vector, so the class and other attributes are taken from x.
  SHALLOW_DUPLICATE_ATTRIB(frozen, x);
  return protect.release(frozen);
}

SEXP C_quarvel_owned_numeric_info(SEXP x) {
  const columns::CompactNumeric* const record = compact_numeric_of(x);
  // A value without a compact record is reported through a default one instead of raising an
  // error, so the counters can be read with any x.
  const columns::CompactNumeric column = record == nullptr ? columns::CompactNumeric{} : *record;
  const bool owned = column.owner != nullptr;
  // The order must match the names below. The last three entries do not depend on x.
  const double info[] = {static_cast<double>(owned),
                         static_cast<double>(column.length),
                         static_cast<double>(owned ? column.owner->chunk_count() : 0),
                         static_cast<double>(columns::owned_numeric_live_bytes()),
                         static_cast<double>(live_owned_storages()),
                         compatibility_bytes};
  return r_support::with_names(
      r_support::r_doubles(info),
      {"owned", "rows", "chunks", "native_bytes", "live_owners", "compatibility_bytes"});
}

SEXP C_quarvel_is_unmaterialized_dictstring(SEXP x) {
  return r_support::r_flag(dictstring_resolve(x) != R_NilValue);
}

SEXP C_quarvel_dictstring_cached_count(SEXP x) {
  SEXP cache = dictstring_pointer_cache(R_altrep_data1(required_dictionary(x)));
  return Rf_ScalarReal(static_cast<double>(count_cached_strings(cache)));
}

// The width is returned as a double, but one beyond R_LEN_T_MAX is refused.
SEXP C_quarvel_dictstring_max_width(SEXP x) {
  const std::size_t width = dictstring_storage(required_dictionary(x)).entries->max_width();
  if (width > R_LEN_T_MAX) Rf_error("invalid quarvel string-dictionary value");
  return Rf_ScalarReal(static_cast<double>(width));
}

SEXP C_quarvel_force_altrep_materialization(SEXP x) {
  if (!ALTREP(x) || (TYPEOF(x) != REALSXP && TYPEOF(x) != STRSXP)) {
    Rf_error("internal materialization probe requires an ALTREP vector");
  }
  // Called for its side effect: it makes the ALTREP class provide its data in memory. The request
  // is read-only, so an owned column does not become exposed.
  DATAPTR_RO(x);
  return x;
}

SEXP C_quarvel_mutate_first_numeric_altrep(SEXP x, SEXP value) {
  if (!is_nonempty_altrep(x, REALSXP) || !r_support::is_vector_of(value, REALSXP, 1)) {
    Rf_error("internal writable ALTREP probe requires a nonempty numeric ALTREP vector");
  }
  // Read before the writable pointer is asked for, so x and value may be the same vector.
  const double first = REAL_ELT(value, 0);
  // REAL asks for writable access. On an owned column that goes through dataptr_method, which
  // copies a shared backing and marks the column exposed. x itself is changed, not a duplicate.
  REAL(x)[0] = first;
  return x;
}

SEXP C_quarvel_mutate_first_dictstring_altrep(SEXP x, SEXP value) {
  if (!is_nonempty_altrep(x, STRSXP) || !r_support::is_vector_of(value, STRSXP, 1)) {
    Rf_error("internal writable ALTSTRING probe requires a nonempty string ALTREP vector");
  }
  r_support::Protect protect;
  // The string is protected because the write may run a class method that allocates, as
  // set_elt_method does when it has to copy.
  SET_STRING_ELT(x, 0, protect(STRING_ELT(value, 0)));
  return protect.release(x);
}

}  // namespace quarvel::r_columns
