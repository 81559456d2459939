// The ALTREP class quarvel_numeric.
#include <algorithm>
#include <array>

#include "core/columns/gather.h"
#include "core/columns/summaries.h"
#include "native/columns/compact.h"
#include "native/columns/diagnostics.h"
#include "native/columns/fitting.h"
#include "native/columns/regions.h"
#include "native/columns/sharing.h"
#include "native/columns/vectors.h"
#include "native/support/altrep_method.h"
#include "native/support/objects.h"
#include "native/support/poll.h"

namespace quarvel::r_columns {
namespace {

// Filled in by register_numeric_class(), which must run before a column is made or recognised.
R_altrep_class_t numeric_class;

// A serialised column is list(cells, fields).
enum StatePart { CELLS, FIELDS, STATE_PART_COUNT };
// These are positions in the saved integer vector, so their order is part of the format, and
// changing it calls for a new STATE_VERSION.
enum StateField { KIND, TEMPORAL, RELEASE, NONE_MISSING, VERSION, FIELD_COUNT };
constexpr int STATE_VERSION = 2;

constexpr auto POLL = [] { r_support::engine_poll(); };

// Returns body(cells, protect), or a null pointer once x is materialised.
template <class Body>
SEXP with_cells(SEXP x, Body body) {
  // The pin keeps the cells readable throughout body, even if x is materialised or its pointer
  // released meanwhile; materialize() relies on this. As a method's result, the null pointer sends
  // R to its default.
  return r_support::with_protection([&](r_support::Protect& protect) -> SEXP {
    const auto column = pin_compact_numeric(x, protect);
    return column ? body(*column, protect) : nullptr;
  });
}

// The order of the tests matters: the parts are read only from a list of two, and the version only
// from an integer vector of FIELD_COUNT elements.
bool is_serialized_state(SEXP state) {
  if (!r_support::is_vector_of(state, VECSXP, STATE_PART_COUNT)) return false;
  SEXP fields = VECTOR_ELT(state, FIELDS);
  return TYPEOF(VECTOR_ELT(state, CELLS)) == RAWSXP &&
         r_support::is_vector_of(fields, INTSXP, FIELD_COUNT) &&
         INTEGER_ELT(fields, VERSION) == STATE_VERSION;
}

SEXP numeric_unserialize(SEXP, SEXP state) {
  constexpr const char* INVALID = "invalid serialized quarvel numeric state";
  if (!is_serialized_state(state)) Rf_error("%s", INVALID);
  SEXP payload = VECTOR_ELT(state, CELLS);
  const int* const fields = INTEGER_RO(VECTOR_ELT(state, FIELDS));
  constexpr const char* DAMAGED = "damaged serialized quarvel numeric state";
  const auto kind = stata::numeric_kind_from_code(fields[KIND]);
  // A code may be known and still be refused, because a kind that is not compact has no place in
  // this class.
  if (!kind || !stata::is_compact(*kind)) {
    Rf_error("%s: storage code %d is none of 0 (byte), 1 (int), 2 (long) and 3 (float)", DAMAGED,
             fields[KIND]);
  }
  const auto width = static_cast<R_xlen_t>(stata::storage_cell_width(*kind));
  // The payload must hold whole cells. With a width of 4, 12 bytes make 3 cells, while 10 bytes
  // would leave 2 over and are refused.
  if (XLENGTH(payload) % width != 0) Rf_error("%s", INVALID);
  const auto temporal = stata::temporal_kind_from_code(fields[TEMPORAL]);
  if (!temporal) {
    Rf_error("%s: temporal kind %d is none of 0 (none), 1 (date) and 2 (datetime)", DAMAGED,
             fields[TEMPORAL]);
  }
  // The cells are counted again: the word that none is missing may come from a damaged file, and
  // anyNA() and sum() would then read a missing cell as a number.
  return wrap_compact_numeric(payload, XLENGTH(payload) / width,
                              {*kind, *temporal, fields[RELEASE]}, columns::UNKNOWN_MISSING_COUNT);
}

SEXP numeric_serialized_state(SEXP x) {
  // For a materialised column the result is a null pointer, and R then saves it as ordinary
  // doubles.
  return with_cells(x, [](const columns::CompactNumeric& column, r_support::Protect& protect) {
    std::array<int, FIELD_COUNT> fields{};
    fields[KIND] = static_cast<int>(column.kind);
    fields[TEMPORAL] = static_cast<int>(column.temporal);
    fields[RELEASE] = column.release;
    fields[NONE_MISSING] = column.missing == 0;
    fields[VERSION] = STATE_VERSION;
    SEXP state = protect(Rf_allocVector(VECSXP, STATE_PART_COUNT));
    // The cells are copied even when a payload exists, so that columns held by R and by the engine
    // are saved in the same form.
    SET_VECTOR_ELT(state, CELLS, copy_compact_payload(column));
    SET_VECTOR_ELT(state, FIELDS, r_support::r_integers(fields));
    return state;
  });
}

SEXP numeric_duplicate(SEXP x, Rboolean) {
  // The flag for a deep copy is ignored, as doubles have nothing deeper to copy. Once x is
  // materialised, R copies the doubles itself.
  return is_materialized(x) ? nullptr : duplicate_compact_numeric(x);
}

R_xlen_t numeric_length(SEXP x) {
  // Materialising releases the record, so from then on only the doubles know the length.
  return is_materialized(x) ? XLENGTH(R_altrep_data2(x)) : numeric_altrep_record(x).length;
}

// Others may hold x's storage pointer, so x gets one of its own before that is released.
void materialize(SEXP x) {
  if (numeric_altrep_record(x).owner != nullptr || storage_is_shared(R_altrep_data1(x))) {
    // For engine-held cells this duplicate is merely an alias; only cells that R holds and another
    // column shares are really copied.
    R_set_altrep_data1(x, R_altrep_data1(duplicate_compact_numeric(x)));
  }
  with_cells(x, [x](const columns::CompactNumeric& column, r_support::Protect& protect) {
    SEXP values = protect(allocate_to_fill(REALSXP, column.length));
    // Decoding finishes before data2 is set, and the pointer is released last. An error or
    // interrupt in the middle therefore leaves the column compact and complete.
    decode_with_polls(column, 0, column.length, REAL(values));
    R_set_altrep_data2(x, values);
    numeric_storage_finalize(R_altrep_data1(x));
    return values;
  });
}

void* numeric_dataptr(SEXP x, Rboolean writable) {
  if (!is_materialized(x)) materialize(x);
  // The address is taken after any unsharing, so it belongs to the vector that will be written. A
  // request to read gets data2 as it stands.
  return writable_data(writable ? unshare_materialized_data(x) : R_altrep_data2(x));
}

double numeric_elt(SEXP x, R_xlen_t i) {
  if (SEXP values = R_altrep_data2(x); values != R_NilValue) return REAL_ELT(values, i);
  const columns::CompactNumeric& column = numeric_altrep_record(x);
  // This guards the decoding below: in a column of 5 cells, indices 0 to 4 pass and 5 raises an
  // error.
  if (i < 0 || i >= column.length) Rf_error("invalid quarvel numeric-vector index");
  return decode_cell(column, i);
}

R_xlen_t numeric_get_region(SEXP x, R_xlen_t start, R_xlen_t wanted, double* out) {
  const R_xlen_t length = numeric_length(x);
  if (start < 0 || wanted < 0 || start >= length) return 0;
  // Subtracting from the length cannot overflow, as start + wanted could. With length 10, start 8
  // and wanted 5, two elements are given. An empty column has already left at the test above.
  const R_xlen_t count = std::min(wanted, length - start);
  r_support::Protect protect;
  // For a vector of this class the pin comes back empty only when x is materialised, so the other
  // branch can rely on data2.
  if (const auto column = pin_compact_numeric(x, protect)) {
    decode_with_polls(*column, start, count, out);
  } else {
    REAL_GET_REGION(R_altrep_data2(x), start, count, out);
  }
  return protect.release(count);
}

SEXP numeric_extreme(SEXP x, columns::Extreme which, bool na_rm) {
  return with_cells(x, [&](const columns::CompactNumeric& column, r_support::Protect&) -> SEXP {
    const auto extreme = columns::compact_extreme(column, which, na_rm, POLL);
    // When the engine gives no answer, the null pointer leaves the extreme to R, along with any
    // warning it gives.
    return extreme ? Rf_ScalarReal(*extreme) : nullptr;
  });
}

}  // namespace

SEXP numeric_extract_subset(SEXP x, SEXP indices, SEXP) {
  // Indices of any other type are left to R's own method.
  if (!is_integer_or_double(indices)) return nullptr;
  return with_cells(x, [indices](const columns::CompactNumeric& column,
                                 r_support::Protect& protect) {
    const R_xlen_t length = XLENGTH(indices);
    // The subset keeps the column's kind, so cells are gathered in their stored form and never
    // pass through doubles.
    SEXP payload = protect(
        allocate_compact_cells(length, column.kind, "compact Stata numeric subset is too long"));
    // One plan serves all the picks, so its missing count ends up covering the whole subset and is
    // handed to the new column.
    columns::CompactGatherPlan plan{column, {}, static_cast<std::byte*>(writable_data(payload))};
    all_subset_rows(indices, column.length, [&](auto picks, R_xlen_t position) {
      columns::gather_compact_column(plan, picks, position);
      return true;
    });
    return wrap_compact_numeric(payload, length, column, plan.missing);
  });
}

int numeric_no_na(SEXP x) {
  // To R, 1 is a promise that no NA or NaN is present, on which it may skip its checks. 0 promises
  // nothing, so it is the answer whenever even one cell is missing.
  return is_materialized(x) ? holds_no_nan(R_altrep_data2(x))
                            : numeric_altrep_record(x).missing == 0;
}

// R's releases differ in which NaN a sum gives when there are several, so a sum that meets one is
// left to R. It reads the column by regions, which keeps it compact.
SEXP numeric_sum(SEXP x, Rboolean na_rm) {
  return with_cells(x, [na_rm](const columns::CompactNumeric& column, r_support::Protect&) {
    // The engine adds up only when missing cells cannot affect the result: either there are none,
    // or na_rm drops them. With 3 missing and na_rm false, R does the work.
    if (!na_rm && column.missing != 0) return static_cast<SEXP>(nullptr);
    return Rf_ScalarReal(columns::compact_sum(column, POLL));
  });
}

SEXP numeric_min(SEXP x, Rboolean na_rm) {
  return numeric_extreme(x, columns::Extreme::Minimum, na_rm);
}
SEXP numeric_max(SEXP x, Rboolean na_rm) {
  return numeric_extreme(x, columns::Extreme::Maximum, na_rm);
}

bool is_numeric_altrep(SEXP x) { return R_altrep_inherits(x, numeric_class); }

SEXP new_numeric_altrep(SEXP pointer, SEXP materialized) {
  return R_new_altrep(numeric_class, pointer, materialized);
}

void register_numeric_class() {
  // Counting starts before the class exists, so storages made for its columns are not missed.
  start_counting_owned_storages();
  numeric_class = r_support::new_altrep_class(REALSXP, "quarvel_numeric");
  r_support::set_method<numeric_unserialize>(r_support::slot::altrep_Unserialize, numeric_class);
  r_support::set_method<numeric_serialized_state>(r_support::slot::altrep_Serialized_state,
                                                  numeric_class);
  r_support::set_method<numeric_duplicate>(r_support::slot::altrep_Duplicate, numeric_class);
  r_support::set_method<numeric_length>(r_support::slot::altrep_Length, numeric_class);
  r_support::set_method<numeric_extract_subset>(r_support::slot::altvec_Extract_subset,
                                                numeric_class);
  r_support::set_method<numeric_dataptr>(r_support::slot::altvec_Dataptr, numeric_class);
  // By this method R asks for memory that is already there, without forcing any to be made.
  // numeric_dataptr() would materialise the column, so it cannot serve here.
  r_support::set_method<materialized_data_or_null>(r_support::slot::altvec_Dataptr_or_null,
                                                   numeric_class);
  r_support::set_method<numeric_elt>(r_support::slot::altreal_Elt, numeric_class);
  r_support::set_method<numeric_get_region>(r_support::slot::altreal_Get_region, numeric_class);
  r_support::set_method<numeric_no_na>(r_support::slot::altreal_No_NA, numeric_class);
  r_support::set_method<numeric_sum>(r_support::slot::altreal_Sum, numeric_class);
  r_support::set_method<numeric_min>(r_support::slot::altreal_Min, numeric_class);
  r_support::set_method<numeric_max>(r_support::slot::altreal_Max, numeric_class);
}

}  // namespace quarvel::r_columns
