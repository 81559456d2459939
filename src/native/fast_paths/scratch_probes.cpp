// Changes that R code could not make in place, for tests to make from a hook.

#include "native/columns/compact.h"
#include "native/columns/owned.h"
#include "native/columns/vectors.h"
#include "native/fast_paths/routines.h"
#include "native/support/objects.h"
#include "native/support/plain.h"

namespace quarvel::fast_paths {
namespace {

// The numbers are what R code passes.
enum class KeyChange { Length, Pointer, Storage, AskOwner };

constexpr const char* INVALID_REPLACEMENT_KEY = "invalid scratch plan replacement key";

bool has_first_value(SEXP column) { return is_owned_real(column) && XLENGTH(column) > 0; }

// Rf_setAttrib changes x itself, so every other holder of x sees the change, and a value of R's
// NULL removes the attribute. Rf_error does not return, so a refused call changes nothing.
SEXP set_named_attribute(SEXP x, SEXPTYPE type, SEXP name, SEXP value, const char* refusal) {
  if (!has_type(x, type) || !is_one_string(name)) Rf_error("%s", refusal);
  Protect protect;
  Rf_setAttrib(x, Rf_installTrChar(protect(STRING_ELT(name, 0))), value);
  return protect.release(R_NilValue);
}

SEXP compact_key(SEXP x, const char* refusal = "invalid scratch plan key change") {
  SEXP compact = unwrap_compact_numeric(x);
  if (compact == R_NilValue) Rf_error("%s", refusal);
  return compact;
}

// The extent of the storage, not the current length, so a key that was shortened can be lengthened
// again. Without an owner it comes from the payload: 24 bytes at a width of 2 hold 12 cells.
std::size_t cell_count(SEXP compact) {
  const columns::CompactNumeric& record = numeric_altrep_record(compact);
  if (record.owner != nullptr) return record.owner->length();
  return data_bytes(compact_payload(compact)) / record.width();
}

// Anything but one integer becomes NA_INTEGER, which is negative and so is refused like other
// negative lengths. Over 12 cells, 0 to 12 are accepted and 13 is not.
void set_length(SEXP x, SEXP value) {
  const int length = is_vector_of(value, INTSXP, 1) ? INTEGER_ELT(value, 0) : NA_INTEGER;
  SEXP compact = compact_key(x);
  if (length < 0 || static_cast<std::size_t>(length) > cell_count(compact)) {
    Rf_error("invalid scratch plan key extent");
  }
  columns::CompactNumeric& record = numeric_altrep_record(compact);
  record.length = length;
  // Counted again because the stored number described the old length.
  record.missing = columns::count_missing_cells(record, 0, record.size());
}

// A pointer with a null address passes without the second test. One with an address must be a
// compact pointer.
void set_pointer(SEXP compact, SEXP pointer) {
  if (R_ExternalPtrAddr(pointer) != nullptr && !is_compact_pointer(pointer)) {
    Rf_error("%s", INVALID_REPLACEMENT_KEY);
  }
  R_set_altrep_data1(compact, pointer);
}

}  // namespace

SEXP C_quarvel_probe_owned_write_first(SEXP column, SEXP value) {
  if (!has_first_value(column) || !is_vector_of(value, REALSXP, 1)) {
    Rf_error("invalid owned write probe");
  }
  const double number = REAL_ELT(value, 0);
  REAL(column)[0] = number;
  return column;
}

SEXP C_quarvel_probe_owned_set_storage(SEXP column, SEXP storage) {
  if (!is_owned_real(column) || !is_vector_of(storage, STRSXP, 1)) {
    Rf_error("invalid owned metadata probe");
  }
  // TypeAttributes compares this attribute by identity, so a different vector with the same text
  // still counts as a change.
  Rf_setAttrib(column, symbol<"stata.storage">(), storage);
  return column;
}

SEXP C_quarvel_probe_grouped_owned_write_first(SEXP column, SEXP value) {
  if (!has_first_value(column) || Rf_xlength(value) != 1) {
    Rf_error("invalid scratch direct source write");
  }
  const double number = Rf_asReal(value);
  // Stores into the backing, where C_quarvel_probe_owned_write_first goes through the column
  // itself.
  REAL(owned_backing(column))[0] = number;
  return R_NilValue;
}

SEXP C_quarvel_probe_grouped_set_column_label(SEXP column, SEXP label) {
  if (!has_type(column, REALSXP) || !is_vector_of(label, STRSXP, 1)) {
    Rf_error("invalid scratch column metadata write");
  }
  Rf_setAttrib(column, symbol<"label">(), label);
  return R_NilValue;
}

SEXP C_quarvel_probe_grouped_set_column_attr(SEXP column, SEXP name, SEXP value) {
  return set_named_attribute(column, REALSXP, name, value,
                             "invalid scratch column attribute write");
}

SEXP C_quarvel_probe_grouped_set_table_attr(SEXP table, SEXP name, SEXP value) {
  return set_named_attribute(table, VECSXP, name, value, "invalid scratch table metadata write");
}

// Mode 0 sets the length, 1 the pointer, 2 the storage, and 3 asks whether there is an owner. Any
// other number, NA included, fits no branch and ends in the mode error, as does mode 1 with a
// value that is no external pointer.
SEXP C_quarvel_probe_plan_key_change(SEXP x, SEXP mode, SEXP value) {
  if (!is_vector_of(mode, INTSXP, 1)) Rf_error("invalid scratch plan key change");
  const auto change = static_cast<KeyChange>(INTEGER_ELT(mode, 0));
  SEXP compact = compact_key(x);
  if (change == KeyChange::AskOwner) return r_flag(numeric_altrep_record(compact).owner != nullptr);
  if (change == KeyChange::Length) {
    set_length(x, value);
  } else if (change == KeyChange::Pointer && has_type(value, EXTPTRSXP)) {
    set_pointer(compact, value);
  } else if (change == KeyChange::Storage) {
    // The replacement is unwrapped before anything is set, so a refused one leaves x as it was.
    // Afterwards both keys hold the same data1.
    R_set_altrep_data1(compact, R_altrep_data1(compact_key(value, INVALID_REPLACEMENT_KEY)));
  } else {
    Rf_error("invalid scratch plan key change mode");
  }
  return R_NilValue;
}

}  // namespace quarvel::fast_paths
