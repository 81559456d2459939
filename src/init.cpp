#include <algorithm>
#include <initializer_list>

#include "native/columns/callback.h"
#include "native/columns/compact.h"
#include "native/columns/dictionary.h"
#include "native/columns/owned.h"
#include "native/columns/proxy.h"
#include "native/columns/routines.h"
#include "native/columns/view_strings.h"
#include "native/fast_paths/routines.h"
#include "native/guards/gen_guard.h"
#include "native/guards/routines.h"
#include "native/io/routines.h"
#include "native/mutation/blank_names.h"
#include "native/mutation/routines.h"
#include "native/proofs/routines.h"
#include "native/support/protect.h"
#include "native/support/routine.h"
#include "rapi/r.h"

namespace quarvel {
namespace {

void register_classes(DllInfo* dll) {
  r_columns::register_owned_classes(dll);
  r_columns::register_callback_classes(dll);
  mutation::register_blank_names_class(dll);
  r_columns::register_numeric_class(dll);
  r_columns::register_dictstring_class(dll);
  r_columns::register_view_string_classes(dll);
  r_columns::register_proxy_classes(dll);
}

void register_routines(DllInfo* dll, std::initializer_list<r_support::RoutineTable> tables) {
  std::size_t count = 0;
  for (const r_support::RoutineTable table : tables) count += table.size();

  // R copies the table, and finds its end by an empty entry.
  auto* const routines = r_support::r_scratch<R_CallMethodDef>(count + 1);
  auto* end = routines;
  for (const r_support::RoutineTable table : tables) end = std::ranges::copy(table, end).out;
  *end = {};

  R_registerRoutines(dll, nullptr, routines, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}

}  // namespace
}  // namespace quarvel

extern "C" attribute_visible void R_init_quarvel(DllInfo* dll) {
  using namespace quarvel;
  guards::cache_base_double_colon();
  register_classes(dll);
  const std::initializer_list<r_support::RoutineTable> tables = {
      r_columns::column_routines(), io::routines(),     guards::routines(),
      mutation::routines(),         proofs::routines(), fast_paths::routines(),
  };
  register_routines(dll, tables);
}
