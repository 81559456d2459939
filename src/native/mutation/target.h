// The column that a replacement writes, as it was when the replacement began.
//
// Reading rows and values, polling and hooks all run R code, which can do anything to the column.
// So a replacement looks again just before it writes. The column is held on the protection stack
// alone: one more counted reference would make it shared, and every write a copy.
#pragma once

#include <type_traits>

#include "native/support/protect.h"
#include "rapi/r.h"

namespace quarvel::mutation {

inline constexpr const char* STORAGE_MISMATCH = "replacement storage does not match its target";

// The 0-based slot for a location, which must be one integer within the list.
R_xlen_t mutation_target_index(SEXP data, SEXP location);

// Where a column is: in a slot of a table, or nowhere, when the vector itself is to be patched.
struct Placement {
  SEXP column;
  SEXP table = R_NilValue;
  R_xlen_t slot = 0;
  bool forces_copy = false;

  static Placement in_table(SEXP table, R_xlen_t slot, bool forces_copy) {
    return {VECTOR_ELT(table, slot), table, slot, forces_copy};
  }

  bool is_generic() const { return table == R_NilValue; }
};

class Target {
 public:
  // Lasts until `protect` is released.
  Target(const Placement& placement, r_support::Protect& protect);

  SEXP column() const { return placement_.column; }
  R_xlen_t length() const { return length_; }

  // Whether the column is still in its slot, with the same length and ALTREP data.
  bool is_unchanged() const;
  // Raises if it is not.
  void check_unchanged() const;
  // Gives an ALTREP column back the data that it had.
  void restore_data() const;

  // Whether the caller, or another reference to a table's column, rules out writing in place. A
  // column in two slots of the table is one object, so it is shared, and each slot keeps its own
  // value: a write into the object would show through both.
  bool needs_copy() const;
  // Puts the copy into the slot that the placement names; any other slot that holds the column
  // keeps it, as a value of its own. Without a table, both are owned columns, and the column takes
  // over the copy's data.
  void replace_with(SEXP copy) const;

 private:
  Placement placement_;
  SEXP data1_ = R_NilValue;
  SEXP data2_ = R_NilValue;
  R_xlen_t length_;
};
// R may jump while one lives, and a jump runs no destructor.
static_assert(std::is_trivially_destructible_v<Target>);

[[noreturn]] void raise_target_changed();

// The last chance for an interrupt, real or injected, to stop or undo a write.
void poll_write_interrupt();

}  // namespace quarvel::mutation
