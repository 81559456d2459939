// What the benchmarks measure the library against.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/support/checked.h"
#include "core/support/file.h"
#include "core/support/memory.h"
#include "core/support/workers.h"
#include "native/support/boundary.h"
#include "native/support/objects.h"
#include "native/support/routine.h"
#include "rapi/r.h"

namespace quarvel {
namespace {

using support::File;

// Each thread faults in whole huge pages of its own.
constexpr std::size_t PIECE_BYTES = 4 * support::HUGE_PAGE_BYTES;

void copy_in_pieces(const File& file, std::span<std::byte> to, std::size_t threads) {
  support::run_tasks(support::ceil_div(to.size(), PIECE_BYTES), threads, [&](support::Task task) {
    const std::size_t offset = task.index * PIECE_BYTES;
    file.read_at(offset, to.subspan(offset, std::min(PIECE_BYTES, to.size() - offset)));
  });
}

// The seconds it takes to copy a file, which should be cached, into fresh memory with huge pages on
// `threads` threads (0 for as many as there are processors). Nothing decoded could be had faster.
SEXP copy_into_fresh_memory(SEXP path, SEXP threads) {
  const std::string_view name = r_support::text_of(STRING_ELT(path, 0));
  const int count = Rf_asInteger(threads);
  const double seconds = r_support::call_engine([&] {
    const File file = File::open(std::string(name));
    const auto start = std::chrono::steady_clock::now();
    support::RawArray<std::byte> memory(file.size());
    copy_in_pieces(file, memory.span(), count > 0 ? count : support::processor_count());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  return Rf_ScalarReal(seconds);
}

}  // namespace
}  // namespace quarvel

extern "C" attribute_visible void R_init_limits(DllInfo* dll) {
  using namespace quarvel;
  const R_CallMethodDef routines[] = {QUARVEL_ROUTINE(copy_into_fresh_memory), {}};
  R_registerRoutines(dll, nullptr, routines, nullptr, nullptr);
}
