/*
 * Turns the lists that R code hands over into a bridge::WriteRequest and has the engine write the
 * .dta file, and answers R's questions about destination paths and string encodings. For a write,
 * the specification is checked first, then the tables and columns are described, and only then
 * does the engine run. The request owns few of its data: its views and pointers lead into R
 * objects held in a StringHolder's list, so the Protect that covers that list must last until the
 * engine returns.
 */
#include <cmath>

#include "bridge/dta/write.h"
#include "native/columns/cell_reader.h"
#include "native/columns/compact.h"
#include "native/columns/dictionary.h"
#include "native/columns/owned.h"
#include "native/columns/string_plan.h"
#include "native/io/arguments.h"
#include "native/io/dataset_lists.h"
#include "native/io/routines.h"
#include "native/io/string_holder.h"
#include "native/support/boundary.h"
#include "native/support/objects.h"
#include "native/support/poll.h"
#include "native/support/protect.h"

namespace quarvel::io {
namespace {

using bridge::ColumnValues;
using bridge::ValueLabelTableDescriptor;
using bridge::WriteColumnDescriptor;

// The elements of the lists that R code hands over, in order.
enum class Spec { Label, Metadata, Columns, Timestamp, Tables, Count };
// The order is that of the list's elements. Count is not an element but their number, nine, so a
// new field goes before it and the refusal's wording changes with it.
enum class Column { Name, Storage, Format, Label, Values, Offset, Scale, Table, Metadata, Count };

// The holder's slots for the dataset and for each column.
constexpr R_xlen_t DATASET_SLOTS = 4;
// Name, format, label, metadata and values take one slot each; hold_numbers() and hold_strings()
// both use a single slot whichever way they go. Another held field needs a higher number here.
constexpr R_xlen_t COLUMN_SLOTS = 5;

constexpr int NO_TABLE = -1;
// The numeric kinds have the first codes, then come str1 to str2045.
constexpr int LAST_NUMERIC_CODE = static_cast<int>(stata::NumericKind::Double);
// The code just after that of str2045, and the highest that is accepted.
constexpr int STRL_CODE = LAST_NUMERIC_CODE + stata::MAX_STR_WIDTH + 1;

constexpr const char* INVALID_COLUMN = "invalid internal write column metadata";

// NA and NaN are not finite either, so this refuses them along with the infinities.
bool is_finite_double(SEXP x) {
  return r_support::is_vector_of(x, REALSXP, 1) && std::isfinite(REAL_ELT(x, 0));
}

// Must pass before describe_request(), which takes the lengths of the columns and tables as lists.
// The label and timestamp are left to hold_string(), which checks them as it copies them.
void check_specification(SEXP spec) {
  if (!is_list_of<Spec>(spec)) Rf_error("internal write specification must be a five-element list");
  if (!is_optional_character(element(spec, Spec::Metadata)) ||
      TYPEOF(element(spec, Spec::Columns)) != VECSXP ||
      TYPEOF(element(spec, Spec::Tables)) != VECSXP) {
    Rf_error("invalid internal write specification");
  }
}

stata::DtaStorageType write_column_storage(SEXP column) {
  if (!is_list_of<Column>(column)) Rf_error("internal write column must be a nine-element list");
  SEXP storage = element(column, Column::Storage);
  // A storage element of the wrong type or length becomes NA_INTEGER, which is the lowest int, so
  // the range check below refuses it as a negative code.
  const int code =
      r_support::is_vector_of(storage, INTSXP, 1) ? INTEGER_ELT(storage, 0) : NA_INTEGER;
  if (code < 0 || code > STRL_CODE) Rf_error("%s", INVALID_COLUMN);
  if (code == STRL_CODE) return stata::DtaStorageType::strl();
  if (const auto kind = stata::numeric_kind_from_code(code))
    return stata::DtaStorageType::of(*kind);
  // What is left lies between the numeric codes and strL, so the difference is the width:
  // LAST_NUMERIC_CODE + 10 gives str10. It runs from 1 to 2045 and fits 16 bits.
  return stata::DtaStorageType::str(static_cast<std::uint16_t>(code - LAST_NUMERIC_CODE));
}

// Keys and texts must agree in length, as they are read in pairs. The position counts from 1.
ValueLabelTableDescriptor describe_table(StringHolder& holder, SEXP table, R_xlen_t position) {
  if (!is_list_of<Table>(table)) {
    Rf_error("internal value-label table must be a three-element list");
  }
  SEXP keys = element(table, Table::Keys);
  const R_xlen_t count = Rf_xlength(keys);
  if (!r_support::is_vector_of(element(table, Table::Texts), STRSXP, count)) {
    Rf_error("invalid internal value-label table metadata");
  }
  const ValueLabelTableDescriptor descriptor = hold_table(holder, table, position);
  // The reader is opened for its check alone and then dropped. An empty table skips it, so the
  // type of its keys is not checked here.
  if (count > 0) r_columns::open_numeric_reader(keys, count);  // refuses keys that are not numbers
  return descriptor;
}

// Both hold what the values lie in: reading one column may run R code that materialises another.

ColumnValues hold_numbers(StringHolder& holder, SEXP x, R_xlen_t rows) {
  // The holder keeps the backing alive because the result may be a bare pointer into it. The
  // reader is opened on the backing only if that is a compact numeric, and otherwise on x itself.
  // A column that offers neither a compact form nor a pointer is passed on as the R object.
  SEXP backing = holder.hold_backing(x);
  const r_columns::NumericCellReader reader = r_columns::open_numeric_reader(
      r_columns::compact_numeric_of(backing) != nullptr ? backing : x, rows);
  if (reader.compact) return *reader.compact;
  if (reader.integers != nullptr) return reader.integers;
  if (reader.doubles != nullptr) return reader.doubles;
  return x;
}

// A column that does not resolve to a dictionary goes as its backing vector. For a dictionary the
// result is a raw pointer into the retained storage, which the slot keeps alive.
ColumnValues hold_strings(StringHolder& holder, SEXP x) {
  if (TYPEOF(x) != STRSXP) Rf_error("internal string write column must be character");
  if (r_columns::dictstring_resolve(x) == R_NilValue) return holder.hold_backing(x);
  return &r_columns::dictstring_pointer_storage(
      holder.hold(r_columns::dictstring_retain_storage(x)));
}

// The caller must have checked that the element is one integer. Indices count from 0: with two
// tables, 0 and 1 pass, -1 means no table and 2 is refused. NA is negative as an int and is
// refused too.
std::optional<std::size_t> table_index(SEXP column, std::size_t tables) {
  const int index = INTEGER_ELT(element(column, Column::Table), 0);
  if (index == NO_TABLE) return std::nullopt;
  if (index < 0 || static_cast<std::size_t>(index) >= tables) {
    Rf_error("invalid internal value-label table index");
  }
  return index;
}

// `rows` is the length of the columns before this one, if there are any. Columns count from 1 in a
// refusal.
WriteColumnDescriptor describe_column(StringHolder& holder, SEXP column, R_xlen_t position,
                                      std::size_t tables, std::optional<R_xlen_t>& rows) {
  WriteColumnDescriptor descriptor{};
  descriptor.storage = write_column_storage(column);
  SEXP metadata = element(column, Column::Metadata);
  SEXP offset = element(column, Column::Offset);
  SEXP scale = element(column, Column::Scale);
  if (!is_optional_character(metadata) ||
      !r_support::is_vector_of(element(column, Column::Table), INTSXP, 1) ||
      !is_finite_double(offset) || !is_finite_double(scale)) {
    Rf_error("%s", INVALID_COLUMN);
  }
  descriptor.transform = {REAL_ELT(offset, 0), REAL_ELT(scale, 0)};
  descriptor.value_label_index = table_index(column, tables);

  SEXP values = element(column, Column::Values);
  const R_xlen_t length = Rf_xlength(values);
  // For the first column `rows` is empty, so its length is compared with itself and passes; every
  // later column must match it.
  if (rows.value_or(length) != length) Rf_error("internal write columns have different lengths");
  rows = length;

  // The name comes first because the refusals for the format and the label quote it.
  descriptor.name = holder.hold_string(element(column, Column::Name), "name",
                                       place_of(bridge::COLUMN_NAME, position));
  descriptor.format = holder.hold_string(element(column, Column::Format), "format",
                                         column_field("display format", descriptor.name));
  descriptor.label = holder.hold_string(element(column, Column::Label), "variable label",
                                        column_field("variable label", descriptor.name));
  descriptor.stata_metadata = holder.hold_optional_character(metadata, "variable Stata metadata");
  descriptor.values = descriptor.storage.is_numeric() ? hold_numbers(holder, values, length)
                                                      : hold_strings(holder, values);
  return descriptor;
}

// `protect` is the caller's, so the slots list stays protected after this returns; a Protect of
// this function's own would leave the request pointing at objects that R may collect.
bridge::WriteRequest describe_request(r_support::Protect& protect, SEXP spec, SEXP path) {
  SEXP columns = protect(element(spec, Spec::Columns));
  SEXP tables = protect(element(spec, Spec::Tables));
  // Room for every hold that follows, counted up front because the list cannot grow. With no
  // tables and 10 columns that is 4 + 5 * 10 = 54 slots.
  const R_xlen_t slots =
      DATASET_SLOTS + TABLE_SLOTS * XLENGTH(tables) + COLUMN_SLOTS * XLENGTH(columns);
  StringHolder holder(protect(Rf_allocVector(VECSXP, slots)), protect);

  bridge::WriteRequest request;
  request.path = holder.hold_path(path, "path", "output path");
  request.label = holder.hold_string(element(spec, Spec::Label), "dataset label", "dataset label");
  request.stata_metadata =
      holder.hold_optional_character(element(spec, Spec::Metadata), "dataset Stata metadata");
  request.timestamp = holder.hold_string(element(spec, Spec::Timestamp), "timestamp", "timestamp");

  // A malformed column is refused before any table.
  for (R_xlen_t i = 0; i < XLENGTH(columns); ++i) write_column_storage(VECTOR_ELT(columns, i));
  // The counter belongs to the lambda and is raised before use, so the first table is number 1.
  request.tables = describe_each(tables, [&, position = R_xlen_t{0}](SEXP table) mutable {
    return describe_table(holder, table, ++position);
  });
  std::optional<R_xlen_t> rows;
  // Columns come after the tables, since each table index is checked against the number of tables
  // described.
  request.columns = describe_each(columns, [&, position = R_xlen_t{0}](SEXP column) mutable {
    return describe_column(holder, column, ++position, request.tables.size(), rows);
  });
  // Without columns no length was ever recorded, and the dataset has 0 rows.
  request.rows = static_cast<std::size_t>(rows.value_or(0));
  return request;
}

// Stops at the first string for which `holds` is true; an empty vector gives false. The strings
// are read from the backing where there is one, which is protected during the loop.
template <class Predicate>
bool any_string(SEXP x, Predicate holds) {
  r_support::Protect protect;
  SEXP strings = protect(r_columns::owned_backing_or_self(x));
  for (R_xlen_t i = 0, count = XLENGTH(strings); i < count; ++i) {
    r_support::poll_at(i);
    if (holds(STRING_ELT(strings, i))) return protect.release(true);
  }
  return protect.release(false);
}

bool is_bytes(SEXP string) { return Rf_getCharCE(string) == CE_BYTES; }

// A string marked as UTF-8 is taken at its mark, without a look at its text, and NA needs nothing.
// One marked as bytes always needs preparing; any other is put to char_utf8_ready().
bool needs_preparing(SEXP string) {
  if (string == NA_STRING || Rf_getCharCE(string) == CE_UTF8) return false;
  return is_bytes(string) || r_columns::char_utf8_ready(string) != r_columns::Utf8Readiness::Ready;
}

// A path that write_dta() writes to, as the routines about it are given it.
std::string_view destination_argument(SEXP path, const char* name = "path") {
  if (!r_support::is_one_string(path))
    Rf_error("internal `%s` must be one non-missing string", name);
  return path_text(STRING_ELT(path, 0), "output destination path");
}

}  // namespace

SEXP C_quarvel_write(SEXP spec, SEXP path) {
  check_specification(spec);
  r_support::Protect protect;
  const bridge::WriteRequest request = describe_request(protect, spec, path);
  // One double per column, allocated before the engine starts so that it can write its counts
  // straight into R's memory.
  SEXP replaced = protect(Rf_allocVector(REALSXP, std::ssize(request.columns)));
  const std::span counts(REAL(replaced), request.columns.size());
  r_support::call_engine([&] { bridge::engine_write_dta(request, counts); });
  return protect.release(replaced);
}

// R gets the number of the enum value, so renumbering the kinds would change what R code sees.
SEXP C_quarvel_write_path_kind(SEXP path) {
  const std::string_view name = destination_argument(path);
  const auto kind = r_support::call_engine([&] { return bridge::engine_write_path_kind(name); });
  return Rf_ScalarInteger(static_cast<int>(kind));
}

// The answer is the absence of an error: NULL is returned only if the engine call comes back
// normally.
SEXP C_quarvel_check_write_destination(SEXP path) {
  const std::string_view name = destination_argument(path);
  r_support::call_engine([&] { bridge::engine_check_write_destination(name); });
  return R_NilValue;
}

// Both paths are checked before the engine is called, so a malformed second argument leaves the
// files untouched.
SEXP C_quarvel_put_in_place(SEXP written, SEXP path) {
  const std::string_view from = destination_argument(written, "written");
  const std::string_view name = destination_argument(path);
  r_support::Protect protect;
  SEXP warning =
      protect(r_support::call_engine([&] { return bridge::engine_put_in_place(from, name); }));
  // Raised once the engine is done, so a warning that R's options turn into an error does not cut
  // its work short.
  r_support::raise_warning(warning);
  return protect.release(R_NilValue);
}

SEXP C_quarvel_has_bytes_encoding(SEXP x) {
  if (TYPEOF(x) != STRSXP) Rf_error("internal encoding check requires a character vector");
  return r_support::r_flag(any_string(x, is_bytes));
}

// Gives back x itself, not a copy, when it can be used as it stands, and NULL otherwise. The cheap
// checks come first: the type must be known before strings are read, and the scan of every string
// comes last.
SEXP C_quarvel_owned_utf8_ready(SEXP x) {
  const bool ready =
      TYPEOF(x) == STRSXP && r_columns::is_owned_column(x) && !any_string(x, needs_preparing);
  return ready ? x : R_NilValue;
}

}  // namespace quarvel::io
