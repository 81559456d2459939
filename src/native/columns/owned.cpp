/*
 * Implements copy-on-write vectors as ALTREP classes for double, integer, logical and character
 * data. A column starts in owned_adopt, which wraps a vector without copying it, or in
 * owned_capture, which copies first; owned_share then puts further wrappers on the same handle and
 * flags their common state as shared. Reads go to the backing's data, while R's requests to write
 * pass through owned_prepare_write, which gives the wrapper a new handle if the old one is shared
 * or the wrapper is a view. The other holders stay on the old backing. register_owned_classes must
 * run before a wrapper is made or recognised, since both need the class handles it fills in.
 */
#include "native/columns/owned.h"

#include <new>

#include "native/columns/diagnostics.h"
#include "native/columns/recognisers.h"
#include "native/columns/regions.h"
#include "native/columns/vectors.h"
#include "native/support/altrep_method.h"
#include "native/support/protect.h"

namespace quarvel::r_columns {
namespace {

// handle stays empty until registration. failed_capture is the error that ordinary_numbers raises,
// and is null for strings, which are copied by ordinary_strings.
struct OwnedClass {
  R_altrep_class_t handle;
  const char* failed_capture;
};

OwnedClass real_class{{}, "failed to capture an ordinary-double column"};
OwnedClass integer_class{{}, "failed to capture an ordinary-integer column"};
OwnedClass logical_class{{}, "failed to capture an ordinary-logical column"};
OwnedClass string_class{{}, nullptr};

// Null doubles as the test for an unsupported type, on which owned_adopt and owned_capture raise
// their errors.
const OwnedClass* class_for(SEXP x) {
  switch (TYPEOF(x)) {
    case REALSXP: return &real_class;
    case INTSXP: return &integer_class;
    case LGLSXP: return &logical_class;
    case STRSXP: return &string_class;
    default: return nullptr;
  }
}

// The handle's address is the backing's data, its tag the state, and it protects the backing.
SEXP new_handle(SEXP backing) {
  r_support::Protect protect;
  // Keeping the state in a raw vector leaves its memory to R's garbage collector, so the handle
  // needs no finalizer.
  SEXP state = protect(Rf_allocVector(RAWSXP, sizeof(OwnedColumnState)));
  // Raw memory from R is not initialised; this sets the flags to false and the facts to unknown.
  new (RAW(state)) OwnedColumnState;
  return protect.release(R_MakeExternalPtr(writable_data(backing), state, backing));
}

// With the type and attributes of `model`.
SEXP new_wrapper(SEXP model, SEXP handle, SEXP mark) {
  r_support::Protect protect;
  // Protecting the handle protects the backing too, which is what lets owned_adopt pass its vector
  // as both model and backing.
  SEXP wrapper = protect(R_new_altrep(class_for(model)->handle, protect(handle), mark));
  SHALLOW_DUPLICATE_ATTRIB(wrapper, model);
  return protect.release(wrapper);
}

// R_BaseEnv in data2 is the mark of a view; other wrappers hold R's NULL there.
bool is_view(SEXP x) { return R_altrep_data2(x) == R_BaseEnv; }

SEXP ordinary_numbers(SEXP x) {
  r_support::Protect protect;
  const R_xlen_t length = XLENGTH(x);
  SEXP copy = protect(allocate_to_fill(TYPEOF(x), length));
  if (copy_region(x, 0, length, writable_data(copy)) != length) {
    Rf_error("%s", class_for(x)->failed_capture);
  }
  return protect.release(copy);
}

// Reads from the backing of an owned column, so copying does not go through the wrapper's own
// methods. The backing is protected because x may lose it while the copy is being made.
SEXP capture_elements(SEXP x) {
  r_support::Protect protect;
  SEXP source = protect(owned_backing_or_self(x));
  SEXP copy = TYPEOF(x) == STRSXP ? ordinary_strings(source) : ordinary_numbers(source);
  count_copied_bytes(CopyCounter::OwnedCapture, data_bytes(copy));
  return protect.release(copy);
}

// The address was taken when the handle was made. It stays valid because the handle keeps the
// backing alive and R does not move vectors.
void* data_of(SEXP x) { return R_ExternalPtrAddr(R_altrep_data1(x)); }

R_xlen_t length_method(SEXP x) { return XLENGTH(owned_backing(x)); }

// A deep duplicate of a factor is an ordinary vector.
SEXP duplicate_method(SEXP x, Rboolean deep) {
  // Shallow duplicates, and deep ones of anything but such a factor, go to owned_share, which
  // usually costs one wrapper and no element copy.
  const bool is_factor = deep && TYPEOF(x) == INTSXP && is_capturable_column(x) && !Rf_isS4(x) &&
                         Rf_inherits(x, "factor");
  return is_factor ? owned_plain_snapshot(x) : owned_share(x);
}

// A writable pointer can be used long after this call, so handing one out marks the column
// exposed. A read-only request gets the common data without a copy.
void* dataptr_method(SEXP x, Rboolean writable) {
  return writable ? owned_prepare_write(x, true) : data_of(x);
}

const void* dataptr_or_null_method(SEXP x) { return data_of(x); }

// Logical subsets come back as ordinary vectors, the other types as owned columns. For indices
// that are neither integer nor double the result is a null pointer, on which R falls back to its
// default subsetting.
SEXP subset_method(SEXP x, SEXP indices, SEXP) {
  return owned_gather_rows(x, indices, TYPEOF(x) != LGLSXP);
}

template <class T>
T elt_method(SEXP x, R_xlen_t i) {
  return static_cast<const T*>(data_of(x))[i];
}

template <class T>
R_xlen_t region_method(SEXP x, R_xlen_t start, R_xlen_t count, T* out) {
  return copy_region(owned_backing(x), start, count, out);
}

// The first call may scan the whole column. Later ones use the cached answer unless the column is
// exposed or has been written.
int no_na_method(SEXP x) { return owned_no_na(x); }

void set_elt_method(SEXP x, R_xlen_t i, SEXP value) {
  r_support::Protect protect;
  protect(value);
  // May allocate a copy, hence the protected value, and may replace the backing, hence the fresh
  // owned_backing call below. No pointer leaves this method, so the column need not become
  // exposed.
  owned_prepare_write(x, false);
  SET_STRING_ELT(owned_backing(x), i, protect.release(value));
}

R_altrep_class_t with_common_methods(R_altrep_class_t owned) {
  r_support::set_method<length_method>(r_support::slot::altrep_Length, owned);
  r_support::set_method<duplicate_method>(r_support::slot::altrep_Duplicate, owned);
  r_support::set_method<dataptr_method>(r_support::slot::altvec_Dataptr, owned);
  r_support::set_method<dataptr_or_null_method>(r_support::slot::altvec_Dataptr_or_null, owned);
  r_support::set_method<subset_method>(r_support::slot::altvec_Extract_subset, owned);
  return owned;
}

}  // namespace

void register_owned_classes() {
  const auto real = with_common_methods(r_support::new_altrep_class(REALSXP, "quarvel_owned_real"));
  r_support::set_method<elt_method<double>>(r_support::slot::altreal_Elt, real);
  r_support::set_method<region_method<double>>(r_support::slot::altreal_Get_region, real);
  r_support::set_method<no_na_method>(r_support::slot::altreal_No_NA, real);
  real_class.handle = real;

  const auto integer =
      with_common_methods(r_support::new_altrep_class(INTSXP, "quarvel_owned_integer"));
  r_support::set_method<elt_method<int>>(r_support::slot::altinteger_Elt, integer);
  r_support::set_method<region_method<int>>(r_support::slot::altinteger_Get_region, integer);
  r_support::set_method<no_na_method>(r_support::slot::altinteger_No_NA, integer);
  integer_class.handle = integer;

  const auto logical =
      with_common_methods(r_support::new_altrep_class(LGLSXP, "quarvel_owned_logical"));
  r_support::set_method<elt_method<int>>(r_support::slot::altlogical_Elt, logical);
  r_support::set_method<region_method<int>>(r_support::slot::altlogical_Get_region, logical);
  r_support::set_method<no_na_method>(r_support::slot::altlogical_No_NA, logical);
  logical_class.handle = logical;

  const auto string =
      with_common_methods(r_support::new_altrep_class(STRSXP, "quarvel_owned_string"));
  r_support::set_method<elt_method<SEXP>>(r_support::slot::altstring_Elt, string);
  // ALTREP has no such method for numeric vectors, whose writes arrive through Dataptr instead.
  r_support::set_method<set_elt_method>(r_support::slot::altstring_Set_elt, string);
  r_support::set_method<no_na_method>(r_support::slot::altstring_No_NA, string);
  string_class.handle = string;
}

bool is_owned_column(SEXP x) {
  const OwnedClass* const owned = ALTREP(x) ? class_for(x) : nullptr;
  return owned != nullptr && R_altrep_inherits(x, owned->handle);
}

bool is_owned_real(SEXP x) { return R_altrep_inherits(x, real_class.handle); }

SEXP owned_backing(SEXP x) { return R_ExternalPtrProtected(R_altrep_data1(x)); }

// The reference points into the current handle's tag. Once owned_prepare_write has swapped the
// handle, a reference taken earlier still shows the old state.
OwnedColumnState& owned_state(SEXP x) {
  return *reinterpret_cast<OwnedColumnState*>(RAW(R_ExternalPtrTag(R_altrep_data1(x))));
}

bool owned_is_private(SEXP x) {
  const OwnedColumnState& state = owned_state(x);
  return !state.shared && !state.exposed && !is_view(x);
}

void* owned_prepare_write(SEXP x, bool expose) {
  // A view copies even when its handle is not shared, because a write in place would change the
  // column it looks at.
  if (owned_state(x).shared || is_view(x)) {
    r_support::Protect protect;
    // The old handle keeps its shared flag. If A and B share and A writes, A moves to a new
    // backing, and B also copies on its next write although it may be the last holder.
    R_set_altrep_data1(x, new_handle(protect(capture_elements(x))));
    // With the mark gone, a former view is an ordinary owner of its copy.
    R_set_altrep_data2(x, R_NilValue);
    protect.release();
  }
  OwnedColumnState& state = owned_state(x);
  // Assigning a whole new state resets each fact, as the coming write may falsify it. Only
  // exposure survives, since a pointer handed out earlier may still be in use.
  state = {.exposed = state.exposed || expose};
  return data_of(x);
}

// The shared flag is left alone, so x can go on writing in place and the view sees it.
SEXP make_owned_view(SEXP x) { return new_wrapper(x, R_altrep_data1(x), R_BaseEnv); }

SEXP owned_plain_snapshot(SEXP x) {
  r_support::Protect protect;
  SEXP copy = protect(capture_elements(x));
  SHALLOW_DUPLICATE_ATTRIB(copy, x);
  return protect.release(copy);
}

SEXP owned_adopt(SEXP vector) {
  // An ALTREP vector is refused because a backing's data address is taken once and kept in the
  // handle.
  if (ALTREP(vector) || class_for(vector) == nullptr) {
    Rf_error("invalid native ordinary-column adoption");
  }
  r_support::Protect protect;
  SEXP column = new_wrapper(vector, new_handle(protect(vector)), R_NilValue);
  // Must follow new_wrapper, which copies the attributes from this same vector.
  CLEAR_ATTRIB(vector);
  return protect.release(column);
}

SEXP owned_adopt_double(SEXP vector) {
  if (TYPEOF(vector) != REALSXP) Rf_error("invalid native ordinary-double adoption");
  return owned_adopt(vector);
}

SEXP owned_capture(SEXP x) {
  if (class_for(x) == nullptr) Rf_error("unsupported owned column capture");
  r_support::Protect protect;
  SEXP column = new_wrapper(x, new_handle(protect(capture_elements(x))), R_NilValue);
  // Facts about equal elements hold for the copy too, unless a pointer holder may have changed
  // them unnoticed. finite_double is not carried over and starts as false.
  if (is_owned_column(x) && !owned_state(x).exposed) {
    const OwnedColumnState& known = owned_state(x);
    owned_state(column) = {
        .no_na = known.no_na, .max_width = known.max_width, .width_exact = known.width_exact};
  }
  return protect.release(column);
}

SEXP owned_share(SEXP x) {
  // An exposed backing can change through a pointer without passing through owned_prepare_write,
  // so it is copied rather than shared.
  if (!is_owned_column(x) || owned_state(x).exposed) return owned_capture(x);
  SEXP sharer = new_wrapper(x, R_altrep_data1(x), R_NilValue);
  // The state belongs to the handle, so this one flag makes both x and the sharer copy before they
  // write.
  owned_state(x).shared = true;
  return sharer;
}

}  // namespace quarvel::r_columns
