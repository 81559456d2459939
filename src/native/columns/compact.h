// Compact numeric columns: double vectors that R decodes from Stata's cells on demand.
//
// data1 is the storage pointer (see sharing.h): its address is the record, and it keeps the cells
// alive, which lie in a raw vector, the payload, unless the engine holds them. data2 is R's NULL
// until R asks for a data pointer; then it holds the doubles, and the cells are released.
#pragma once

#include <cstdint>
#include <optional>

#include "core/columns/compact_numeric.h"
#include "native/support/poll.h"
#include "native/support/protect.h"
#include "rapi/r.h"

namespace quarvel::r_columns {

void register_numeric_class();

// Of this class itself, materialised or not.
bool is_numeric_altrep(SEXP x);
// A vector of the class around a storage pointer and materialised data, or R's NULL.
SEXP new_numeric_altrep(SEXP pointer, SEXP materialized = R_NilValue);

// Making columns. The results have no attributes.

// An unfilled payload; raises `too_long` if R cannot have one of that size.
SEXP allocate_compact_cells(R_xlen_t length, stata::NumericKind kind,
                            const char* too_long = "compact Stata numeric vector is too long");
// A payload with a copy of the cells.
SEXP copy_compact_payload(const columns::CompactNumeric& view);
// A column over a payload, which need not be protected. UNKNOWN_MISSING_COUNT has them counted.
SEXP wrap_compact_numeric(SEXP payload, R_xlen_t length, const columns::CompactFormat& format,
                          std::int64_t missing);
// A column over the view's cells, retaining its owner. `payload` is the raw vector that the cells
// lie in, or R's NULL when the owner keeps them alive. Raises, and never throws.
SEXP wrap_engine_compact_numeric(const columns::CompactNumeric& view, SEXP payload);
// A column with its own copy of the cells, which counts as CopyCounter::CompactCopy.
SEXP copy_compact_numeric(const columns::CompactNumeric& view);
// A copy whose cells the engine holds in chunks of `chunk_rows`.
SEXP freeze_compact_numeric(const columns::CompactNumeric& view, std::size_t chunk_rows);

// Whether an external pointer is the storage pointer of a compact column, and not yet released.
bool is_compact_pointer(SEXP pointer);

// These take a storage pointer.

// Null once it is released.
inline columns::CompactNumeric* compact_pointer_record(SEXP pointer) {
  return static_cast<columns::CompactNumeric*>(R_ExternalPtrAddr(pointer));
}
void numeric_storage_finalize(SEXP pointer);

// These take an unmaterialised vector of the class itself.

inline columns::CompactNumeric& numeric_altrep_record(SEXP x) {
  columns::CompactNumeric* const record = compact_pointer_record(R_altrep_data1(x));
  if (record == nullptr) Rf_error("quarvel numeric data are no longer available");
  return *record;
}
// R's NULL when the engine's own memory holds the cells.
SEXP compact_payload(SEXP x);
// A column with an unmarked storage pointer and record of its own over the very same cells.
SEXP alias_compact_numeric(SEXP x);
// Copies cells that R holds, and shares those that the engine holds.
SEXP duplicate_compact_numeric(SEXP x);
// Moves engine-held cells into a payload, where they can be written.
columns::CompactNumeric& localize_compact_numeric(SEXP x);

// These take any R object, and look through unmaterialised proxies.

// The unmaterialised column behind x, or R's NULL.
SEXP unwrap_compact_numeric(SEXP x);
// Its record, or null. It lasts only until R code runs, which may materialise the column.
columns::CompactNumeric* compact_numeric_of(SEXP x);
// A view that lasts, whatever happens to x, until `protect` is released. Allocates nothing.
std::optional<columns::CompactNumeric> pin_compact_numeric(SEXP x, r_support::Protect& protect);
// Its record once localised, or null. Does not look at the sharing mark.
columns::CompactNumeric* writable_compact_numeric(SEXP x);
// What x's class says that its numbers are.
stata::TemporalKind temporal_kind_of_class(SEXP x);
// The storage that doubles with these attributes declare: the one that `stata.storage` names, or
// else that of a class such as "dta_byte" or "dta_double". Nothing when neither says. The one
// finder of a declared storage, for replacements, generation and the proofs of the fast paths.
std::optional<columns::CompactFormat> declared_storage(SEXP storage, SEXP classes,
                                                       stata::TemporalKind temporal);
// The same for the attributes of a double vector; nothing for any other.
std::optional<columns::CompactFormat> declared_storage(SEXP x);
// Only the kind of declared_storage(x).
std::optional<stata::NumericKind> declared_kind(SEXP x);
// declared_storage(x) where it is narrower than a double.
std::optional<columns::CompactFormat> declared_compact_format(SEXP x);
// A record without cells for a materialised column or proxy, from its attributes.
std::optional<columns::CompactNumeric> describe_materialized_numeric(SEXP x);

// What to protect so that the data of any column outlive its being materialised or written: an
// owned column's backing; a compact one's payload, or a duplicate if the engine holds its cells;
// the materialised data of a compact column, dictionary column or proxy; the backing of the vector
// whose memory one of R's wrappers shows; otherwise x. Protect it, or hold it as listed_backing()
// does.
SEXP storage_backing(SEXP x);
// storage_backing(x), for a caller that keeps it in a list. The vector inside one of R's wrappers
// must not be counted as referenced there (R 4.6 then refuses the next write through the wrapper),
// so that vector's backing goes on the PROTECT stack, and x is returned.
SEXP listed_backing(SEXP x, r_support::Protect& protect);

// decode_region_to_doubles(), polling between blocks.
void decode_with_polls(const columns::CompactNumeric& column, R_xlen_t start, R_xlen_t count,
                       double* out);

// for_each_coded_run() over the whole column, polling between blocks.
template <class Body>
void compact_region_each(const columns::CompactNumeric& column, Body&& body) {
  r_support::for_each_polled_block(column.length, [&](R_xlen_t begin, R_xlen_t end) {
    columns::for_each_coded_run(column, begin, end, body);
  });
}

// Methods of the class that proxies pass on. A null pointer leaves the work to R.
SEXP numeric_extract_subset(SEXP x, SEXP indices, SEXP call);
int numeric_no_na(SEXP x);
SEXP numeric_sum(SEXP x, Rboolean na_rm);
SEXP numeric_min(SEXP x, Rboolean na_rm);
SEXP numeric_max(SEXP x, Rboolean na_rm);

}  // namespace quarvel::r_columns
