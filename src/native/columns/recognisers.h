// Which R values the native paths may treat as columns. None of these runs R code.
#pragma once

#include <optional>
#include <span>

#include "core/stata/storage.h"
#include "rapi/r.h"

namespace quarvel::r_columns {

// The class that only says that a vector carries Stata metadata.
inline constexpr const char* METADATA_VECTOR_CLASS = "quarvel_dta_metadata_vector";

using NameList = std::span<const char* const>;

// Whether an element of a character vector is one of the names.
bool is_among(SEXP string, NameList names);
// Whether a character vector is plain and holds just these names, in this order.
bool is_exactly(SEXP strings, NameList names);

// A double vector without `dim` whose classes, if any, all belong to Stata's double columns, or
// with `allow_narrow` also to its byte, int, long and float ones.
bool is_dta_double_class(SEXP x, bool allow_narrow);
// An ordinary double vector or an owned one, whatever its attributes.
bool is_ordinary_or_owned_double(SEXP x);
// Both of the above, without the narrow classes.
bool is_plain_or_owned_dta_double(SEXP x);
// Whether x may be held as an owned column.
bool is_capturable_column(SEXP x);

// The storage that a plain string names.
std::optional<stata::NumericKind> storage_name_index(SEXP name);
// Whether `classes` is plain and exactly c("dta_numeric", "dta_<kind>", "vctrs_vctr", "double").
bool is_dta_numeric_class(SEXP classes, stata::NumericKind kind);
// Whether that class and the matching `stata.storage` are x's only attributes.
bool has_exact_dta_attributes(SEXP x, stata::NumericKind kind);
// Sets those two attributes, `stata.storage` first, and returns x, which need not be protected.
SEXP set_dta_numeric_class(SEXP x, stata::NumericKind kind);

// An ordinary or owned double vector, not S4: with exactly the attributes of a Stata double...
bool is_plain_dta_double(SEXP x);
// ...or with none.
bool is_plain_double_or_owned(SEXP x);
// The kind of a compact column that is not temporal and has exactly that kind's attributes.
std::optional<stata::NumericKind> compact_arithmetic_kind(SEXP x);
// The value of a plain, finite double, integer or logical scalar.
std::optional<double> scalar_number_value(SEXP x);

}  // namespace quarvel::r_columns
