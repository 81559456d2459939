/*
 * Implements an ALTREP string class that stores a code a row and makes R strings only when they
 * are asked for. The storage pointer in data1 protects a box around the string cache, and data2
 * receives the whole character vector once a data pointer or a write needs it. Materialising fills
 * data2 and then releases storage and cache, so the methods test for it before they touch the
 * storage. Subsets and copies of an unmaterialised column share its entries and stay in this form.
 */
#include "native/columns/dictionary.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "native/columns/proxy.h"
#include "native/columns/regions.h"
#include "native/columns/sharing.h"
#include "native/columns/string_cache.h"
#include "native/columns/string_plan.h"
#include "native/columns/vectors.h"
#include "native/support/altrep_method.h"
#include "native/support/poll.h"

namespace quarvel::r_columns {
namespace {

using SharedStorage = std::shared_ptr<const columns::DictStringStorage>;

R_altrep_class_t dictstring_class;

// Raises once the handle has been closed, as materialize() does to a column's own pointer. The
// reference points into the handle, so it must not be used after that.
const SharedStorage& shared_storage(SEXP pointer) {
  const SharedStorage* const storage = r_support::Handle<SharedStorage>::get(pointer);
  if (storage == nullptr) Rf_error("quarvel string indices are no longer available");
  return *storage;
}

// A pointer protects a box around its cache, so that the retained pointers, which share the box,
// also keep a cache that is made after them.
SEXP new_cache_box(SEXP cache) { return Rf_cons(cache, R_NilValue); }

// The lambda copies the shared_ptr, so the new pointer has its own hold on the storage and closing
// one pointer leaves the others usable. The box is passed on as it is, not copied.
SEXP new_pointer_to(const SharedStorage& storage, SEXP cache_box) {
  return new_owning_pointer(cache_box, [&] { return storage; });
}

// The storage never changes, so a copy needs no more than a pointer and a cache of its own.
SEXP new_private_pointer(const SharedStorage& storage) {
  return new_pointer_to(storage, new_cache_box(R_NilValue));
}

// Made at the first need: most columns of a wide file are never looked at.
SEXP ensure_cache(SEXP pointer) {
  if (dictstring_pointer_cache(pointer) == R_NilValue) {
    const std::size_t entries = shared_storage(pointer)->entries->size();
    SETCAR(R_ExternalPtrProtected(pointer), new_string_cache(entries));
  }
  return dictstring_pointer_cache(pointer);
}

SEXP dictstring_entry_cached(const columns::DictStringStorage& storage, SEXP cache,
                             std::uint32_t code) {
  SEXP string = cached_string(cache, code);
  // R's NULL marks an entry that has no cached string yet. Rows with the same code can then share
  // the string made for the first of them.
  if (string != R_NilValue) return string;
  return cache_string(cache, storage.entries->size(), code, dictstring_entry_string(storage, code));
}

// Makes strings only of the entries that a row uses: another may hold a NUL, which R refuses.
void materialize(SEXP x) {
  // The end of this function closes x's pointer. If that pointer may be shared, x first gets one
  // of its own, or another holder would lose its storage.
  if (storage_is_shared(R_altrep_data1(x))) {
    R_set_altrep_data1(x, new_private_pointer(shared_storage(R_altrep_data1(x))));
  }
  r_support::Protect protect;
  SEXP cache = protect(ensure_cache(R_altrep_data1(x)));
  // The loop allocates and polls, so a separate pointer holds the storage while `storage` refers
  // into it.
  SEXP retained = protect(dictstring_retain_storage(x));
  const columns::DictStringStorage& storage = dictstring_pointer_storage(retained);
  SEXP strings = protect(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(storage.rows())));
  r_support::for_each_polled(XLENGTH(strings), [&](R_xlen_t row) {
    SET_STRING_ELT(strings, row, dictstring_entry_cached(storage, cache, storage.codes[row]));
  });
  // Set only when every row is filled: an interrupt or error in the loop leaves x unmaterialised
  // with its storage intact. After the two calls below, `storage` must not be read.
  R_set_altrep_data2(x, strings);
  dictstring_storage_finalizer(retained);
  dictstring_storage_finalizer(R_altrep_data1(x));
  protect.release();
}

// Write through the vector returned here and not through a data2 fetched earlier, since both steps
// may replace it.
SEXP writable_strings(SEXP x) {
  if (!is_materialized(x)) materialize(x);
  return unshare_materialized_data(x);
}

// Once x is materialised its storage is closed, so the length has to come from data2.
R_xlen_t length_method(SEXP x) {
  if (is_materialized(x)) return XLENGTH(R_altrep_data2(x));
  return static_cast<R_xlen_t>(dictstring_storage(x).rows());
}

// Even a read-only request materialises a column that has no data2, because codes offer no string
// pointers to hand out. A read-only request on a materialised column skips the unsharing.
void* dataptr_method(SEXP x, Rboolean writable) {
  return writable_data(writable || !is_materialized(x) ? writable_strings(x) : R_altrep_data2(x));
}

// A null pointer tells R to duplicate in its default way. The deep flag is ignored, since the
// storage never changes.
SEXP duplicate_method(SEXP x, Rboolean) {
  return is_materialized(x) ? nullptr : dictstring_copy(x);
}

SEXP elt_method(SEXP x, R_xlen_t i) {
  if (SEXP strings = R_altrep_data2(x); strings != R_NilValue) return STRING_ELT(strings, i);
  SEXP pointer = R_altrep_data1(x);
  const columns::DictStringStorage& storage = dictstring_pointer_storage(pointer);
  // The cast turns a negative index into a huge one, so a single comparison refuses both ends:
  // with 3 rows, -1 and 3 both raise.
  if (static_cast<std::size_t>(i) >= storage.rows()) {
    Rf_error("invalid quarvel string-vector index");
  }
  return dictstring_entry_cached(storage, ensure_cache(pointer), storage.codes[i]);
}

void set_elt_method(SEXP x, R_xlen_t i, SEXP value) {
  r_support::Protect protect;
  // Materialising allocates, which could otherwise collect a value that nothing else holds yet.
  protect(value);
  SET_STRING_ELT(writable_strings(x), i, value);
  protect.release();
}

int no_na_method(SEXP x) {
  // Codes refer to text entries, so no row is missing; even an entry spelled NA becomes a string
  // distinct from NA_STRING. After materialisation a write may have stored NA_STRING, so the
  // strings are searched.
  if (!is_materialized(x)) return TRUE;
  const std::span strings(STRING_PTR_RO(R_altrep_data2(x)), XLENGTH(x));
  return std::ranges::find(strings, NA_STRING) == strings.end();
}

// The codes at the indices in an R vector, or a null pointer. That R holds them first lets its
// collector know how much memory a run of subsets takes.
SEXP pick_codes(const columns::DictStringStorage& storage, SEXP indices,
                r_support::Protect& protect) {
  // The integer vector is only a carrier for the bits of unsigned codes. With codes 4, 0, 7, the
  // indices 3 and 1 give 7, 4.
  SEXP picked = protect(allocate_to_fill(INTSXP, XLENGTH(indices)));
  auto* out = static_cast<std::uint32_t*>(writable_data(picked));
  const auto rows = static_cast<R_xlen_t>(storage.rows());
  const bool all_picked = all_subset_rows(indices, rows, [&](auto picks, R_xlen_t) {
    // One index without a row declines the whole subset, and R's default method then deals with
    // it.
    if (std::ranges::find(picks, columns::NO_ROW) != picks.end()) return false;
    for (const std::int64_t row : picks) *out++ = storage.codes[row];
    return true;
  });
  return all_picked ? picked : nullptr;
}

// The entries are shared and the codes keep their meaning, so a copy of the source's cache fits
// the subset and strings made earlier are reused.
SEXP new_subset(const columns::DictStringStorage& source, SEXP picked, SEXP cache) {
  const std::span codes(static_cast<const std::uint32_t*>(DATAPTR_RO(picked)), XLENGTH(picked));
  return new_dictstring_altrep(new_owning_pointer(new_cache_box(copy_string_cache(cache)), [&] {
    columns::DictStringStorage subset{support::RawArray<std::uint32_t>(codes.size()),
                                      source.entries};
    std::ranges::copy(codes, subset.codes.data());
    return std::make_shared<const columns::DictStringStorage>(std::move(subset));
  }));
}

}  // namespace

