/*
 * Saves the cells that a write is about to change and puts them back if the write is declined or
 * cut short. write_compact_journaled detaches the column, fills the journal, and then runs the
 * writer under unwind protection with a roll-back that reads the same journal. Saving and
 * restoring walk one row plan, which the journal holds by reference, so that plan must outlive it
 * and stay unchanged between the two.
 */
#include "native/mutation/journal.h"

#include <cstring>

#include "native/columns/compact.h"
#include "native/columns/diagnostics.h"
#include "native/columns/proxy.h"
#include "native/columns/sharing.h"
#include "native/mutation/target.h"

namespace quarvel::mutation {
namespace {

// Runs body(offset in the journal, offset in the column, bytes) for each stretch of saved cells.
template <class Body>
void for_each_stretch(const RowPlan& rows, std::size_t width, Body body) {
  if (rows.count() == 0) return;
  // The journal packs cells in plan order, while column offsets follow the row numbers. With cells
  // of 4 bytes and rows 5 and 2, counted from 0, the pairs are 0 and 20, then 4 and 8. A full plan
  // is a single stretch.
  if (rows.covers_all()) return body(0, 0, rows.count() * width);
  // No polling here: an interrupt halfway through a restore would leave old and new cells mixed.
  rows.for_each_batch_unpolled([&](R_xlen_t position, Rows batch) {
    for (const R_xlen_t row : batch) body(position++ * width, row * width, width);
  });
}

SEXP copy_of_cells(SEXP column) {
  r_support::Protect protect;
  return protect.release(
      r_columns::copy_compact_numeric(*r_columns::pin_compact_numeric(column, protect)));
}

// Gives a compact column, or a proxy of one, cells that nothing else shares. Returns the
// quarvel_numeric that holds them, or R's NULL when the column is not compact.
SEXP detach_compact_target(SEXP column) {
  if (r_columns::compact_numeric_of(column) == nullptr) return R_NilValue;
  if (r_columns::is_numeric_altrep(column)) {
    r_columns::localize_compact_numeric(column);
    // Only the storage is swapped for a copy, so the column stays the same R object for whoever
    // holds it.
    if (r_columns::storage_is_shared(R_altrep_data1(column))) {
      R_set_altrep_data1(column, R_altrep_data1(copy_of_cells(column)));
    }
    return column;
  }
  if (!r_columns::metadata_proxy_owns_target(column))
    give_proxy_private_target(column, copy_of_cells(column));
  r_columns::localize_compact_numeric(r_columns::metadata_proxy_target(column));
  return r_columns::metadata_proxy_target(column);
}

}  // namespace

CellJournal::CellJournal(const RowPlan& rows, std::size_t width, Scratch& scratch, const char* what)
    : rows_(rows), width_(width), saved_(scratch.allocate<std::byte>(rows.count() * width, what)) {}

// Must run before the first write. A row that is selected twice is then saved twice with the same
// old cell, and restoring it in either order is right.
void CellJournal::save(const void* cells) {
  for_each_stretch(rows_, width_, [&](std::size_t saved, std::size_t cell, std::size_t bytes) {
    std::memcpy(&saved_[saved], static_cast<const std::byte*>(cells) + cell, bytes);
  });
  r_columns::count_copied_bytes(r_columns::CopyCounter::OldJournal, saved_.size());
}

void CellJournal::restore(void* cells) const {
  for_each_stretch(rows_, width_, [&](std::size_t saved, std::size_t cell, std::size_t bytes) {
    std::memcpy(static_cast<std::byte*>(cells) + cell, &saved_[saved], bytes);
  });
}

void give_proxy_private_target(SEXP proxy, SEXP compact) {
  r_support::Protect protect;
  // The copy may arrive unprotected, and creating the token allocates. The same token then goes to
  // the storage and to the proxy, which is how the two are tied together.
  protect(compact);
  SEXP token = protect(r_columns::new_empty_pointer());
  r_columns::set_storage_owner(R_altrep_data1(compact), token);
  r_columns::metadata_proxy_retarget(proxy, compact, token);
  protect.release();
}

bool write_compact_journaled(SEXP column, const RowPlan& rows, Scratch& scratch, const char* what,
                             support::FunctionRef<bool(columns::CompactNumeric&)> write) {
  r_support::Protect protect;
  const Target target({column}, protect);
  SEXP holder = protect(detach_compact_target(column));
  if (holder == R_NilValue) Rf_error("compact replacement target became unavailable");
  // The writer gets a copy of this view, so the old missing count survives for the roll-back.
  const columns::CompactNumeric before = *r_columns::pin_compact_numeric(holder, protect);
  CellJournal journal(rows, before.width(), scratch, what);
  journal.save(before.cells);

  bool kept = false;
  const auto apply = [&] {
    columns::CompactNumeric after = before;
    kept = write(after);
    if (!kept) return;
    // Once the holder has turned into doubles, its cells no longer carry its values. Raising here
    // jumps into the roll-back.
    if (r_columns::is_materialized(holder)) raise_target_changed();
    r_columns::numeric_altrep_record(holder).missing = after.missing;
    poll_write_interrupt();
  };
  const auto roll_back = [&](bool jumped) {
    // A jump can come after `kept` was set, for example from the poll, so both must be tested.
    if (kept && !jumped) return;
    journal.restore(before.cells);
    if (!r_columns::is_materialized(holder)) {
      r_columns::numeric_altrep_record(holder).missing = before.missing;
    } else {
      // A calling handler looked at the column, so its record is gone and its doubles must do.
      columns::decode_region_to_doubles(before, 0, before.size(), REAL(R_altrep_data2(holder)));
      if (holder == column) return;
    }
    target.restore_data();
  };
  r_support::unwind_protect(apply, roll_back);
  return protect.release(kept);
}

}  // namespace quarvel::mutation
