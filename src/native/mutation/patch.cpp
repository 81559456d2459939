/*
 * Writes new values into a vector's own storage, so that whoever refers to it sees them. The entry
 * point sends compact columns whose record has an owner to patch_engine_held, which patches a copy
 * and points the column at it, and others to patch_column. That hands owned columns to the staged
 * replacements and runs a Patch on the rest. Its constructor gathers the operands, and run checks
 * the values and picks the compact, numeric, string or dictionary route. Where a journal is kept,
 * it is filled before the first write.
 */
#include "native/mutation/patch.h"

#include <cstring>
#include <optional>
#include <type_traits>

#include "native/columns/compact.h"
#include "native/columns/diagnostics.h"
#include "native/columns/dictionary.h"
#include "native/columns/owned.h"
#include "native/columns/proxy.h"
#include "native/columns/sharing.h"
#include "native/mutation/arguments.h"
#include "native/mutation/cell_writes.h"
#include "native/mutation/journal.h"
#include "native/mutation/numeric_replacement.h"
#include "native/mutation/ordinary_replacement.h"
#include "native/mutation/routines.h"
#include "native/mutation/storage_fit.h"
#include "native/mutation/string_fit.h"
#include "native/support/plain.h"

namespace quarvel::mutation {
namespace {

constexpr const char* ROLLBACK_DATA = "reference replacement rollback data";

// R has one object for each of TRUE, FALSE and NA, which all of its functions answer with.
bool is_r_constant(SEXP x) {
  return r_support::is_ordinary(x, LGLSXP, 1) && x == Rf_ScalarLogical(LOGICAL_ELT(x, 0));
}

// Where the elements of x lie, or null when they are in no memory that a patch writes.
const void* memory_of(SEXP x) {
  // A proxy that is not materialised has no elements of its own, so the search follows its
  // targets, however deeply nested.
  while (r_columns::is_metadata_proxy(x) && !r_columns::is_materialized(x))
    x = r_columns::metadata_proxy_target(x);
  if (const columns::CompactNumeric* record = r_columns::compact_numeric_of(x))
    return record->cells;
  return is_column_type(x) ? DATAPTR_OR_NULL(x) : nullptr;
}

// Whether writing the column could change what x reads as.
bool aliases(SEXP x, SEXP column) {
  const void* const memory = memory_of(x);
  // Two vectors without readable memory both give null, which must not count as the same place.
  return x == column || (memory != nullptr && memory == memory_of(column));
}

// So that no R code runs while a patch reads x.
SEXP without_foreign_class(SEXP x) {
  return is_foreign_altrep(x) ? copy_generic_altrep(x, true) : x;
}

// The ordinary vector that holds the elements of a column without a live dictionary, and of no
// other column.
SEXP writable_elements(SEXP column) {
  if (!ALTREP(column)) return column;
  // Called for its effect alone: it makes the ALTREP class materialise its data, which the next
  // call then unshares.
  if (!r_columns::is_materialized(column)) DATAPTR_RO(column);
  return r_columns::unshare_materialized_data(column);
}

class Patch {
 public:
  Patch(SEXP column, SEXP rows, SEXP values, Journaling journaling, Scratch& scratch,
        r_support::Protect& protect)
      : protect_(protect),
        scratch_(scratch),
        journaled_(journaling == Journaling::On),
        column_(column),
        target_({column}, protect),
        row_vector_(protect(without_foreign_class(rows))),
        rows_(row_vector_, target_.length(), protect),
        values_(protect(without_foreign_class(values))),
        compact_(r_columns::writable_compact_numeric(column) != nullptr),
        declared_(r_columns::declared_storage(column)),
        mode_(choose_value_mode(values_, rows_)) {
    // Copying a foreign operand can run R code, which may have altered the column since the target
    // was set up.
    target_.check_unchanged();
    // Over all rows, each value is read before its own row is written, which is harmless.
    if (!rows_.covers_all() && aliases(values_, column)) values_ = protect(copy_elements(values_));
  }

  bool run() {
    if (compact_) return patch_compact();
    if (stages_through_storage(declared_, values_)) {
      const NumericValues values = numeric_values();
      StorageStaging(*declared_, values).check();
    } else if (!takes_type_of(column_, values_)) {
      Rf_error("%s", STORAGE_MISMATCH);
    }
    // Writing to one of R's shared logical constants would change it for the whole session.
    if (!is_column_type(column_) || is_r_constant(column_)) {
      Rf_error("unsupported reference replacement storage");
    }
    if (rows_.count() == 0) {
      // A single string is checked even when no row takes it, so one that is too wide still
      // raises.
      if (TYPEOF(column_) == STRSXP && mode_ == ValueMode::Scalar) checked_strings();
      return false;
    }
    // Tested after the empty selection, which therefore succeeds on such a target.
    if (is_foreign_altrep(column_)) {
      Rf_error("generic ALTREP targets must be detached before replacement");
    }
    if (replaces_column_by_itself()) return false;
    if (TYPEOF(column_) == STRSXP) {
      patch_strings();
    } else {
      patch_numbers();
    }
    return false;
  }