void register_dictstring_class() {
  dictstring_class = r_support::new_altrep_class(STRSXP, "quarvel_dictstring");
  r_support::set_method<length_method>(r_support::slot::altrep_Length, dictstring_class);
  r_support::set_method<dataptr_method>(r_support::slot::altvec_Dataptr, dictstring_class);
  // Lets R ask whether a data pointer is at hand without forcing the column to materialise.
  r_support::set_method<materialized_data_or_null>(r_support::slot::altvec_Dataptr_or_null,
                                                   dictstring_class);
  r_support::set_method<duplicate_method>(r_support::slot::altrep_Duplicate, dictstring_class);
  r_support::set_method<dictstring_extract_subset>(r_support::slot::altvec_Extract_subset,
                                                   dictstring_class);
  r_support::set_method<elt_method>(r_support::slot::altstring_Elt, dictstring_class);
  r_support::set_method<set_elt_method>(r_support::slot::altstring_Set_elt, dictstring_class);
  r_support::set_method<no_na_method>(r_support::slot::altstring_No_NA, dictstring_class);
}

bool is_dictstring(SEXP x) { return R_altrep_inherits(x, dictstring_class); }

SEXP new_dictstring_altrep(SEXP pointer, SEXP materialized) {
  return R_new_altrep(dictstring_class, pointer, materialized);
}

