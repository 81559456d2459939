/*
 * Builds new columns from R values, a row selection and a declared storage. Numeric requests meet
 * in generate_numeric, which lays out either packed Stata cells or doubles, while strings are
 * written to a character vector, measured and then adopted. Attributes go on after the values are
 * written, so code that needs them earlier looks them up in the list that the caller passed.
 */
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "native/columns/compact.h"
#include "native/columns/owned.h"
#include "native/columns/recognisers.h"
#include "native/mutation/arguments.h"
#include "native/mutation/cell_writes.h"
#include "native/mutation/diagnostics.h"
#include "native/mutation/routines.h"
#include "native/mutation/storage_fit.h"
#include "native/mutation/string_fit.h"

namespace quarvel::mutation {
namespace {

constexpr const char* INVALID_PLAN = "invalid reference generation plan";
constexpr const char* INVALID_STRING_PLAN = "invalid reference string generation plan";
constexpr const char* STRING_MISFIT =
    "Generated values do not fit their declared Stata string storage";

R_xlen_t checked_row_count(SEXP n) {
  const std::optional<R_xlen_t> count = as_length(Rf_asReal(n));
  if (!count) Rf_error("invalid reference generation row count");
  return *count;
}

// Attributes are set in list order, so a repeated name ends with its last value;
// generated_attribute searches from the end to agree with that.
void set_generated_attributes(SEXP x, SEXP attributes) {
  SEXP names = r_support::stored_attribute(attributes, R_NamesSymbol);
  // The type test comes first, as XLENGTH may be taken only of a vector.
  if (TYPEOF(attributes) != VECSXP ||
      !r_support::is_vector_of(names, STRSXP, XLENGTH(attributes))) {
    Rf_error("invalid generated-column attributes");
  }
  for (R_xlen_t i = 0; i < XLENGTH(attributes); ++i) {
    // Protection is released within each turn, so a long list does not pile up entries on R's
    // protection stack.
    r_support::Protect protect;
    SEXP name = protect(STRING_ELT(names, i));
    if (r_columns::string_missing_or_empty(name))
      Rf_error("invalid generated-column attribute name");
    Rf_setAttrib(x, Rf_installTrChar(name), VECTOR_ELT(attributes, i));
    protect.release();
  }
}

// The last of that name, as it is the one that the column keeps; R's NULL if there is none.
SEXP generated_attribute(SEXP attributes, std::string_view name) {
  SEXP names = r_support::stored_attribute(attributes, R_NamesSymbol);
  if (TYPEOF(attributes) != VECSXP || TYPEOF(names) != STRSXP) return R_NilValue;
  // The test comes before the decrement: a length of 3 visits 2, 1 and 0, and a length of 0 visits
  // nothing.
  for (R_xlen_t i = std::min(XLENGTH(names), XLENGTH(attributes)); i-- > 0;) {
    if (STRING_ELT(names, i) != NA_STRING && r_support::text_of(STRING_ELT(names, i)) == name)
      return VECTOR_ELT(attributes, i);
  }
  return R_NilValue;
}

// Doubles that are to declare a narrower storage hold only what its cells would give back.
SEXP generate_doubles(const NumericValues& values, stata::TemporalKind temporal, SEXP attributes) {
  // Without a usable declaration the format is a full double with the requested temporal kind.
  const columns::CompactFormat declared =
      r_columns::declared_storage(generated_attribute(attributes, "stata.storage"),
                                  generated_attribute(attributes, "class"), temporal)
          .value_or(columns::CompactFormat{stata::NumericKind::Double, temporal});
  const StorageStaging staging(declared, values);
  r_support::Protect protect;
  const RowPlan& rows = values.rows();
  SEXP column = protect(r_columns::allocate_to_fill(REALSXP, rows.limit()));
  // The patch below writes selected rows only, so the others must hold NA beforehand. A plan that
  // covers all rows saves this pass.
  if (!rows.covers_all()) std::fill_n(REAL(column), rows.limit(), NA_REAL);
  patch_doubles(REAL(column), values,
                [&](Numbers batch, double* results) { staging.decode(batch, results); });
  return protect.release(r_columns::owned_adopt_double(column));
}

// Writes system missing to all rows by pairing one encoded cell with a plan built from R's NULL,
// which selects the whole column. The buffer has four bytes, the size of a Stata long or float,
// and the span passes on just the column's width, so a byte column uses one of them.
void fill_with_missing(columns::CompactNumeric& column, r_support::Protect& protect) {
  alignas(float) std::byte cell[sizeof(float)];
  encode_system_missing(column, cell);
  write_compact_cells(column, RowPlan(R_NilValue, column.length, protect), {cell, column.width()});
}

SEXP generate_cells(const NumericValues& values, const columns::CompactFormat& format) {
  r_support::Protect protect;
  const R_xlen_t length = values.rows().limit();
  SEXP payload = protect(r_columns::allocate_compact_cells(
      length, format.kind, "generated compact Stata numeric vector is too long"));
  columns::CompactNumeric column{format, reinterpret_cast<std::byte*>(RAW(payload)), length};
  // This has to precede the patch, or it would wipe out the values just written.
  if (!values.rows().covers_all()) fill_with_missing(column, protect);
  patch_compact_cells(column, values);
  // The missing count is read from the view after both passes, so it describes the finished cells.
  return protect.release(r_columns::wrap_compact_numeric(payload, length, format, column.missing));
}

// The column has no attributes yet: they are given only to say what it is to be.
SEXP generate_numeric(SEXP values, SEXP rows, SEXP n, int storage, int temporal_code,
                      SEXP attributes) {
  const InjectedInterrupt interruption = take_generation_interrupt();
  require_row_vector(rows, INVALID_PLAN);
  const R_xlen_t length = checked_row_count(n);
  const std::optional<stata::NumericKind> kind = stata::numeric_kind_from_code(storage);
  const std::optional<stata::TemporalKind> temporal = stata::temporal_kind_from_code(temporal_code);
  if (!kind || !temporal) Rf_error("invalid reference generation storage");
  run_grouped_output_hook();

  r_support::Protect protect;
  const RowPlan plan(rows, length, protect);
  const ValueMode mode = choose_value_mode(values, plan, INVALID_PLAN);
  const NumericValues numbers(values, plan, mode, protect);
  // The attributes matter only on the way through doubles, where they may declare a narrower
  // storage than the one requested; a compact kind already states its cells.
  SEXP column = protect(is_compact(*kind) ? generate_cells(numbers, {*kind, *temporal})
                                          : generate_doubles(numbers, *temporal, attributes));
  generation_interrupt_point(interruption);
  return protect.release(column);
}

// Measured in the finished column, where a row that was selected twice has only its last value.
std::size_t widest_string(SEXP strings) {
  std::size_t widest = 0;
  SEXP previous = R_BlankString;
  const SEXP* const elements = STRING_PTR_RO(strings);
  r_support::for_each_polled(XLENGTH(strings), [&](R_xlen_t row) {
    // The exchange has already stored this row's string in `previous` when the next line measures
    // it.
    if (std::exchange(previous, elements[row]) == elements[row]) return;
    widest = std::max(widest, stata_string_width(previous, GENERATED));
  });
  return widest;
}

// Width 0 becomes str1, as Stata has no str0; 12 becomes str12, and a width beyond the fixed limit
// becomes strL. The buffer fits four digits and the closing null.
SEXP narrowest_string_storage(std::size_t width) {
  if (width > stata::MAX_STR_WIDTH) return Rf_mkString("strL");
  char text[sizeof "str2045"];
  std::snprintf(text, sizeof text, "str%zu", std::max<std::size_t>(width, 1));
  return Rf_mkString(text);
}

}  // namespace

SEXP C_quarvel_generate_numeric(SEXP values, SEXP rows, SEXP n, SEXP storage, SEXP temporal,
                                SEXP attributes) {
  r_support::Protect protect;
  const int storage_code = Rf_asInteger(storage);
  SEXP column =
      protect(generate_numeric(values, rows, n, storage_code, Rf_asInteger(temporal), attributes));
  set_generated_attributes(column, attributes);
  return protect.release(column);
}

// Returns R's NULL for a request that it does not take: a value that is not a bare scalar, a
// string, an unknown storage, or a kind ordered before Long. Long itself takes only integer input,
// so 1.5 for Long gives NULL, while 1L goes on to generate_numeric.
SEXP C_quarvel_generate_scalar(SEXP value, SEXP rows, SEXP n, SEXP storage) {
  if (!is_bare_scalar(value) || TYPEOF(value) == STRSXP) return R_NilValue;
  const std::optional<stata::NumericKind> kind = r_columns::storage_name_index(storage);
  if (!kind || kind < stata::NumericKind::Long ||
      (kind == stata::NumericKind::Long && TYPEOF(value) != INTSXP)) {
    return R_NilValue;
  }
  return r_columns::set_dta_numeric_class(
      generate_numeric(value, rows, n, static_cast<int>(*kind),
                       static_cast<int>(stata::TemporalKind::None), R_NilValue),
      *kind);
}

SEXP C_quarvel_generate_character(SEXP values, SEXP rows, SEXP n, SEXP storage, SEXP attributes) {
  const InjectedInterrupt interruption = take_generation_interrupt();
  if (TYPEOF(values) != STRSXP) Rf_error("%s", INVALID_STRING_PLAN);
  require_row_vector(rows, INVALID_STRING_PLAN);
  r_support::Protect protect;
  const RowPlan plan(rows, checked_row_count(n), protect);
  const ValueMode mode = choose_value_mode(values, plan, INVALID_STRING_PLAN);
  const StringDeclaration declared = declared_string_width(storage, STRING_MISFIT);

  const StringValues strings(values, plan, mode, GENERATED, protect);
  SEXP vector = protect(Rf_allocVector(STRSXP, plan.limit()));
  strings.write_to(vector);
  // One string fills all selected rows of a scalar plan, so measuring it once replaces a pass over
  // the column.
  const std::size_t widest =
      strings.is_scalar() ? stata_string_width(strings.scalar(), GENERATED) : widest_string(vector);
  generation_interrupt_point(interruption);

  // A misfit is raised while the vector is still local to this call, so no partly built column
  // reaches the caller.
  if (!declaration_holds(declared, widest)) Rf_error("%s", STRING_MISFIT);
  SEXP storage_text = protect(declared ? Rf_ScalarString(STRING_ELT(storage, 0))
                                       : narrowest_string_storage(widest));
  set_generated_attributes(vector, attributes);
  // Set after the caller's attributes, so this text wins over a list entry of the same name.
  Rf_setAttrib(vector, string_storage_symbol(), storage_text);
  SEXP column = r_columns::owned_adopt(vector);
  // A scalar sets the storage even when no row holds it.
  r_columns::owned_state(column) = {.no_na = r_columns::Fact::True,
                                    .max_width = static_cast<int>(widest),
                                    .width_exact = !strings.is_scalar() || plan.count() > 0};
  return protect.release(column);
}

}  // namespace quarvel::mutation
