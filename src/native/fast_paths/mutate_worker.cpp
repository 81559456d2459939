/*
 * Computes a grouped mutate() in which each new column is the same source column plus one, and
 * gives R's NULL as soon as a check fails. The request is read in stages, each resting on fields
 * that earlier ones set: the table, the names, the columns, then the keys. A new list is then
 * built, given spare capacity and marked as a reference frame. The sums are written last, after a
 * second look at the pins and at the columns that the result took over. All held objects last as
 * long as the caller's `protect`.
 */
#include "native/fast_paths/mutate_worker.h"

#include <optional>
#include <span>

#include "native/columns/compact.h"
#include "native/columns/routines.h"
#include "native/fast_paths/diagnostics.h"
#include "native/fast_paths/doubles.h"
#include "native/fast_paths/keys.h"
#include "native/fast_paths/routines.h"
#include "native/fast_paths/settings.h"
#include "native/fast_paths/snapshots.h"
#include "native/fast_paths/tables.h"
#include "native/guards/closures.h"
#include "native/guards/grouped_pins.h"
#include "native/guards/plain_pins.h"
#include "native/mutation/arguments.h"
#include "native/mutation/reference_frame.h"
#include "native/mutation/selection.h"

namespace quarvel::fast_paths {
namespace {

using guards::all_positions;

// Used when the option is not set: a result of 5 columns then gets room for 1029.
constexpr R_xlen_t DEFAULT_SPARE_COLUMNS = 1024;
constexpr int TABLE_ATTRIBUTE_COUNT = 4;

// The option must be a single plain integer or double that converts to a length. A setting of 100
// with 5 columns needed gives 105; a total that reaches R_XLEN_T_MAX gives nothing.
std::optional<R_xlen_t> alloccol_capacity(R_xlen_t needed) {
  SEXP setting = option<"quarvel.alloccol">();
  if (setting == R_NilValue) return needed + DEFAULT_SPARE_COLUMNS;
  if (!r_support::is_plain(setting, INTSXP, 1) && !r_support::is_plain(setting, REALSXP, 1))
    return std::nullopt;
  const auto spare = mutation::as_length(Rf_asReal(setting));
  if (!spare || needed + *spare >= R_XLEN_T_MAX) return std::nullopt;
  return needed + *spare;
}

// Here a proxy will not do.
std::optional<KeyColumn> read_group_column(SEXP column, R_xlen_t rows,
                                           r_support::Protect& protect) {
  const auto keys = KeyColumn::read(column, protect);
  if (!keys || keys->rows() != rows ||
      (keys->is_compact() && !r_columns::is_numeric_altrep(column))) {
    return std::nullopt;
  }
  return keys;
}

// Serves one request. Positions below `width_` are the columns of the old table, and those from
// `width_` up to `new_width_` are the new ones.
class MutateWorker {
 public:
  MutateWorker(const MutateRequest& request, r_support::Protect& protect)
      : protect_(protect),
        request_(request),
        width_(XLENGTH(request.data)),
        new_width_(width_ + XLENGTH(request.new_names)) {}

  SEXP run() {
    // Asked here only to decline a bad option before any work is done. reserve() reads the option
    // again and uses that later value.
    if (!alloccol_capacity(new_width_)) return R_NilValue;
    at_capacity_stage(CapacityStage::Admitted);
    // The order matters: read_names() finds the positions that read_columns() indexes with, and
    // read_columns() sets the row count that read_keys() compares against.
    if (!read_table() || !read_names() || !read_columns() || !read_keys()) return R_NilValue;
    SEXP result = reserve(build_table());
    // An interrupt check can let other code run, so the pins and the shared columns are tested
    // after it and not before.
    R_CheckUserInterrupt();
    if (result == R_NilValue || !pins_hold() || !is_as_built(result)) return R_NilValue;

    // The sums are taken from the result's own copy of the source, which is_as_built() has just
    // found to be a canonical double with the right number of rows.
    SEXP payload = plain_double_payload(VECTOR_ELT(result, source_));
    for (R_xlen_t i = width_; i < new_width_; ++i) {
      add_constant_or_na(payload, 1, VECTOR_ELT(result, i));
    }
    return result;
  }

 private:
  bool read_table() {
    SEXP data = request_.data;
    classes_ = protect_(r_support::stored_attribute(data, R_ClassSymbol));
    return has_reference_class(data) && has_only_table_attributes(data) &&
           attributes_.take(data, TABLE_ATTRIBUTE_COUNT, protect_);
  }

  bool read_names() {
    SEXP old_names = column_names(request_.columns);
    // The names of `columns` must equal those of the table, element by element, because the
    // positions found here are used in both lists.
    if (Rf_xlength(old_names) != width_ ||
        !r_support::is_ordinary(request_.new_names, STRSXP, new_width_ - width_) ||
        !ElementSnapshot(old_names, protect_).matches(column_names(request_.data))) {
      return false;
    }
    names_ = protect_(Rf_allocVector(STRSXP, new_width_));
    for (R_xlen_t i = 0; i < new_width_; ++i) {
      SET_STRING_ELT(
          names_, i,
          i < width_ ? STRING_ELT(old_names, i) : STRING_ELT(request_.new_names, i - width_));
    }
    const auto source = find_name(old_names, PRINTNAME(request_.source)).only();
    const auto group = find_name(old_names, PRINTNAME(request_.group)).only();
    // Grouping by the very column that is raised by one is declined.
    if (!source || !group || source == group) return false;
    source_ = *source;
    group_ = *group;
    // Tested on old and new names together, so a new column that would take the name of an
    // existing one is declined too: "g", "x" and a new "x" do not pass.
    return are_distinct_ascii_names(names_) && !find_name(names_, R_BlankString).any();
  }