SEXP wrap_dictstring_storage(const SharedStorage& storage) {
  return new_dictstring_altrep(new_private_pointer(storage));
}

// A proxy's target may itself be a proxy, hence the loop. It ends at the first materialised proxy,
// whose own data then counts.
SEXP dictstring_resolve(SEXP x) {
  while (is_metadata_string(x) && !is_materialized(x)) x = metadata_proxy_target(x);
  return is_dictstring(x) && !is_materialized(x) ? x : R_NilValue;
}

SEXP dictstring_retain_storage(SEXP x) {
  SEXP column = dictstring_resolve(x);
  if (column == R_NilValue) return R_NilValue;
  SEXP pointer = R_altrep_data1(column);
  return new_pointer_to(shared_storage(pointer), R_ExternalPtrProtected(pointer));
}

SEXP dictstring_copy(SEXP x) {
  SEXP column = dictstring_resolve(x);
  if (column == R_NilValue) return R_NilValue;
  r_support::Protect protect;
  SEXP copy = protect(wrap_dictstring_storage(shared_storage(R_altrep_data1(column))));
  // The attributes come from x and not from the resolved column, because a proxy can carry others
  // than its target.
  DUPLICATE_ATTRIB(copy, x);
  return protect.release(copy);
}

const columns::DictStringStorage& dictstring_pointer_storage(SEXP pointer) {
  return *shared_storage(pointer);
}

// Afterwards shared_storage() raises for this pointer, while dictstring_pointer_cache() gives R's
// NULL, since CAR of R's NULL is R's NULL.
void dictstring_storage_finalizer(SEXP pointer) {
  r_support::Handle<SharedStorage>::close(pointer);
  R_SetExternalPtrProtected(pointer, R_NilValue);
}

SEXP dictstring_extract_subset(SEXP x, SEXP indices, SEXP) {
  if (is_materialized(x) || !is_integer_or_double(indices)) return nullptr;
  r_support::Protect protect;
  // Reading the indices may run R code that materialises x, so the subset works from a pointer of
  // its own.
  SEXP retained = protect(dictstring_retain_storage(x));
  const columns::DictStringStorage& storage = dictstring_pointer_storage(retained);
  SEXP picked = pick_codes(storage, indices, protect);
  SEXP subset =
      picked == nullptr ? nullptr : new_subset(storage, picked, dictstring_pointer_cache(retained));
  dictstring_storage_finalizer(retained);
  return protect.release(subset);
}

SEXP dictstring_entry_string(const columns::DictStringStorage& storage, std::uint32_t code) {
  const std::string_view text = (*storage.entries)[code];
  // R takes a string's length as an int, so a longer entry must be refused before the cast below.
  if (text.size() > R_LEN_T_MAX) Rf_error("invalid quarvel string-dictionary value");
  return Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_UTF8);
}

}  // namespace quarvel::r_columns
