#include "native/columns/recognisers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "native/columns/compact.h"
#include "native/columns/owned.h"
#include "native/support/objects.h"
#include "native/support/plain.h"
#include "native/support/protect.h"

namespace quarvel::r_columns {
namespace {

constexpr const char* DOUBLE_CLASSES[] = {"dta_double", "dta_numeric",  "dta_temporal",
                                          "dta_date",   "dta_datetime", "Date",
                                          "POSIXct",    "POSIXt",       "haven_labelled",
                                          "vctrs_vctr", "double",       METADATA_VECTOR_CLASS};
constexpr const char* STRING_CLASSES[] = {METADATA_VECTOR_CLASS, "dta_string", "vctrs_vctr",
                                          "character"};
constexpr const char* INTEGER_CLASSES[] = {METADATA_VECTOR_CLASS, "factor", "ordered"};
constexpr const char* LOGICAL_CLASSES[] = {METADATA_VECTOR_CLASS};
// By kind.
constexpr const char* KIND_CLASSES[] = {"dta_byte", "dta_int", "dta_long", "dta_float",
                                        "dta_double"};

// Whether x has no `dim`, and no class that is on neither list.
bool is_vector_of_classes(SEXP x, NameList allowed, NameList also_allowed = {}) {
  if (r_support::stored_attribute(x, R_DimSymbol) != R_NilValue) return false;
  SEXP classes = r_support::stored_attribute(x, R_ClassSymbol);
  if (classes == R_NilValue) return true;
  if (!r_support::is_plain(classes, STRSXP)) return false;
  return std::all_of(
      STRING_PTR_RO(classes), STRING_PTR_RO(classes) + XLENGTH(classes),
      [&](SEXP name) { return is_among(name, allowed) || is_among(name, also_allowed); });
}

bool is_capturable_with(SEXP x, NameList allowed) {
  if (ALTREP(x) && !is_owned_column(x)) return false;
  if (Rf_isObject(x) && r_support::stored_attribute(x, R_ClassSymbol) == R_NilValue) return false;
  return is_vector_of_classes(x, allowed);
}

std::array<const char*, 4> dta_numeric_class(stata::NumericKind kind) {
  return {"dta_numeric", KIND_CLASSES[static_cast<std::size_t>(kind)], "vctrs_vctr", "double"};
}

}  // namespace

bool is_among(SEXP string, NameList names) {
  return std::ranges::find(names, r_support::text_of(string)) != names.end();
}

bool is_exactly(SEXP strings, NameList names) {
  if (!r_support::is_plain(strings, STRSXP) || XLENGTH(strings) != std::ssize(names)) return false;
  return std::equal(
      names.begin(), names.end(), STRING_PTR_RO(strings),
      [](const char* name, SEXP string) { return r_support::text_of(string) == name; });
}

bool is_dta_double_class(SEXP x, bool allow_narrow) {
  return TYPEOF(x) == REALSXP &&
         is_vector_of_classes(x, DOUBLE_CLASSES, allow_narrow ? KIND_CLASSES : NameList{});
}

bool is_ordinary_or_owned_double(SEXP x) {
  return TYPEOF(x) == REALSXP && (!ALTREP(x) || is_owned_real(x));
}

bool is_plain_or_owned_dta_double(SEXP x) {
  return is_ordinary_or_owned_double(x) && is_dta_double_class(x, false);
}

bool is_capturable_column(SEXP x) {
  switch (TYPEOF(x)) {
    case REALSXP: return is_plain_or_owned_dta_double(x);
    case STRSXP: return is_capturable_with(x, STRING_CLASSES);
    case INTSXP: return is_capturable_with(x, INTEGER_CLASSES);
    case LGLSXP: return is_capturable_with(x, LOGICAL_CLASSES);
    default: return false;
  }
}

std::optional<stata::NumericKind> storage_name_index(SEXP name) {
  if (!r_support::is_plain(name, STRSXP, 1)) return std::nullopt;
  return stata::numeric_kind_from_name(r_support::text_of(STRING_ELT(name, 0)));
}

bool is_dta_numeric_class(SEXP classes, stata::NumericKind kind) {
  return is_exactly(classes, dta_numeric_class(kind));
}

bool has_exact_dta_attributes(SEXP x, stata::NumericKind kind) {
  SEXP storage_symbol = r_support::symbol<"stata.storage">();
  return R_getAttribCount(x) == 2 &&
         is_dta_numeric_class(r_support::stored_attribute(x, R_ClassSymbol), kind) &&
         storage_name_index(r_support::stored_attribute(x, storage_symbol)) == kind;
}

SEXP set_dta_numeric_class(SEXP x, stata::NumericKind kind) {
  r_support::Protect protect;
  protect(x);
  SEXP storage = protect(Rf_mkString(stata::storage_name(kind)));
  Rf_setAttrib(x, r_support::symbol<"stata.storage">(), storage);
  Rf_setAttrib(x, R_ClassSymbol, protect(r_support::r_strings(dta_numeric_class(kind))));
  return protect.release(x);
}

bool is_plain_dta_double(SEXP x) {
  return is_ordinary_or_owned_double(x) && !Rf_isS4(x) &&
         has_exact_dta_attributes(x, stata::NumericKind::Double);
}

bool is_plain_double_or_owned(SEXP x) {
  return is_ordinary_or_owned_double(x) && !ANY_ATTRIB(x) && !Rf_isObject(x) && !Rf_isS4(x);
}

std::optional<stata::NumericKind> compact_arithmetic_kind(SEXP x) {
  const columns::CompactNumeric* const record = Rf_isS4(x) ? nullptr : compact_numeric_of(x);
  if (record == nullptr || record->temporal != stata::TemporalKind::None) return std::nullopt;
  if (!has_exact_dta_attributes(x, record->kind)) return std::nullopt;
  return record->kind;
}

std::optional<double> scalar_number_value(SEXP x) {
  const bool is_number = r_support::is_plain(x, REALSXP) || r_support::is_plain(x, INTSXP) ||
                         r_support::is_plain(x, LGLSXP);
  if (!is_number || XLENGTH(x) != 1) return std::nullopt;
  const double value = Rf_asReal(x);
  return std::isfinite(value) ? std::optional(value) : std::nullopt;
}

}  // namespace quarvel::r_columns
