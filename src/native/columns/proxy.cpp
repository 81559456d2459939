#include "native/columns/proxy.h"

#include <utility>

#include "native/columns/compact.h"
#include "native/columns/diagnostics.h"
#include "native/columns/dictionary.h"
#include "native/columns/routines.h"
#include "native/columns/sharing.h"
#include "native/columns/vectors.h"
#include "native/support/altrep_method.h"
#include "native/support/objects.h"

namespace quarvel::r_columns {
namespace {

R_altrep_class_t real_class;
R_altrep_class_t string_class;

enum Part { TARGET, TOKEN, SOURCE_POINTER, PART_COUNT };

SEXP part_of(SEXP proxy, Part part) {
  SEXP parts = R_altrep_data1(proxy);
  return parts == R_NilValue ? R_NilValue : VECTOR_ELT(parts, part);
}

SEXP new_parts(SEXP target, SEXP token, SEXP source_pointer) {
  r_support::Protect protect;
  protect(target);
  protect(token);
  SEXP parts = Rf_allocVector(VECSXP, PART_COUNT);
  SET_VECTOR_ELT(parts, TARGET, target);
  SET_VECTOR_ELT(parts, TOKEN, token);
  SET_VECTOR_ELT(parts, SOURCE_POINTER, source_pointer);
  return protect.release(parts);
}

// With the type and attributes of `model`.
SEXP new_proxy(SEXP model, SEXP target, SEXP source_pointer) {
  r_support::Protect protect;
  SEXP parts = protect(new_parts(target, R_NilValue, source_pointer));
  const R_altrep_class_t proxy_class = TYPEOF(model) == REALSXP ? real_class : string_class;
  SEXP proxy = protect(R_new_altrep(proxy_class, parts, R_NilValue));
  SHALLOW_DUPLICATE_ATTRIB(proxy, model);
  return protect.release(proxy);
}

// A write in place to the source changes the cells of a view, but only the source's own count.
// Once the source has let go of its record nobody can write to them, so one recount is final.
void refresh_missing_count(SEXP proxy, SEXP target, SEXP source_pointer) {
  columns::CompactNumeric* const record = compact_numeric_of(target);
  if (record == nullptr) return;
  const columns::CompactNumeric* const source = compact_pointer_record(source_pointer);
  if (source == nullptr) {
    record->missing = columns::count_missing_cells(*record, 0, record->size());
    SET_VECTOR_ELT(R_altrep_data1(proxy), SOURCE_POINTER, R_NilValue);
  } else if (source->cells == record->cells && source->owner == record->owner) {
    record->missing = source->missing;
  }
}

// Takes from a layer, and from the column that it views, the right to write in place.
void revoke_private_storage(SEXP proxy) {
  if (SEXP source = part_of(proxy, SOURCE_POINTER); source != R_NilValue) {
    mark_storage_shared(source);
  } else if (metadata_proxy_owns_target(proxy)) {
    clear_storage_owner(R_altrep_data1(part_of(proxy, TARGET)));
  }
}

// A vector with the values that x has now, whatever is written to x later.
SEXP independent_target(SEXP x) {
  if (is_metadata_proxy(x)) return Rf_duplicate(R_altrep_data2(x));
  if (!can_be_proxied(x)) return x;
  const columns::CompactNumeric* const record = compact_numeric_of(x);
  if (record != nullptr && record->owner != nullptr) return duplicate_compact_numeric(x);

  // A column that was written may have dropped its storage pointer, and the mark needs one.
  if (R_altrep_data1(x) == R_NilValue) R_set_altrep_data1(x, new_empty_pointer());
  mark_storage_shared(R_altrep_data1(x));
  const auto new_sharer = is_dictstring(x) ? new_dictstring_altrep : new_numeric_altrep;
  return new_sharer(R_altrep_data1(x), R_altrep_data2(x));
}

// What the proxy reads from.
SEXP values_of(SEXP proxy) {
  SEXP own = R_altrep_data2(proxy);
  return own != R_NilValue ? own : metadata_proxy_target(proxy);
}

SEXP become_materialized(SEXP proxy, SEXP values) {
  R_set_altrep_data2(proxy, values);
  R_set_altrep_data1(proxy, R_NilValue);
  return values;
}

R_xlen_t length_method(SEXP x) { return XLENGTH(values_of(x)); }

// Doubles

SEXP real_duplicate(SEXP x, Rboolean) {
  SEXP column = unwrap_compact_numeric(x);
  return column == R_NilValue ? nullptr : duplicate_compact_numeric(column);
}

void* real_dataptr(SEXP x, Rboolean) {
  if (is_materialized(x)) return REAL(R_altrep_data2(x));
  r_support::Protect protect;
  SEXP target = protect(metadata_proxy_target(x));
  const R_xlen_t length = XLENGTH(target);
  SEXP values = protect(allocate_to_fill(REALSXP, length));
  if (REAL_GET_REGION(target, 0, length, REAL(values)) != length) {
    Rf_error("failed to materialize quarvel metadata proxy");
  }
  return REAL(become_materialized(x, protect.release(values)));
}

SEXP real_subset(SEXP x, SEXP indices, SEXP call) {
  SEXP values = values_of(x);
  return is_numeric_altrep(values) ? numeric_extract_subset(values, indices, call) : nullptr;
}

double real_elt(SEXP x, R_xlen_t i) { return REAL_ELT(values_of(x), i); }

R_xlen_t real_region(SEXP x, R_xlen_t start, R_xlen_t count, double* out) {
  return REAL_GET_REGION(values_of(x), start, count, out);
}

// Passes an aggregate on to a compact target. Zero, or a null pointer, leaves it to R.
template <ProxyAggregate Which, auto Method, class... Args>
auto real_aggregate(SEXP x, Args... args) {
  note_proxy_aggregate(Which);
  SEXP values = values_of(x);
  return is_numeric_altrep(values) ? Method(values, args...) : decltype(Method(x, args...)){};
}

// Strings

SEXP materialized_strings(SEXP x) {
  if (is_materialized(x)) return R_altrep_data2(x);
  r_support::Protect protect;
  SEXP strings = ordinary_strings(protect(metadata_proxy_target(x)));
  return become_materialized(x, protect.release(strings));
}

SEXP string_duplicate(SEXP x, Rboolean) {
  SEXP copy = dictstring_copy(x);
  return copy == R_NilValue ? nullptr : copy;
}

void* string_dataptr(SEXP x, Rboolean) { return writable_data(materialized_strings(x)); }

SEXP string_subset(SEXP x, SEXP indices, SEXP call) {
  SEXP column = dictstring_resolve(x);
  return column == R_NilValue ? nullptr : dictstring_extract_subset(column, indices, call);
}

SEXP string_elt(SEXP x, R_xlen_t i) { return STRING_ELT(values_of(x), i); }

void string_set_elt(SEXP x, R_xlen_t i, SEXP value) {
  r_support::Protect protect;
  protect(value);
  SET_STRING_ELT(materialized_strings(x), i, value);
  protect.release();
}

}  // namespace

void register_proxy_classes() {
  real_class = r_support::new_altrep_class(REALSXP, "quarvel_metadata_real");
  r_support::set_method<length_method>(r_support::slot::altrep_Length, real_class);
  r_support::set_method<real_duplicate>(r_support::slot::altrep_Duplicate, real_class);
  r_support::set_method<real_dataptr>(r_support::slot::altvec_Dataptr, real_class);
  r_support::set_method<materialized_data_or_null>(r_support::slot::altvec_Dataptr_or_null,
                                                   real_class);
  r_support::set_method<real_subset>(r_support::slot::altvec_Extract_subset, real_class);
  r_support::set_method<real_elt>(r_support::slot::altreal_Elt, real_class);
  r_support::set_method<real_region>(r_support::slot::altreal_Get_region, real_class);
  r_support::set_method<real_aggregate<ProxyAggregate::NoNa, numeric_no_na>>(
      r_support::slot::altreal_No_NA, real_class);
  r_support::set_method<real_aggregate<ProxyAggregate::Sum, numeric_sum, Rboolean>>(
      r_support::slot::altreal_Sum, real_class);
  r_support::set_method<real_aggregate<ProxyAggregate::Min, numeric_min, Rboolean>>(
      r_support::slot::altreal_Min, real_class);
  r_support::set_method<real_aggregate<ProxyAggregate::Max, numeric_max, Rboolean>>(
      r_support::slot::altreal_Max, real_class);

  string_class = r_support::new_altrep_class(STRSXP, "quarvel_metadata_string");
  r_support::set_method<length_method>(r_support::slot::altrep_Length, string_class);
  r_support::set_method<string_duplicate>(r_support::slot::altrep_Duplicate, string_class);
  r_support::set_method<string_dataptr>(r_support::slot::altvec_Dataptr, string_class);
  r_support::set_method<materialized_data_or_null>(r_support::slot::altvec_Dataptr_or_null,
                                                   string_class);
  r_support::set_method<string_subset>(r_support::slot::altvec_Extract_subset, string_class);
  r_support::set_method<string_elt>(r_support::slot::altstring_Elt, string_class);
  r_support::set_method<string_set_elt>(r_support::slot::altstring_Set_elt, string_class);
}

bool is_metadata_real(SEXP x) { return R_altrep_inherits(x, real_class); }
bool is_metadata_string(SEXP x) { return R_altrep_inherits(x, string_class); }

bool can_be_proxied(SEXP x) {
  return is_numeric_altrep(x) || is_dictstring(x) || is_metadata_proxy(x);
}

SEXP make_metadata_proxy(SEXP x, ProxyMode mode) {
  SEXP innermost = x;
  SEXP source_pointer = R_NilValue;
  while (is_metadata_proxy(innermost) && !is_materialized(innermost)) {
    SEXP layer = std::exchange(innermost, metadata_proxy_target(innermost));
    if (SEXP source = part_of(layer, SOURCE_POINTER); source != R_NilValue) source_pointer = source;
    if (mode == ProxyMode::Copy) revoke_private_storage(layer);
  }
  if (mode == ProxyMode::View) return new_proxy(x, innermost, source_pointer);
  return new_proxy(x, independent_target(innermost), R_NilValue);
}

// A view of a view follows the column that both stand for.
SEXP make_compact_view(SEXP x) {
  SEXP holder = unwrap_compact_numeric(x);
  SEXP source_pointer = R_altrep_data1(holder);
  if (is_metadata_real(x) && part_of(x, SOURCE_POINTER) != R_NilValue) {
    source_pointer = part_of(x, SOURCE_POINTER);
  }
  return new_proxy(x, alias_compact_numeric(holder), source_pointer);
}

SEXP metadata_proxy_target(SEXP proxy) {
  SEXP target = part_of(proxy, TARGET);
  if (SEXP source = part_of(proxy, SOURCE_POINTER); source != R_NilValue) {
    refresh_missing_count(proxy, target, source);
  }
  return target;
}

SEXP metadata_proxy_token(SEXP proxy) { return part_of(proxy, TOKEN); }

void metadata_proxy_retarget(SEXP proxy, SEXP target, SEXP token) {
  R_set_altrep_data1(proxy, new_parts(target, token, R_NilValue));
}

bool metadata_proxy_owns_target(SEXP proxy) {
  SEXP target = part_of(proxy, TARGET);
  return is_numeric_altrep(target) && !is_materialized(target) &&
         storage_owned_by(R_altrep_data1(target), metadata_proxy_token(proxy));
}

SEXP C_quarvel_metadata_proxy_depth(SEXP x) {
  int depth = 0;
  for (; is_metadata_proxy(x); x = metadata_proxy_target(x)) {
    if (++depth == R_LEN_T_MAX) Rf_error("metadata proxy depth exceeds R limits");
  }
  return Rf_ScalarInteger(depth);
}

}  // namespace quarvel::r_columns
