// Writes that can be taken back: the old contents are saved first, and put back if an error or an
// interrupt ends the write.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <type_traits>

#include "core/columns/compact_numeric.h"
#include "core/support/bytes.h"
#include "core/support/function_ref.h"
#include "native/mutation/row_plan.h"
#include "native/mutation/scratch.h"
#include "rapi/r.h"

namespace quarvel::mutation {

// The old cells at the selected rows. Nothing but construction can fail.
class CellJournal {
 public:
  CellJournal(const RowPlan& rows, std::size_t width, Scratch& scratch, const char* what);

  void save(const void* cells);
  void restore(void* cells) const;

 private:
  const RowPlan& rows_;
  std::size_t width_;
  support::MutableBytes saved_;
};
// R may jump while one lives, and a jump runs no destructor.
static_assert(std::is_trivially_destructible_v<CellJournal>);

// Makes a proxy the only owner of a new compact column.
void give_proxy_private_target(SEXP proxy, SEXP compact);

// Detaches a compact column and runs write(), which changes its cells at `rows`, keeps the missing
// count in the view that it is given, and answers whether the change is to stay. If not, or if it
// fails, or if an interrupt is pending after it, the column is put back exactly as it was.
bool write_compact_journaled(SEXP column, const RowPlan& rows, Scratch& scratch, const char* what,
                             support::FunctionRef<bool(columns::CompactNumeric&)> write);

}  // namespace quarvel::mutation
