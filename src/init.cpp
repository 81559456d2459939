#include <dlfcn.h>

#include <algorithm>
#include <initializer_list>

#include "core/support/memory.h"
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
#include "native/support/boundary.h"
#include "native/support/protect.h"
#include "native/support/routine.h"
#include "rapi/r.h"

extern "C" attribute_visible void R_init_quarvel(DllInfo* dll);

namespace quarvel {
namespace {

// R unmaps a library that it unloads, while the finalisers and ALTREP classes of the objects that
// it made may still point into it. Opening it once more, never to be closed, keeps it mapped for
// the life of the process. It is found by its own path, and never mapped anew from there: a file
// installed over it since must not be loaded beside it.
void keep_mapped() {
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&R_init_quarvel), &self) == 0 || self.dli_fname == nullptr) {
    return;
  }
  dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// Once for each mapping of the library. Loaded again from the same file, it is the same mapping,
// whose classes R still holds: making them anew would point its class handles at new classes, and
// the methods of the first load's vectors, which know their own vectors by those handles, would
// no longer know them.
void register_classes() {
  static bool registered = false;
  if (registered) return;
  r_columns::register_owned_classes();
  r_columns::register_callback_classes();
  mutation::register_blank_names_class();
  r_columns::register_numeric_class();
  r_columns::register_dictstring_class();
  r_columns::register_view_string_classes();
  r_columns::register_proxy_classes();
  registered = true;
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
  keep_mapped();
  guards::cache_base_double_colon();
  register_classes();
  // R loads the library on its own thread, the only one that may call R.
  support::relieve_shortages_with(r_support::collect_r_garbage);
  const std::initializer_list<r_support::RoutineTable> tables = {
      r_columns::column_routines(), io::routines(),     guards::routines(),
      mutation::routines(),         proofs::routines(), fast_paths::routines(),
  };
  register_routines(dll, tables);
}
