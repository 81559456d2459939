/*
 * Replaces the selected values of a numeric column, in place if its storage is private and through
 * a copy otherwise. admit looks at the column and decides how new values have to be checked; stage
 * then converts them all into a side buffer, and commit writes that buffer out. A value that fails
 * conversion therefore leaves the column as it was, and commit checks again that the target is
 * unchanged before it writes.
 */
#include "native/mutation/numeric_replacement.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <type_traits>

#include "native/columns/compact.h"
#include "native/columns/diagnostics.h"
#include "native/columns/owned.h"
#include "native/columns/proxy.h"
#include "native/columns/recognisers.h"
#include "native/columns/sharing.h"
#include "native/mutation/arguments.h"
#include "native/mutation/cell_writes.h"
#include "native/mutation/diagnostics.h"
#include "native/mutation/routines.h"
#include "native/mutation/scratch.h"
#include "native/mutation/storage_fit.h"

namespace quarvel::mutation {
namespace {

// Settled once by admit; the staging, the choice of a copy and the final write all branch on it.
enum class Representation {
  Compact,       // Stata's cells
  Materialized,  // doubles that must still fit the cells they were decoded from
  Declared,      // doubles that must fit the storage that their attributes name
  Ranged,        // doubles taken as they come, within the range of the double that they declare
  Plain,         // doubles that are taken as they come
};

struct Admission {
  Representation representation;
  columns::CompactFormat format;
};

// Tries the forms from the most specific to the loosest. No result means that the column is not
// handled here, and replace_numeric then returns false without an error.
std::optional<Admission> admit(const Placement& placement, SEXP rows) {
  SEXP column = placement.column;
  if (const columns::CompactNumeric* record = r_columns::writable_compact_numeric(column)) {
    return Admission{Representation::Compact, *record};
  }
  // Only a replacement of the whole column asks for this description; with selected rows, a
  // materialized column goes on to the tests below.
  if (const auto described =
          rows == R_NilValue ? r_columns::describe_materialized_numeric(column) : std::nullopt) {
    return Admission{Representation::Materialized, *described};
  }
  const std::optional<columns::CompactFormat> declared = r_columns::declared_storage(column);
  if (declared && stata::is_compact(declared->kind)) {
    // An ordinary vector is checked the same way by an ordinary replacement, which keeps it one.
    if (!r_columns::is_owned_real(column)) return std::nullopt;
    return Admission{Representation::Declared, *declared};
  }
  // A declaration that gets this far is not compact, so it names a double.
  const Admission taken{declared ? Representation::Ranged : Representation::Plain,
                        declared.value_or(columns::CompactFormat{})};
  if (placement.is_generic() && r_columns::is_owned_real(column)) return taken;
  if (!r_columns::is_plain_or_owned_dta_double(column)) return std::nullopt;
  // These classes mark a Stata double even without a declared narrower storage, so the values are
  // checked against that format, with the temporal kind taken from the class.
  if (r_columns::is_owned_real(column) &&
      (Rf_inherits(column, "dta_numeric") || Rf_inherits(column, "dta_temporal"))) {
    return Admission{Representation::Declared,
                     {stata::NumericKind::Double, r_columns::temporal_kind_of_class(column)}};
  }
  return taken;
}

// stage must come before commit. The plan keeps references to the target and the rows, and after
// staging its spans may point into its own members, so it must be neither copied nor moved from
// then on.
class ReplacementPlan {
 public:
  ReplacementPlan(const Target& target, const Admission& admission, RowPlan& rows)
      : target_(target),
        representation_(admission.representation),
        format_(admission.format),
        rows_(rows) {}

  void stage(SEXP values, Scratch& scratch, r_support::Protect& protect) {
    const ValueMode mode = choose_value_mode(values, rows_);
    if (!is_number_vector(values)) Rf_error("%s", STORAGE_MISMATCH);
    stage_rows(scratch);
    const std::size_t bytes =
        value_count(mode, rows_) * (is_compact() ? format_.width() : sizeof(double));
    // Up to eight bytes stay inside the plan: one double, or four separate values for cells of 2
    // bytes. Three separate doubles need 24 bytes and go to scratch memory.
    staged_ = bytes <= sizeof one_value_
                  ? support::MutableBytes(one_value_, bytes)
                  : scratch.allocate<std::byte>(bytes, "staged reference replacement values");
    stage_values(NumericValues(values, rows_, mode, protect));
    r_columns::count_copied_bytes(r_columns::CopyCounter::StagedNew, bytes);
  }

  void commit(r_support::Protect& protect) const {
    poll_write_interrupt();
    run_precommit_hook();
    // The hook above can run other code, so the target is examined after it and not before.
    check_target();
    if (can_write_in_place()) return write(target_.column());
    SEXP copy = protect(make_copy());
    SHALLOW_DUPLICATE_ATTRIB(copy, target_.column());
    // Making the copy allocates, and R may run finalizers while it does, so the target is checked
    // a second time.
    check_target();
    write(copy);
    // The copy takes the column's place only when it is completely written.
    target_.replace_with(copy);
  }

 private:
  bool is_compact() const { return representation_ == Representation::Compact; }

  std::span<double> staged_doubles() const {
    return {reinterpret_cast<double*>(staged_.data()), staged_.size() / sizeof(double)};
  }