  bool read_columns() {
    columns_ = hold_columns(request_.columns, protect_);
    if (!is_canonical_double(columns_[source_])) return false;
    // The source column sets the row count, and every other column must match it. The group column
    // is exempt from the double test below because it may be a compact long.
    rows_ = XLENGTH(columns_[source_]);
    const auto group = read_group_column(columns_[group_], rows_, protect_);
    if (rows_ > R_LEN_T_MAX || !group) return false;

    types_ = r_support::r_scratch<TypeAttributes>(width_);
    for (R_xlen_t i = 0; i < width_; ++i) {
      if (i != group_ && !is_canonical_double(columns_[i], rows_)) return false;
      types_[i] = TypeAttributes::hold(columns_[i], protect_);
    }
    const auto is_altrep = [](SEXP column) { return ALTREP(column) != 0; };
    // The plain pins matter as soon as one column is an ordinary vector or the group is not
    // compact. If every column is ALTREP and the group is compact, they are neither asked here nor
    // in pins_hold().
    needs_plain_pins_ = !group->is_compact() || !std::ranges::all_of(columns_, is_altrep);
    return !needs_plain_pins_ || guards::plain_public_pins_unchanged();
  }

  // The groups are those of the table, even where `columns` has another column of that name.
  bool read_keys() {
    const auto group = read_group_column(VECTOR_ELT(request_.data, group_), rows_, protect_);
    if (!group || !group->may_be_read()) return false;
    keys_ = group->copy_keys(protect_);
    R_CheckUserInterrupt();
    // NO_KEY is the smallest Key, so one comparison refuses missing values, zeros and negative
    // keys alike: 1, 2, 2 passes and 0, 1, 2 does not.
    return least_key(keys_) >= 1;
  }

  SEXP result_column(R_xlen_t i) const {
    if (i >= width_) return new_canonical_double_column(rows_);
    // The remaining columns are not copied: the result and `columns` hold the same objects.
    const bool needs_copy = i == source_ || i == group_ || ALTREP(columns_[i]);
    return needs_copy ? r_columns::C_quarvel_metadata_copy(columns_[i]) : columns_[i];
  }

  SEXP build_table() const {
    SEXP table =
        protect_(guards::make_list(new_width_, [&](R_xlen_t i) { return result_column(i); }));
    for (const auto& [tag, value] : attributes_.items()) {
      // The state belongs to the old table; reserve() makes a new one. The names are swapped for
      // the longer set, and the other attributes go over as they were taken.
      if (tag == mutation::reference_state_symbol()) continue;
      Rf_setAttrib(table, tag, tag == R_NamesSymbol ? names_ : value);
    }
    return table;
  }

  SEXP reserve(SEXP table) const {
    at_capacity_stage(CapacityStage::Built);
    const auto capacity = alloccol_capacity(new_width_);
    if (!capacity) return R_NilValue;
    SEXP result = protect_(mutation::reserve_column_capacity(table, *capacity));
    at_capacity_stage(CapacityStage::Reserved);
    mutation::mark_reference_data(result, protect_(new_reference_state(classes_)), classes_);
    return result;
  }

  bool pins_hold() const {
    return guards::grouped_pins_hold() &&
           (!needs_plain_pins_ || guards::plain_public_pins_unchanged());
  }

  // R code cannot reach the result, but can reach all that it shares with the old table.
  bool is_as_built(SEXP result) const {
    const auto has_same_type = [&](R_xlen_t i) {
      SEXP column = VECTOR_ELT(result, i);
      return TypeAttributes::of(column) == types_[i] &&
             (i == group_ || is_canonical_double(column, rows_));
    };
    const auto group = KeyColumn::read(VECTOR_ELT(result, group_), protect_);
    // The keys came from the table, so comparing them with the result makes sense only if the
    // table still holds the object that `columns` gave for the group. Otherwise the result's group
    // column need only be readable and of the right length.
    return is_reference_table(result) && has_automatic_row_names(result, rows_) &&
           all_positions(width_, has_same_type) && group && group->rows() == rows_ &&
           (!holds_column(request_.data, group_, columns_[group_]) || group->still_holds(keys_));
  }

  r_support::Protect& protect_;
  MutateRequest request_;
  R_xlen_t width_;
  R_xlen_t new_width_;
  R_xlen_t rows_ = 0;
  R_xlen_t source_ = 0;
  R_xlen_t group_ = 0;
  SEXP classes_ = R_NilValue;
  SEXP names_ = R_NilValue;
  AttributeSnapshot attributes_;
  std::span<const SEXP> columns_;
  TypeAttributes* types_ = nullptr;
  std::span<const Key> keys_;
  bool needs_plain_pins_ = false;
};

}  // namespace

SEXP grouped_mutate_worker(const MutateRequest& request, r_support::Protect& protect) {
  // The width is checked before the worker is made: from 2 to 256 columns, not counting the new
  // ones.
  if (!is_owned_table(request.data) || !has_mutate_width(request.data)) return R_NilValue;
  return MutateWorker(request, protect).run();
}

}  // namespace quarvel::fast_paths
