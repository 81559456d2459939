// Stata's comparisons, and the replacement of the rows where one holds.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "core/columns/comparison.h"
#include "core/columns/conditional_patch.h"
#include "native/columns/compact.h"
#include "native/columns/fitting.h"
#include "native/columns/routines.h"
#include "native/columns/vectors.h"
#include "native/mutation/arguments.h"
#include "native/mutation/journal.h"
#include "native/mutation/routines.h"
#include "native/mutation/storage_fit.h"
#include "native/mutation/target.h"
#include "native/support/objects.h"

namespace quarvel::mutation {
namespace {

columns::Relation relation_argument(SEXP op) {
  const int code = Rf_asInteger(op);
  // NA arrives as the most negative int, so the lower bound refuses it too.
  if (code < 0 || code > static_cast<int>(columns::Relation::GreaterEqual)) {
    Rf_error("invalid Stata comparison operator");
  }
  return static_cast<columns::Relation>(code);
}

// NA and negative numbers become 0.
std::size_t thread_limit(SEXP threads) { return std::max(Rf_asInteger(threads), 0); }

// c(value, code) as an R double. An NA given as a value is no missing value, only a NaN.
double parse_scalar_plan(SEXP x, const char* malformed) {
  const auto code =
      r_support::is_vector_of(x, REALSXP, 2) ? as_length(REAL_ELT(x, 1)) : std::nullopt;
  // Code 0 stands for the plain value, and code k from 1 to LAST_MISSING + 1 for the missing value
  // k - 1. So c(5, 0) gives 5, and c(0, 1) gives the missing value with code 0.
  if (!code || *code > stata::LAST_MISSING + 1) Rf_error("%s", malformed);
  if (*code > 0) return stata::tagged_na_from_code(static_cast<stata::CellMissingCode>(*code - 1));
  const double value = REAL_ELT(x, 0);
  return std::isnan(value) ? std::numeric_limits<double>::quiet_NaN() : value;
}

// Nothing unless x is a double vector of that length. It lasts until `protect` is released.
std::optional<columns::Operand> column_operand(SEXP x, R_xlen_t rows, r_support::Protect& protect) {
  if (TYPEOF(x) != REALSXP || XLENGTH(x) != rows) return std::nullopt;
  // Compact cells are tried first, so that they can be compared in their own format without being
  // expanded to doubles.
  if (const std::optional<columns::CompactNumeric> cells =
          r_columns::pin_compact_numeric(x, protect)) {
    return columns::Operand(*cells);
  }
  SEXP doubles = protect(r_columns::storage_backing(x));
  const double* values = REAL_RO(doubles);
  // Asking a foreign vector for its memory runs its code, which may have changed its length.
  if (XLENGTH(doubles) != rows) return std::nullopt;
  protect(
      r_columns::storage_backing(doubles));  // a wrapper may have had no memory to show until now
  return columns::Operand(values);
}

// The right side is a column, or, where `right` is NULL, the scalar plan in `right_scalar`, which
// is not looked at otherwise.
struct ConditionArguments {
  SEXP left;
  SEXP right;
  SEXP right_scalar;
};

// There are two ways to fail: a column of another type or length gives nothing, which the callers
// turn into NULL, while a malformed scalar plan raises an error.
std::optional<columns::Comparison> read_comparison(columns::Relation relation,
                                                   ConditionArguments arguments, R_xlen_t rows,
                                                   r_support::Protect& protect) {
  const std::optional<columns::Operand> left = column_operand(arguments.left, rows, protect);
  if (!left) return std::nullopt;
  const std::optional<columns::Operand> right =
      arguments.right == R_NilValue
          ? columns::Operand(
                parse_scalar_plan(arguments.right_scalar, "invalid Stata comparison scalar plan"))
          : column_operand(arguments.right, rows, protect);
  if (!right) return std::nullopt;
  return columns::Comparison(relation, *left, *right);
}

// Takes the format and not the column, because it runs before the target is copied or written.
columns::Operand fitting_scalar(SEXP plan, const columns::CompactFormat& format) {
  const double x = parse_scalar_plan(plan, "invalid fused replacement scalar plan");
  compact_cell_fits(format, x);
  return columns::Operand(x);
}

// Nothing when the kernel refuses. The column then is as it was, and so it is after no rows.
std::optional<columns::PatchCounts> apply_fused_patch(SEXP column,
                                                      const columns::Comparison& condition,
                                                      const columns::Operand& replacement,
                                                      std::size_t threads) {
  // Set inside the callback but read after it, so that the caller can tell a refusal (nothing)
  // from a condition that held nowhere (zero rows).
  std::optional<columns::PatchCounts> counts;
  const auto write = [&](columns::CompactNumeric& cells) {
    counts = columns::engine_fused_compare_patch(cells, condition, replacement, threads);
    // False tells the journaled writer that no cell has changed, for both of those outcomes.
    if (!counts || counts->rows == 0) return false;
    // The kernel reports the change and not the total: if 2 of 3 missing cells are replaced by
    // numbers, the change is -2 and 1 remains.
    cells.missing += counts->missing_change;
    // Fewer than zero missing cells can only mean that the stored count did not agree with the
    // cells.
    if (cells.missing < 0) Rf_error("invalid fused replacement missing-value count");
    return true;
  };
  with_scratch([&](Scratch& scratch) {
    r_support::Protect protect;
    // The plan takes in the whole column, since the rows that will change are known only once the
    // kernel has compared them.
    const RowPlan all_rows(R_NilValue, XLENGTH(column), protect);
    write_compact_journaled(column, all_rows, scratch, "fused replacement rollback data", write);
    protect.release();
  });
  return counts;
}

// The replacement follows the same convention as the condition: a NULL `replacement` means that
// the scalar plan is used.
struct PatchArguments {
  SEXP op;
  ConditionArguments condition;
  SEXP replacement;
  SEXP replacement_scalar;
  SEXP threads;
};

// Compares and replaces in one pass, without a logical vector in between. Returns NULL if the
// target or an operand is unsuitable or the kernel refuses, FALSE if no row met the condition, and
// TRUE if rows were written. All operands are read before the target is copied or changed.
SEXP fused_compare_patch(const Placement& placement, const PatchArguments& arguments,
                         r_support::Protect& protect) {
  const columns::CompactNumeric* record = r_columns::writable_compact_numeric(placement.column);
  if (record == nullptr) return R_NilValue;
  // A copy, because reading the operands below may run the code of foreign vectors before the
  // format is used.
  const columns::CompactFormat format = *record;
  const Target target(placement, protect);
  const columns::Relation relation = relation_argument(arguments.op);
  const std::size_t threads = thread_limit(arguments.threads);

  const auto condition = read_comparison(relation, arguments.condition, target.length(), protect);
  if (!condition) return R_NilValue;
  const std::optional<columns::Operand> replacement =
      arguments.replacement == R_NilValue
          ? fitting_scalar(arguments.replacement_scalar, format)
          : column_operand(arguments.replacement, target.length(), protect);
  if (!replacement) return R_NilValue;

  // Reading the operands may have run R code, so the target is checked after the last of them and
  // before the first write.
  if (!placement.is_generic()) target.check_unchanged();
  // A column that needs a copy is patched in the copy, so the one in place keeps its cells. The
  // operands were read from the old column, which may itself be one of them.
  SEXP written = target.needs_copy()
                     ? protect(r_columns::C_quarvel_deep_copy_value(target.column()))
                     : target.column();
  const auto counts = apply_fused_patch(written, *condition, *replacement, threads);
  if (!counts) return R_NilValue;
  // The copy takes the column's place only if some row changed; after a refusal or an empty match
  // it is simply dropped.
  if (counts->rows > 0 && written != target.column()) target.replace_with(written);
  return r_support::r_flag(counts->rows > 0);
}

}  // namespace

SEXP C_quarvel_dta_compare(SEXP op, SEXP left, SEXP right, SEXP right_scalar, SEXP threads) {
  const columns::Relation relation = relation_argument(op);
  const std::size_t limit = thread_limit(threads);
  return r_support::with_protection([&](r_support::Protect& protect) {
    // The left operand sets the number of rows, so a right column of another length gives NULL and
    // no recycling takes place.
    const R_xlen_t rows = Rf_xlength(left);
    const auto comparison = read_comparison(relation, {left, right, right_scalar}, rows, protect);
    if (!comparison) return R_NilValue;
    SEXP result = r_columns::allocate_to_fill(LGLSXP, rows);
    const std::span holds(LOGICAL(result), rows);
    // When the kernel refuses, the allocated vector is abandoned and the caller gets NULL.
    return columns::engine_dta_compare(*comparison, holds, limit) ? result : R_NilValue;
  });
}

SEXP C_quarvel_fused_compare_patch(SEXP target, SEXP op, SEXP left, SEXP right, SEXP right_scalar,
                                   SEXP replacement, SEXP replacement_scalar, SEXP threads) {
  const PatchArguments arguments{
      op, {left, right, right_scalar}, replacement, replacement_scalar, threads};
  return r_support::with_protection([&](r_support::Protect& protect) {
    return fused_compare_patch({target}, arguments, protect);
  });
}

SEXP C_quarvel_fused_patch_slot(SEXP data, SEXP location, SEXP copy, SEXP op, SEXP left, SEXP right,
                                SEXP right_scalar, SEXP replacement, SEXP replacement_scalar,
                                SEXP threads) {
  // NA counts as a request to copy; only a clear FALSE lets the column be written in place.
  const bool forces_copy = Rf_asLogical(copy) != FALSE;
  const auto slot = Placement::in_table(data, mutation_target_index(data, location), forces_copy);
  const PatchArguments arguments{
      op, {left, right, right_scalar}, replacement, replacement_scalar, threads};
  return r_support::with_protection(
      [&](r_support::Protect& protect) { return fused_compare_patch(slot, arguments, protect); });
}

}  // namespace quarvel::mutation