  // Fixes the selected row numbers before the values are converted, so staging and writing use the
  // same rows. A full or empty plan has no row numbers to keep, and a single one fits in the plan
  // itself.
  void stage_rows(Scratch& scratch) {
    if (rows_.covers_all() || rows_.count() == 0) return;
    rows_.take_snapshot(rows_.count() == 1 ? std::span(&one_row_, 1)
                                           : scratch.allocate<R_xlen_t>(
                                                 rows_.count(), "staged reference mutation rows"));
  }

  void stage_values(const NumericValues& values) const {
    const StorageStaging staging(format_, values);
    double* const doubles = staged_doubles().data();
    values.for_each_batch([&](R_xlen_t first, Numbers batch) {
      switch (representation_) {
        case Representation::Compact:
          // Cells are placed by bytes and doubles by index: a batch from value 2048 with cells of
          // 2 bytes starts at byte 4096.
          staging.encode(batch, staged_.data() + first * format_.width());
          break;
        case Representation::Materialized:
        case Representation::Declared:
        case Representation::Ranged: staging.decode(batch, doubles + first); break;
        case Representation::Plain: std::ranges::copy(batch, doubles + first); break;
      }
    });
  }

  void check_target() const {
    target_.check_unchanged();
    // A compact column can turn into doubles without being replaced, and the staged cells would
    // then have nowhere to go.
    if (is_compact() && r_columns::writable_compact_numeric(target_.column()) == nullptr) {
      Rf_error("reference mutation storage changed while preparing replacement");
    }
  }

  bool can_write_in_place() const {
    SEXP column = target_.column();
    if (target_.needs_copy()) return false;
    return is_compact() ? compact_backing_private(column)
                        : r_columns::is_owned_real(column) && r_columns::owned_is_private(column);
  }

  // Old values are copied only when some of them will stay.
  SEXP make_copy() const {
    const R_xlen_t length = target_.length();
    // With all rows replaced, no old value would survive, so none is read or copied.
    if (rows_.covers_all()) return make_blank_column(length);
    r_columns::count_copied_bytes(r_columns::CopyCounter::MutationTargetCopy,
                                  length * (is_compact() ? format_.width() : sizeof(double)));
    if (!is_compact()) return r_columns::owned_capture(target_.column());
    r_support::Protect protect;
    return protect.release(r_columns::copy_compact_numeric(
        *r_columns::pin_compact_numeric(target_.column(), protect)));
  }

  SEXP make_blank_column(R_xlen_t length) const {
    if (is_compact()) {
      return r_columns::wrap_compact_numeric(
          r_columns::allocate_compact_cells(length, format_.kind), length, format_, 0);
    }
    if (representation_ != Representation::Materialized) {
      return r_columns::owned_adopt_double(r_columns::allocate_to_fill(REALSXP, length));
    }
    r_support::Protect protect;
    SEXP doubles = protect(r_columns::allocate_to_fill(REALSXP, length));
    return protect.release(
        r_columns::new_numeric_altrep(protect(r_columns::new_empty_pointer()), doubles));
  }

  // There are three destinations: the packed cells, the doubles in a materialized column's second
  // data slot, and an owned vector.
  void write(SEXP column) const {
    if (is_compact())
      return write_compact_cells(*r_columns::compact_numeric_of(column), rows_, staged_);
    const Numbers staged = staged_doubles();
    if (!r_columns::is_owned_real(column))
      return write_cells(REAL(R_altrep_data2(column)), rows_, staged);
    write_cells(static_cast<double*>(r_columns::owned_prepare_write(column, false)), rows_, staged);
    // Only a full replacement lets the staged values speak for the whole column; after a partial
    // one, untouched rows could still hold an NA.
    if (rows_.covers_all()) {
      r_columns::owned_state(column).no_na =
          r_columns::fact_of(std::ranges::none_of(staged, [](double x) { return std::isnan(x); }));
    }
  }

  const Target& target_;
  Representation representation_;
  columns::CompactFormat format_;
  RowPlan& rows_;
  support::MutableBytes staged_;
  // Replacing one cell allocates nothing.
  R_xlen_t one_row_ = 0;
  alignas(double) std::byte one_value_[sizeof(double)] = {};
};
// R may jump while one lives, and a jump runs no destructor.
static_assert(std::is_trivially_destructible_v<ReplacementPlan>);

}  // namespace

bool replace_numeric(const Placement& placement, SEXP rows, SEXP values) {
  const std::optional<Admission> admission = admit(placement, rows);
  if (!admission) return false;
  require_row_vector(rows, INVALID_REPLACEMENT_PLAN);
  with_scratch([&](Scratch& scratch) {
    r_support::Protect protect;
    const Target target(placement, protect);
    RowPlan selected(rows, target.length(), protect);
    ReplacementPlan plan(target, *admission, selected);
    plan.stage(values, scratch, protect);
    // With no rows selected, the values have still been checked by stage, but nothing is copied or
    // written.
    if (selected.count() > 0) plan.commit(protect);
    protect.release();
  });
  return true;
}

// Tells whether cells can be changed without another column seeing it. A materialized column gives
// false in both forms, as its values then live in doubles; a proxy must also be the owner of its
// target.
bool compact_backing_private(SEXP x) {
  if (r_columns::is_numeric_altrep(x))
    return !r_columns::is_materialized(x) && !r_columns::storage_is_shared(R_altrep_data1(x));
  return r_columns::is_metadata_real(x) && !r_columns::is_materialized(x) &&
         r_columns::metadata_proxy_owns_target(x);
}

}  // namespace quarvel::mutation
