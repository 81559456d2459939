// Reads the input as a cache file in several ways, and looks at every row that comes back. An
// ArrowCacheError is a fine answer.
#include <cstdint>
#include <vector>

#include "core/cache/checksums.h"
#include "core/cache/error.h"
#include "core/cache/reader.h"
#include "core/support/utf8.h"
#include "fuzz/input.h"

namespace quarvel::cache {
namespace {

template <class Action>
void attempt(Action action) {
  // Only the reader's own error counts as an answer. Any other exception leaves here uncaught and
  // ends the run as a finding, as a failed require() does by aborting.
  try {
    action();
  } catch (const ArrowCacheError& error) {
    require(support::is_valid_utf8(error.message()));
  }
}

// Recounts the nulls row by row and holds the array to its own null_count. Null rows are not
// looked at further, so whatever text or key lies under them is free to be anything.
void check_rows(const arrow::Array& array) {
  std::size_t nulls = 0;
  for (std::size_t row = 0; row < array.length; ++row) {
    if (array.is_null(row)) {
      ++nulls;
    } else if (arrow::is_string(array.type.id)) {
      require(support::is_valid_utf8(array.string_at(row)));
    } else if (array.type.is_dictionary()) {
      arrow::visit_key(array.type, [&]<class Key>(Key) {
        // The cast turns a negative key into a huge one, -1 into SIZE_MAX, so a single comparison
        // refuses keys on both sides of the range.
        require(static_cast<std::size_t>(array.values_as<Key>()[row]) < array.dictionary->length);
      });
    }
  }
  require(nulls == array.null_count);
  // The sums are dropped: the call is made only to run over whatever array the input produced.
  checksums_of(array);
}

void check_result(const ArrowReadResult& result) {
  for (const DecodedArrowColumn& column : result.columns) {
    require(support::is_valid_utf8(column.name));
    if (column.dictionary) check_rows(*column.dictionary);
    std::uint64_t rows = 0;
    for (const arrow::Array& chunk : column.chunks) {
      check_rows(chunk);
      rows += chunk.length;
    }
    // Chunks may split a column anywhere, but together they must cover the result's rows exactly.
    require(rows == result.rows);
  }
}

void read_every_way(const ArrowSnapshot& snapshot) {
  // The last way asks for column 1 twice and out of order, so one source column has to serve two
  // results.
  const ArrowReadOptions ways[] = {
      {.threads = 1, .datasig = true},
      {.threads = 1, .profile = false, .source_rows = true},
      {.window = {1, 11},
       .projection = std::vector<std::size_t>{1, 0, 1},
       .threads = 1,
       .verify = false},
  };
  for (const ArrowReadOptions& options : ways) {
    // An attempt for each way, so that an error in one does not keep the others from running.
    attempt([&] { check_result(read_arrow_file(snapshot, options, support::never_interrupted)); });
  }
  attempt([&] { read_arrow_metadata(snapshot, {.summaries = true}, support::never_interrupted); });
}

}  // namespace
}  // namespace quarvel::cache

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarvel::cache;
  read_every_way(ArrowSnapshot::open(quarvel::path_holding(data, size)));
  return 0;
}
