// What the benchmarks measure the library against.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <numeric>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/checked.h"
#include "core/support/file.h"
#include "core/support/memory.h"
#include "core/support/pages.h"
#include "core/support/workers.h"
#include "native/support/boundary.h"
#include "native/support/objects.h"
#include "native/support/protect.h"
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

// Writes every byte of the blocks, each cut into pieces that the threads claim.
void fill_in_pieces(std::span<const support::MutableBytes> blocks, std::size_t threads) {
  std::vector<support::MutableBytes> pieces;
  for (const support::MutableBytes block : blocks) {
    for (std::size_t offset = 0; offset < block.size(); offset += PIECE_BYTES) {
      pieces.push_back(block.subspan(offset, std::min(PIECE_BYTES, block.size() - offset)));
    }
  }
  support::prepare_pages({blocks.begin(), blocks.end()});
  support::run_tasks(pieces.size(), threads, [&](support::Task task) {
    std::ranges::fill(pieces[task.index], std::byte{0});
  });
}

// The seconds that a read's result takes at least, in the first read of a process: making vectors
// of these sizes in bytes, after room for them all at once as a read makes it, so that R collects
// and widens its heap once, and writing every byte of them on `threads` threads (0 for as many as
// there are processors), with the huge pages that a read asks for. Nothing is read or decoded. A
// raw vector costs R what a vector of any other type with as many bytes does.
SEXP fill_fresh_vectors(SEXP sizes, SEXP threads) {
  const auto count = static_cast<std::size_t>(XLENGTH(sizes));
  const int thread_count = Rf_asInteger(threads);
  const auto start = std::chrono::steady_clock::now();
  const std::span bytes(REAL(sizes), count);
  Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(std::accumulate(bytes.begin(), bytes.end(), 0.0)));
  r_support::Protect protect;
  auto* blocks = r_support::r_scratch<support::MutableBytes>(count);
  for (std::size_t i = 0; i < count; ++i) {
    SEXP vector = protect(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(bytes[i])));
    blocks[i] = {reinterpret_cast<std::byte*>(RAW(vector)), static_cast<std::size_t>(bytes[i])};
  }
  r_support::call_engine([&] {
    fill_in_pieces({blocks, count}, thread_count > 0 ? thread_count : support::processor_count());
  });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return protect.release(Rf_ScalarReal(seconds));
}

}  // namespace
}  // namespace quarvel

extern "C" attribute_visible void R_init_limits(DllInfo* dll) {
  using namespace quarvel;
  const R_CallMethodDef routines[] = {
      QUARVEL_ROUTINE(copy_into_fresh_memory), QUARVEL_ROUTINE(fill_fresh_vectors), {}};
  R_registerRoutines(dll, nullptr, routines, nullptr, nullptr);
}
