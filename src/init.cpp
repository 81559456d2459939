#include <algorithm>
#include <initializer_list>

#include "native/support/protect.h"
#include "native/support/routine.h"
#include "rapi/r.h"

namespace quarvel {
namespace {

void register_routines(DllInfo* dll, std::initializer_list<RoutineTable> tables) {
  std::size_t count = 0;
  for (const RoutineTable table : tables) count += table.size();

  // R copies the table, and finds its end by an empty entry.
  auto* const routines = r_scratch<R_CallMethodDef>(count + 1);
  auto* end = routines;
  for (const RoutineTable table : tables) end = std::ranges::copy(table, end).out;
  *end = {};

  R_registerRoutines(dll, nullptr, routines, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}

}  // namespace
}  // namespace quarvel

extern "C" attribute_visible void R_init_quarvel(DllInfo* dll) {
  using namespace quarvel;
  const std::initializer_list<RoutineTable> tables = {};
  register_routines(dll, tables);
}