 private:
  NumericValues numeric_values() { return {values_, rows_, mode_, protect_}; }

  StringValues checked_strings() {
    const StringValues strings(values_, rows_, mode_, REPLACEMENT, protect_);
    const ReplacementWidth width(column_);
    strings.for_each([&](R_xlen_t, SEXP string) { width.check(string); });
    return strings;
  }

  // Comparing identities works because the constructor does not copy an aliasing values_ when all
  // rows are covered.
  bool replaces_column_by_itself() const {
    return rows_.covers_all() &&
           (values_ == column_ || r_columns::dictstring_resolve(values_) == column_);
  }

  // If the row numbers lie in the column itself, the first write could change which rows come
  // next, so they are copied beforehand. Call this after the values are checked and before the
  // column is touched.
  void prepare_to_write() {
    if (aliases(row_vector_, column_)) {
      rows_.take_snapshot(
          scratch_.allocate<R_xlen_t>(rows_.count(), "a snapshot of the reference mutation rows"));
    }
    target_.check_unchanged();
  }

  // Runs write(). On failure, restore() puts back the elements and the target its ALTREP data.
  void write_undoably(support::FunctionRef<void()> write,
                      support::FunctionRef<void()> restore) const {
    // The poll belongs inside the protected call, so that an interrupt noticed after the write is
    // rolled back too.
    const auto apply = [&] {
      write();
      poll_write_interrupt();
    };
    r_support::unwind_protect(apply, [&](bool jumped) {
      if (!jumped || !journaled_) return;
      restore();
      target_.restore_data();
    });
  }

  bool patch_compact() {
    const columns::CompactFormat format = *r_columns::compact_numeric_of(column_);
    const NumericValues values = numeric_values();
    // This pass over the values ends before any cell changes, so a value that does not fit raises
    // with the column intact.
    StorageStaging(format, values).check();
    target_.check_unchanged();
    if (rows_.count() == 0) return false;
    prepare_to_write();
    const auto write = [&](columns::CompactNumeric& column) {
      patch_compact_cells(column, values);
      return true;
    };
    return write_compact_journaled(column_, rows_, scratch_, ROLLBACK_DATA, write);
  }

  void patch_numbers() {
    const NumericValues values = numeric_values();
    const StorageStaging staging(declared_.value_or(columns::CompactFormat{}), values);
    // The journal's memory is claimed before the column is touched, but filled only once
    // writable_elements has settled which vector is written.
    std::optional<CellJournal> journal;
    if (journaled_) {
      journal.emplace(rows_, r_columns::element_bytes(TYPEOF(column_)), scratch_, ROLLBACK_DATA);
    }
    // Numbers other than doubles are written straight from a vector, of one for each selected row.
    SEXP numbers = mode_ == ValueMode::PerTargetRow && TYPEOF(column_) != REALSXP
                       ? protect_(elements_at(values_, rows_))
                       : values_;
    prepare_to_write();
    SEXP vector = protect_(writable_elements(column_));
    if (journal) journal->save(r_columns::writable_data(vector));

    const auto convert = [&](Numbers batch, double* results) {
      if (declared_) return staging.decode(batch, results);
      // Over all rows the values may share the column's memory, so source and result can overlap,
      // which memcpy does not allow.
      std::memmove(results, batch.data(), batch.size_bytes());
    };
    const auto write = [&] {
      if (TYPEOF(vector) != REALSXP) return write_numbers(vector, rows_, numbers);
      patch_doubles(REAL(vector), values, convert);
    };
    // Without journaling the optional is empty, but write_undoably then returns before it calls
    // this.
    write_undoably(write, [&] { journal->restore(r_columns::writable_data(vector)); });
  }

  void patch_strings() {
    const StringValues values = checked_strings();
    SEXP dictionary = protect_(r_columns::dictstring_resolve(column_));
    if (dictionary != R_NilValue) return patch_dictionary(dictionary, values);

    // Holding the old strings in an R vector also keeps them from garbage collection once the
    // column drops them.
    SEXP old = protect_(Rf_allocVector(STRSXP, journaled_ ? rows_.count() : 0));
    prepare_to_write();
    SEXP strings = protect_(writable_elements(column_));
    if (journaled_) save_strings(strings, old);
    write_undoably([&] { values.write_to(strings); }, [&] { write_strings(strings, rows_, old); });
  }

  void save_strings(SEXP strings, SEXP old) const {
    rows_.for_each(
        [&](R_xlen_t i, R_xlen_t row) { SET_STRING_ELT(old, i, STRING_ELT(strings, row)); });
    r_columns::count_copied_bytes(r_columns::CopyCounter::OldJournal, rows_.count() * sizeof(SEXP));
  }

