/*
 * A Target records a column's length and ALTREP data when a replacement begins, and compares them
 * with the column again before the write. The write then goes into the column itself or into a
 * copy that replace_with() installs, and restore_data() can put the recorded ALTREP data back.
 */
#include "native/mutation/target.h"

#include "native/columns/diagnostics.h"
#include "native/support/objects.h"

namespace quarvel::mutation {

R_xlen_t mutation_target_index(SEXP data, SEXP location) {
  // Anything but a single integer becomes 0, which the range test rejects along with NA, the
  // lowest int.
  const int position = r_support::is_vector_of(location, INTSXP, 1) ? INTEGER_ELT(location, 0) : 0;
  if (TYPEOF(data) != VECSXP || position < 1 || position > XLENGTH(data)) {
    Rf_error("invalid physical mutation target");
  }
  return position - 1;
}

Target::Target(const Placement& placement, r_support::Protect& protect)
    : placement_(placement), length_(Rf_xlength(protect(placement.column))) {
  if (!ALTREP(column())) return;
  // Protection keeps both objects from being collected and their addresses reused, which the
  // pointer comparisons in is_unchanged() rely on.
  data1_ = protect(R_altrep_data1(column()));
  data2_ = protect(R_altrep_data2(column()));
}

bool Target::is_unchanged() const {
  if (Rf_xlength(column()) != length_) return false;
  if (ALTREP(column()) &&
      (R_altrep_data1(column()) != data1_ || R_altrep_data2(column()) != data2_)) {
    return false;
  }
  // The table may have shrunk, so the slot is checked against its length before it is read.
  return placement_.is_generic() || (placement_.slot < XLENGTH(placement_.table) &&
                                     VECTOR_ELT(placement_.table, placement_.slot) == column());
}

void Target::check_unchanged() const {
  if (!is_unchanged()) raise_target_changed();
}

void Target::restore_data() const {
  if (!ALTREP(column())) return;
  R_set_altrep_data1(column(), data1_);
  R_set_altrep_data2(column(), data2_);
}

bool Target::needs_copy() const {
  return !placement_.is_generic() && (placement_.forces_copy || MAYBE_SHARED(column()));
}

void Target::replace_with(SEXP copy) const {
  if (placement_.is_generic()) {
    // With no slot to fill, the vector keeps its identity and every reference to it sees the new
    // data.
    R_set_altrep_data1(column(), R_altrep_data1(copy));
    R_set_altrep_data2(column(), R_NilValue);
    return;
  }
  SET_VECTOR_ELT(placement_.table, placement_.slot, copy);
}

void raise_target_changed() {
  Rf_error("reference mutation target changed while preparing replacement");
}

void poll_write_interrupt() {
  r_columns::maybe_inject_write_interrupt();
  R_CheckUserInterrupt();
}

}  // namespace quarvel::mutation
