// Reading a cache file, or any Arrow IPC file of flat columns. Every failure is an ArrowCacheError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/arrow/array.h"
#include "core/cache/documents.h"
#include "core/cache/error.h"
#include "core/cache/profile.h"
#include "core/cache/read_options.h"
#include "core/support/file.h"
#include "core/support/interrupt.h"

namespace quarvel::cache {

// An open file that serves any number of reads.
struct ArrowSnapshot {
  // Reads nothing yet.
  static ArrowSnapshot open(std::string path);

  std::string path;
  support::File file;
};

struct DecodedArrowColumn {
  std::string name;
  arrow::DataType type;
  // Of a dictionary column: whether it is ordered, and the one dictionary of all its chunks, which
  // is there even when they are not.
  bool is_ordered = false;
  std::shared_ptr<const arrow::Array> dictionary;
  // Valid arrays, one for each record batch in the window. They do not depend on the file.
  std::vector<arrow::Array> chunks;
  std::optional<ArrowFieldProfile> profile;
};

struct ArrowReadResult {
  std::vector<DecodedArrowColumn> columns;  // in the order of the projection
  std::uint64_t rows = 0;
  // There exactly when the file's profile was interpreted.
  std::optional<DatasetDocument> dataset;
  ValueLabelReferenceCounts value_label_references;
  // Each is there when it was asked for.
  std::optional<std::string> datasig;
  std::optional<std::uint64_t> source_rows;
};

ArrowReadResult read_arrow_file(const ArrowSnapshot& snapshot, const ArrowReadOptions& options,
                                const support::InterruptPoll& poll);

// Whether `refusal` advises a read to drop some of what it asked for.
bool gives_advice(const ArrowCacheError& refusal);

// The options of a read that takes the advice of `refusal`.
ArrowReadOptions advised_options(const ArrowReadOptions& options, const ArrowCacheError& refusal);

// What read(options) gives. Where it is refused with advice, read() runs again as the advice says,
// and if that fails as well, the refusal is given without it: a damaged file may fail any read.
// `read` is all that the caller makes of a read, so that advice is given only where it reads on.
template <class Read>
auto with_followed_advice(const ArrowReadOptions& options, Read read) {
  std::optional<ArrowCacheError> refusal;
  try {
    return read(options);
  } catch (const ArrowCacheError& fault) {
    if (!gives_advice(fault)) throw;
    refusal = fault;
  }
  try {
    read(advised_options(options, *refusal));
  } catch (const support::EngineError&) {
    throw refusal->unadvised();
  }
  throw *refusal;
}

// Whether an Int32 array holds, as a value, what R takes for a missing integer.
bool holds_integer_na(const arrow::Array& array);

struct ArrowMetadataOptions {
  bool profile = true;
  // Look through the window of Int32 columns for the one value that R's integers cannot hold.
  bool summaries = false;
  RowWindow window = {};
};

struct ArrowColumnDescription {
  std::string name;
  std::string_view r_type;  // a literal, such as "double"
  std::optional<std::string> value_labels;
};

struct ArrowMetadataResult {
  std::vector<ArrowColumnDescription> columns;
  std::optional<DatasetDocument> dataset;
};

ArrowMetadataResult read_arrow_metadata(const ArrowSnapshot& snapshot,
                                        const ArrowMetadataOptions& options,
                                        const support::InterruptPoll& poll);

}  // namespace quarvel::cache