  // The dictionary is its own journal: it stays as it is until the new strings are there to stay.
  void patch_dictionary(SEXP dictionary, const StringValues& values) {
    // Old strings matter only when some rows keep them, so a full replacement starts from a blank
    // vector.
    SEXP strings = protect_(rows_.covers_all() ? Rf_allocVector(STRSXP, target_.length())
                                               : expanded(dictionary));
    values.write_to(strings);
    poll_write_interrupt();
    // Allocated before the swap, since a failed allocation between the two setters would leave the
    // column half changed.
    SEXP no_storage = protect_(dictionary == column_ ? r_columns::new_empty_pointer() : R_NilValue);
    target_.check_unchanged();
    SEXP storage = R_altrep_data1(column_);
    // The storage is released by hand only when this column is itself the dictionary and no other
    // shares it; a proxy leaves its target's storage alone.
    if (dictionary == column_ && !r_columns::storage_is_shared(storage))
      r_columns::dictstring_storage_finalizer(storage);
    R_set_altrep_data1(column_, no_storage);
    R_set_altrep_data2(column_, strings);
  }

  SEXP expanded(SEXP dictionary) {
    return r_columns::dictstring_expand(
        dictionary, protect_(r_columns::dictstring_plan_memo(dictionary, target_.length())));
  }

  // Members are initialised in this order, whatever the constructor's list says: rows_ needs
  // row_vector_ and target_, and mode_ needs values_ and rows_, so moving one can make another
  // read it too early.
  r_support::Protect& protect_;
  Scratch& scratch_;
  bool journaled_;
  SEXP column_;
  Target target_;
  SEXP row_vector_;
  RowPlan rows_;
  SEXP values_;
  bool compact_;
  // The storage that the doubles of a column that is not compact must fit.
  std::optional<columns::CompactFormat> declared_;
  ValueMode mode_;
};
// R may jump while one lives, and a jump runs no destructor.
static_assert(std::is_trivially_destructible_v<Patch>);

// The engine's cells are never written: a copy is patched, and then the column is pointed at it.
bool patch_engine_held(SEXP column, SEXP rows, SEXP values) {
  r_support::Protect protect;
  const Target target({column}, protect);
  const columns::CompactNumeric cells = *r_columns::pin_compact_numeric(column, protect);
  SEXP copy = protect(r_columns::copy_compact_numeric(cells));
  SHALLOW_DUPLICATE_ATTRIB(copy, column);
  r_columns::compatibility_bytes += static_cast<double>(cells.byte_size());
  const bool written = patch_column(copy, rows, values, Journaling::Off);
  target.check_unchanged();
  // A numeric ALTREP column takes over the copy's data, while a proxy is given the copy as its
  // target. If nothing was written, the copy is dropped and the column keeps its cells.
  if (written && r_columns::is_numeric_altrep(column)) {
    R_set_altrep_data1(column, R_altrep_data1(copy));
  } else if (written) {
    give_proxy_private_target(column, copy);
  }
  return protect.release(written);
}

}  // namespace

bool patch_column(SEXP column, SEXP rows, SEXP values, Journaling journaling) {
  if (r_columns::is_owned_column(column)) {
    if (!replace_numeric({column}, rows, values)) patch_ordinary_column({column}, rows, values);
    return false;
  }
  require_row_vector(rows, INVALID_REPLACEMENT_PLAN);
  bool wrote_cells = false;
  with_scratch([&](Scratch& scratch) {
    r_support::Protect protect;
    wrote_cells = protect.release(Patch(column, rows, values, journaling, scratch, protect).run());
  });
  return wrote_cells;
}

bool is_foreign_altrep(SEXP x) {
  return ALTREP(x) && !r_columns::is_owned_column(x) && !r_columns::can_be_proxied(x);
}

SEXP copy_generic_altrep(SEXP x, bool copy_values) {
  if (!is_column_type(x)) Rf_error("unsupported generic ALTREP replacement storage");
  r_support::Protect protect;
  SEXP copy =
      protect(copy_values ? copy_elements(x) : r_columns::allocate_to_fill(TYPEOF(x), XLENGTH(x)));
  DUPLICATE_ATTRIB(copy, x);
  return protect.release(copy);
}

SEXP C_quarvel_patch_vector(SEXP x, SEXP rows, SEXP values) {
  const columns::CompactNumeric* const record = r_columns::compact_numeric_of(x);
  if (record != nullptr && record->owner != nullptr) {
    return r_support::r_flag(patch_engine_held(x, rows, values));
  }
  return r_support::r_flag(patch_column(x, rows, values, Journaling::On));
}

}  // namespace quarvel::mutation
