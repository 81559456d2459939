// Dictionary columns: character vectors kept as one code a row and each distinct string once.
//
// data1 is the storage pointer (see sharing.h), which protects the cache of the R strings made so
// far. data2 is R's NULL until the column is materialised.
#pragma once

#include <cstdint>
#include <memory>

#include "core/columns/string_dictionary.h"
#include "rapi/r.h"

namespace quarvel::r_columns {

void register_dictstring_class();

// Of this class itself, materialised or not.
bool is_dictstring(SEXP x);
// A vector of the class around a storage pointer and materialised data, or R's NULL.
SEXP new_dictstring_altrep(SEXP pointer, SEXP materialized = R_NilValue);
// A column that shares the storage. Raises, and never throws.
SEXP wrap_dictstring_storage(const std::shared_ptr<const columns::DictStringStorage>& storage);

// These take any R object, look through unmaterialised proxies, and give R's NULL unless they find
// an unmaterialised dictionary column.

SEXP dictstring_resolve(SEXP x);
// A storage pointer of the caller's own: while it is protected, the storage lasts.
SEXP dictstring_retain_storage(SEXP x);
// A column with private storage, an empty cache and x's attributes.
SEXP dictstring_copy(SEXP x);

// These take a storage pointer.

const columns::DictStringStorage& dictstring_pointer_storage(SEXP pointer);
// See string_cache.h.
inline SEXP dictstring_pointer_cache(SEXP pointer) { return CAR(R_ExternalPtrProtected(pointer)); }
// Releases the storage and the cache, now and not at the next collection.
void dictstring_storage_finalizer(SEXP pointer);

// These take a vector of the class itself.

// It lasts only until R code runs, which may materialise the column.
inline const columns::DictStringStorage& dictstring_storage(SEXP x) {
  return dictstring_pointer_storage(R_altrep_data1(x));
}
// The rows at 1-based `indices`; a null pointer if x is materialised or lacks one of them.
SEXP dictstring_extract_subset(SEXP x, SEXP indices, SEXP call);

// A new, unprotected R string of an entry.
SEXP dictstring_entry_string(const columns::DictStringStorage& storage, std::uint32_t code);

}  // namespace quarvel::r_columns
