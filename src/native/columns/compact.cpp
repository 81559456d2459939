/*
 * Builds, copies, shares and looks up compact numeric columns, whose cells lie either in a raw
 * vector of R's or with an engine owner. Each way of making one ends in new_column(), which puts
 * the record, the payload and the owner's handle into one list and hangs that list on an external
 * pointer. Readers walk through proxies to the column and take its record, and must pin the list
 * if R code may run meanwhile. Writers go through localize_compact_numeric(), which first brings
 * engine-held cells into R's memory.
 */
#include "native/columns/compact.h"

#include <new>
#include <string_view>

#include "native/columns/diagnostics.h"
#include "native/columns/owned.h"
#include "native/columns/proxy.h"
#include "native/columns/sharing.h"
#include "native/columns/vectors.h"
#include "native/support/objects.h"
#include "native/support/plain.h"

namespace quarvel::r_columns {
namespace {

// What a storage pointer protects. The record lies in R's memory, so that only engine-held cells
// need a finaliser: one on every column would slow each collection, and would keep a dead payload
// until the collection after.
enum Holding { RECORD, PAYLOAD, OWNER_HANDLE, HOLDING_COUNT };

// The list hangs on the storage pointer, not on the vector, so whoever protects the list keeps the
// cells even after x is given another pointer or the pointer is cleared.
SEXP holdings_of(SEXP x) { return R_ExternalPtrProtected(R_altrep_data1(x)); }

// The caller protects the payload and the handle.
SEXP new_column(const columns::CompactNumeric& view, SEXP payload, SEXP owner_handle) {
  r_support::Protect protect;
  SEXP holdings = protect(Rf_allocVector(VECSXP, HOLDING_COUNT));
  SET_VECTOR_ELT(holdings, PAYLOAD, payload);
  SET_VECTOR_ELT(holdings, OWNER_HANDLE, owner_handle);
  // No destructor runs on this raw memory. The handle in OWNER_HANDLE, not the record, is what
  // keeps engine-held cells alive. The exact size matters too, as is_compact_pointer() checks it.
  SET_VECTOR_ELT(holdings, RECORD, Rf_allocVector(RAWSXP, sizeof view));
  auto* const record = new (RAW(VECTOR_ELT(holdings, RECORD))) columns::CompactNumeric(view);
  // Counting starts from zero because the sentinel would otherwise be added to. Blocks with 2, 0
  // and 3 missing cells leave 5 in the record. The pointer is made only afterwards, so no column
  // carries a half-finished count.
  if (view.missing == columns::UNKNOWN_MISSING_COUNT) {
    record->missing = 0;
    r_support::for_each_polled_block(view.length, [&](R_xlen_t begin, R_xlen_t end) {
      record->missing += columns::count_missing_cells(view, begin, end - begin);
    });
  }
  return protect.release(new_numeric_altrep(R_MakeExternalPtr(record, R_NilValue, holdings)));
}

// A column over the CompactRecord that create() returns.
template <class Create>
SEXP new_engine_column(SEXP payload, Create create) {
  // The handle comes first and owns what create() returns. The column's record is then copied from
  // the one behind the handle, and the column's list keeps that handle reachable. The payload is
  // protected here because create() may read it.
  r_support::Protect protect;
  protect(payload);
  SEXP handle = protect(new_owning_pointer(R_NilValue, create));
  return protect.release(
      new_column(*r_support::Handle<columns::CompactRecord>::get(handle), payload, handle));
}

// The length counts cells, not bytes, and is not compared with the payload's size. The caller must
// have made the payload at least length times the cell width.
columns::CompactNumeric view_of_payload(SEXP payload, R_xlen_t length,
                                        const columns::CompactFormat& format,
                                        std::int64_t missing) {
  return {format, static_cast<std::byte*>(writable_data(payload)), length, missing};
}

// The class is tested first, so that is_materialized() is asked only about vectors that
// can_be_proxied() accepts.
bool has_materialized_data(SEXP x) { return can_be_proxied(x) && is_materialized(x); }

// R's own wrapper shows the memory of the vector inside it, but swaps that vector for a copy when
// it is asked for writable memory (R 4.2), or for any memory while the vector is shared (R 4.6).
// Protecting the wrapper therefore does not keep the memory. The wrapper is asked first, so that
// the vector looked at is the one that it shows from now on.
bool shows_wrapped_memory(SEXP x) {
  if (TYPEOF(x) == VECSXP) return false;
  const void* const memory = DATAPTR_OR_NULL(x);
  SEXP wrapped = R_altrep_data1(x);
  // The type is compared before the inner vector is asked for its memory, so a data1 that is an
  // external pointer, as in a compact column, is turned away unasked. The null test is needed
  // because two vectors without memory would otherwise seem to show the same address.
  return memory != nullptr && TYPEOF(wrapped) == TYPEOF(x) && memory == DATAPTR_OR_NULL(wrapped) &&
         XLENGTH(wrapped) == XLENGTH(x);
}

}  // namespace

SEXP allocate_compact_cells(R_xlen_t length, stata::NumericKind kind, const char* too_long) {
  const auto width = static_cast<R_xlen_t>(stata::storage_cell_width(kind));
  // Dividing the limit avoids forming a product that could overflow. With cells of 4 bytes, a
  // length of R_XLEN_T_MAX / 4 is the longest that passes.
  if (length > R_XLEN_T_MAX / width) Rf_error("%s", too_long);
  return allocate_to_fill(RAWSXP, length * width);
}

// The payload comes back unprotected. The caller must protect it, or hand it to a function that
// does, before anything else allocates in R.
SEXP copy_compact_payload(const columns::CompactNumeric& view) {
  SEXP payload = allocate_compact_cells(view.length, view.kind);
  columns::copy_compact_cells(view, 0, view.size(), RAW(payload));
  return payload;
}

SEXP wrap_compact_numeric(SEXP payload, R_xlen_t length, const columns::CompactFormat& format,
                          std::int64_t missing) {
  r_support::Protect protect;
  const columns::CompactNumeric view = view_of_payload(protect(payload), length, format, missing);
  return protect.release(new_column(view, payload, R_NilValue));
}

SEXP wrap_engine_compact_numeric(const columns::CompactNumeric& view, SEXP payload) {
  // Without an owner the cells must already lie in the payload, so the address is taken from there
  // and the view's own is ignored.
  if (view.owner == nullptr) return wrap_compact_numeric(payload, view.length, view, view.missing);
  return new_engine_column(payload, [&] { return columns::CompactRecord(view); });
}

SEXP copy_compact_numeric(const columns::CompactNumeric& view) {
  SEXP payload = copy_compact_payload(view);
  count_copied_bytes(CopyCounter::CompactCopy, view.byte_size());
  return wrap_compact_numeric(payload, view.length, view, view.missing);
}

SEXP freeze_compact_numeric(const columns::CompactNumeric& view, std::size_t chunk_rows) {
  if (!stata::is_known_release(view.release)) Rf_error("could not freeze compact numeric storage");
  SEXP payload = copy_compact_payload(view);
  // The frozen record is built from a view of the payload's bytes, so the column lists the payload
  // as well as the handle.
  return new_engine_column(payload, [&] {
    return columns::freeze_owned_numeric(view_of_payload(payload, view.length, view, view.missing),
                                         chunk_rows);
  });
}

// A released pointer fails the first test, because its list has been replaced by R's NULL. The
// address test at the end ties the pointer to the record it protects, so a list of three elements
// on some other pointer is not enough.
bool is_compact_pointer(SEXP pointer) {
  SEXP holdings = R_ExternalPtrProtected(pointer);
  if (!r_support::is_ordinary(holdings, VECSXP, HOLDING_COUNT)) return false;
  SEXP record = VECTOR_ELT(holdings, RECORD);
  return r_support::is_ordinary(record, RAWSXP, sizeof(columns::CompactNumeric)) &&
         RAW(record) == R_ExternalPtrAddr(pointer);
}

// Clearing the address makes compact_pointer_record() give null from now on. Dropping the list
// frees the cells unless an alias or a pin still holds them, so views that were pinned earlier
// stay valid.
void numeric_storage_finalize(SEXP pointer) {
  R_ClearExternalPtr(pointer);
  R_SetExternalPtrProtected(pointer, R_NilValue);
}

SEXP compact_payload(SEXP x) {
  // Called only for its error: once the storage is released there is no list left to read the
  // payload from.
  numeric_altrep_record(x);
  return VECTOR_ELT(holdings_of(x), PAYLOAD);
}

// The alias has its own list, so releasing either pointer leaves the other usable. x must stay
// protected during the call, since new_column() leaves the protection of the payload and the
// handle to its caller.
SEXP alias_compact_numeric(SEXP x) {
  const columns::CompactNumeric& record = numeric_altrep_record(x);
  return new_column(record, compact_payload(x), VECTOR_ELT(holdings_of(x), OWNER_HANDLE));
}

SEXP duplicate_compact_numeric(SEXP x) {
  const columns::CompactNumeric& record = numeric_altrep_record(x);
  // R-held cells can be written in place, so a duplicate needs its own. Engine-held ones are moved
  // before a write and can be shared until then.
  return record.owner == nullptr ? copy_compact_numeric(record) : alias_compact_numeric(x);
}

columns::CompactNumeric& localize_compact_numeric(SEXP x) {
  // The view is a copy, not a reference: its record belongs to the old pointer, which x gives up
  // below, and byte_size() is still needed after that.
  if (const columns::CompactNumeric view = numeric_altrep_record(x); view.owner != nullptr) {
    // Only the new column's storage pointer is kept. x stays the same R object with its
    // attributes, and other holders of the old pointer go on reading the engine's cells.
    R_set_altrep_data1(x, R_altrep_data1(copy_compact_numeric(view)));
    compatibility_bytes += static_cast<double>(view.byte_size());
  }
  return numeric_altrep_record(x);
}

SEXP unwrap_compact_numeric(SEXP x) {
  while (is_metadata_real(x) && !is_materialized(x)) x = metadata_proxy_target(x);
  // A materialised proxy or column gives R's NULL, because its doubles may have been changed and
  // the cells no longer speak for it.
  return is_numeric_altrep(x) && !is_materialized(x) ? x : R_NilValue;
}

columns::CompactNumeric* compact_numeric_of(SEXP x) {
  SEXP column = unwrap_compact_numeric(x);
  return column == R_NilValue ? nullptr : &numeric_altrep_record(column);
}

std::optional<columns::CompactNumeric> pin_compact_numeric(SEXP x, r_support::Protect& protect) {
  SEXP column = unwrap_compact_numeric(x);
  if (column == R_NilValue) return std::nullopt;
  // The list is protected rather than x, since materialising x cuts the pointer's link to the list
  // but leaves the list whole. The record is returned by value, so it does not depend on x either.
  protect(holdings_of(column));
  return numeric_altrep_record(column);
}

columns::CompactNumeric* writable_compact_numeric(SEXP x) {
  // Behind a proxy this is the target's record, so a write through it is seen by whatever else
  // reads that column.
  SEXP column = unwrap_compact_numeric(x);
  return column == R_NilValue ? nullptr : &localize_compact_numeric(column);
}

stata::TemporalKind temporal_kind_of_class(SEXP x) {
  // A vector with both classes counts as a date, as this test comes first.
  if (Rf_inherits(x, "dta_date")) return stata::TemporalKind::Date;
  return Rf_inherits(x, "dta_datetime") ? stata::TemporalKind::Datetime : stata::TemporalKind::None;
}

std::optional<columns::CompactFormat> declared_storage(SEXP storage, SEXP classes,
                                                       stata::TemporalKind temporal) {
  std::optional<stata::NumericKind> kind;
  // An attribute of another type or length is no error; the classes are tried instead.
  if (r_support::is_vector_of(storage, STRSXP, 1)) {
    kind = stata::numeric_kind_from_name(r_support::text_of(STRING_ELT(storage, 0)));
  }
  for (R_xlen_t i = 0; !kind && TYPEOF(classes) == STRSXP && i < XLENGTH(classes); ++i) {
    const std::string_view name = r_support::text_of(STRING_ELT(classes, i));
    // The prefix is cut off before the lookup, so "dta_byte" is looked up as "byte". If the rest
    // names no kind, the loop goes on to the next class, and the first that names one wins.
    if (name.starts_with("dta_")) kind = stata::numeric_kind_from_name(name.substr(4));
  }
  if (!kind) return std::nullopt;
  return columns::CompactFormat{*kind, temporal};
}

std::optional<columns::CompactFormat> declared_storage(SEXP x) {
  if (TYPEOF(x) != REALSXP) return std::nullopt;
  return declared_storage(r_support::stored_attribute(x, r_support::symbol<"stata.storage">()),
                          r_support::stored_attribute(x, R_ClassSymbol), temporal_kind_of_class(x));
}

std::optional<stata::NumericKind> declared_kind(SEXP x) {
  const std::optional<columns::CompactFormat> declared = declared_storage(x);
  return declared ? std::optional(declared->kind) : std::nullopt;
}

std::optional<columns::CompactFormat> declared_compact_format(SEXP x) {
  const std::optional<columns::CompactFormat> declared = declared_storage(x);
  if (!declared || !is_compact(declared->kind)) return std::nullopt;
  return declared;
}

std::optional<columns::CompactNumeric> describe_materialized_numeric(SEXP x) {
  if (TYPEOF(x) != REALSXP || !has_materialized_data(x)) return std::nullopt;
  const std::optional<columns::CompactFormat> declared = declared_compact_format(x);
  if (!declared) return std::nullopt;
  // Only the format and the length are filled in here. Decoding from this record would read
  // through a null pointer.
  return columns::CompactNumeric{*declared, nullptr, XLENGTH(x)};
}

SEXP storage_backing(SEXP x) {
  if (!ALTREP(x)) return x;
  if (is_owned_column(x)) return owned_backing(x);
  if (shows_wrapped_memory(x)) return storage_backing(R_altrep_data1(x));
  SEXP column = unwrap_compact_numeric(x);
  if (column == R_NilValue) return has_materialized_data(x) ? R_altrep_data2(x) : x;
  // The payload alone would not keep an engine's cells, and may be R's NULL. The alias retains the
  // owner, and its separate pointer survives the release of x's.
  return numeric_altrep_record(column).owner == nullptr ? compact_payload(column)
                                                        : alias_compact_numeric(column);
}

SEXP listed_backing(SEXP x, r_support::Protect& protect) {
  if (!ALTREP(x) || !shows_wrapped_memory(x)) return storage_backing(x);
  protect(storage_backing(R_altrep_data1(x)));
  return x;
}

void decode_with_polls(const columns::CompactNumeric& column, R_xlen_t start, R_xlen_t count,
                       double* out) {
  r_support::for_each_polled_block(count, [&](R_xlen_t begin, R_xlen_t end) {
    // Blocks are counted from the start of the request, not of the column. With start 100, a block
    // beginning at 50 reads from cell 150 and writes from out + 50.
    columns::decode_region_to_doubles(column, start + begin, end - begin, out + begin);
  });
}

}  // namespace quarvel::r_columns
