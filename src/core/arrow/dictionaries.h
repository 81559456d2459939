#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>

#include "core/arrow/array.h"
#include "core/arrow/footer.h"

namespace quarvel::arrow {

// By id.
using Dictionaries = std::map<std::int64_t, std::shared_ptr<const Array>>;

// The valid dictionary, with all its deltas, of each of those fields that has one. No other
// dictionary's body is read.
Dictionaries read_dictionaries(const support::File& file, const Footer& footer,
                               std::span<const std::size_t> fields);

// The two faults of the sequence of a file's dictionary batches.
inline Error orphan_delta_error() { return Error("delta dictionary has no preceding dictionary"); }
inline Error no_dictionary_error() {
  return Error("a dictionary-encoded column has no dictionary");
}

}  // namespace quarvel::arrow
