// Stata's missing(): whether any of several vectors is missing, row by row.
#include <algorithm>
#include <cmath>

#include "native/columns/cell_reader.h"
#include "native/columns/compact.h"
#include "native/columns/recognisers.h"
#include "native/columns/routines.h"
#include "native/columns/string_plan.h"
#include "native/columns/vectors.h"
#include "native/support/objects.h"

namespace quarvel::r_columns {
namespace {

// An object of one of these classes passes whether it is stored as logical, integer or double,
// since has_supported_class looks at the class alone once it knows that x is not a character
// vector.
constexpr const char* NUMERIC_CLASSES[] = {"dta_numeric", "dta_temporal", "Date", "POSIXct",
                                           "haven_labelled"};
constexpr const char* STRING_CLASSES[] = {"haven_labelled", "dta_string"};

// Objects must earn their way in, while a vector without a class passes at once. Factors are
// turned away before the class lists are read, so a further class such as dta_numeric does not let
// one through. A leading METADATA_VECTOR_CLASS is enough by itself, whatever the storage type.
bool has_supported_class(SEXP x) {
  if (!Rf_isObject(x)) return true;
  if (Rf_inherits(x, "factor")) return false;
  SEXP classes = r_support::stored_attribute(x, R_ClassSymbol);
  if (r_support::is_vector_of(classes, STRSXP, 1) &&
      r_support::text_of(STRING_ELT(classes, 0)) == METADATA_VECTOR_CLASS) {
    return true;
  }
  const NameList supported = TYPEOF(x) == STRSXP ? NameList(STRING_CLASSES) : NUMERIC_CLASSES;
  return std::ranges::any_of(supported, [x](const char* name) { return Rf_inherits(x, name); });
}

// What is wrong with an argument, or null.
const char* fault_of(SEXP x) {
  // Comes before the type and class tests, so a character matrix is reported as a matrix.
  if (r_support::stored_attribute(x, R_DimSymbol) != R_NilValue) {
    return "must be a vector, not a matrix or array";
  }
  if (TYPEOF(x) != LGLSXP && TYPEOF(x) != INTSXP && TYPEOF(x) != REALSXP && TYPEOF(x) != STRSXP) {
    return "must be a logical, numeric, or character vector";
  }
  return has_supported_class(x) ? nullptr : "has an unsupported class";
}

// Checks the arguments, and returns the size of the result.
R_xlen_t common_size(SEXP args) {
  // Starts at 1 so that length-one arguments need no special case. Lengths 1, 5, 1, 5 give 5, with
  // sized_by at 2; a further argument of length 3 then fails, naming argument 2. A zero length
  // counts as a size too: lengths 1 and 0 give 0, and 0 followed by 5 is an error.
  long long size = 1;
  long long sized_by = 0;
  for (long long position = 1; position <= XLENGTH(args); ++position) {
    SEXP x = VECTOR_ELT(args, position - 1);
    if (const char* fault = fault_of(x)) {
      Rf_error("Argument %lld to `is_missing()` %s", position, fault);
    }
    const long long length = XLENGTH(x);
    if (length == 1 || length == size) continue;
    if (sized_by != 0) {
      Rf_error(
          "Argument %lld to `is_missing()` has size %lld, which is incompatible with argument %lld "
          "of size %lld; only size-one recycling is allowed",
          position, length, sized_by, size);
    }
    size = length;
    sized_by = position;
  }
  return size;
}

// The short circuit keeps a row marked by an earlier argument from being read again, and keeps
// marks at 0 or 1.
template <class IsMissing>
void mark_rows(std::span<int> marks, IsMissing is_missing) {
  r_support::for_each_polled(std::ssize(marks),
                             [&](R_xlen_t row) { marks[row] = marks[row] || is_missing(row); });
}

// Cells arrive by region, and row starts at the region's first row, so the increment keeps marks
// and cells in step.
void mark_cells(std::span<int> marks, const columns::CompactNumeric& column) {
  compact_region_each(column, [&]<class Coding>(Coding, auto cells, std::size_t row) {
    for (const auto cell : cells) marks[row++] |= stata::reads_as_na<Coding>(cell);
  });
}

// Marks the missing rows of x, which has one for each mark. Answers whether all are now marked.
bool mark_missing(std::span<int> marks, SEXP x) {
  r_support::Protect protect;
  if (TYPEOF(protect(x)) == STRSXP) {
    const ReferenceStringPlan plan = string_plan_init(x, R_NilValue, protect);
    mark_rows(marks, [&](R_xlen_t row) { return string_plan_is_missing(plan, row); });
  } else if (const auto reader = open_numeric_reader(x, std::ssize(marks), protect);
             reader.compact) {
    mark_cells(marks, *reader.compact);
  } else {
    mark_rows(marks, [&](R_xlen_t row) { return std::isnan(read_numeric_value(reader, row)); });
  }
  // The search for an unset mark runs before the protection is released, as it is the argument of
  // the call. An exact FALSE is enough to look for because marks hold 0 or 1.
  return protect.release(std::ranges::find(marks, FALSE) == marks.end());
}

// Applies the arguments of that size until every mark is set, and answers whether it is.
bool mark_by_arguments(std::span<int> marks, SEXP args) {
  // Arguments of another length are skipped, so the length of marks selects which arguments a pass
  // reads. The pass ends as soon as nothing is left to mark.
  for (R_xlen_t i = 0; i < XLENGTH(args); ++i) {
    SEXP x = VECTOR_ELT(args, i);
    if (Rf_xlength(x) == std::ssize(marks) && mark_missing(marks, x)) return true;
  }
  return false;
}

// Names come from the first named argument as long as the result. With size 5, a named argument of
// length one is passed over.
SEXP first_names(SEXP args, R_xlen_t size) {
  for (R_xlen_t i = 0; i < XLENGTH(args); ++i) {
    SEXP x = VECTOR_ELT(args, i);
    SEXP names = Rf_xlength(x) == size ? Rf_getAttrib(x, R_NamesSymbol) : R_NilValue;
    if (names != R_NilValue) return names;
  }
  return R_NilValue;
}

}  // namespace

SEXP C_quarvel_is_missing(SEXP args) {
  if (TYPEOF(args) != VECSXP) Rf_error("internal `is_missing()` arguments must be a list");
  if (XLENGTH(args) == 0) Rf_error("`is_missing()` requires at least one argument");
  const R_xlen_t size = common_size(args);

  r_support::Protect protect;
  SEXP result = protect(allocate_to_fill(LGLSXP, size));
  const std::span marks(LOGICAL(result), size);
  // A first pass folds the length-one arguments into a single mark, as one missing scalar makes
  // every row missing. For NA with 1:3 the mark becomes TRUE, the result is filled with TRUE, and
  // 1:3 is not scanned.
  int scalar_mark = FALSE;
  const bool all_missing = size > 0 && mark_by_arguments({&scalar_mark, 1}, args);
  // Gives every mark a value before mark_rows and mark_cells read it. At size 1 this already is
  // the answer, and at size 0 it writes nothing.
  std::ranges::fill(marks, all_missing);
  // For 5 with c(1, NA, 3) the scalar pass leaves FALSE, and this one gives FALSE, TRUE, FALSE.
  if (size > 1 && !all_missing) mark_by_arguments(marks, args);
  Rf_setAttrib(result, R_NamesSymbol, first_names(args, size));
  return protect.release(result);
}

}  // namespace quarvel::r_columns
