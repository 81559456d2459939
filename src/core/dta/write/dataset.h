// What the writer is given. Texts are valid UTF-8, and views and pointers outlive the write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "core/columns/compact_numeric.h"
#include "core/columns/string_dictionary.h"
#include "core/stata/annotations.h"
#include "core/stata/missing.h"
#include "core/stata/storage.h"

namespace quarvel::dta {

struct ValueLabelKey {
  std::int32_t integer = 0;  // 0 for a missing value
  stata::CellMissingCode missing = stata::NOT_MISSING;

  friend bool operator==(ValueLabelKey, ValueLabelKey) = default;
};

struct WriteValueLabelEntry {
  ValueLabelKey key;
  std::string_view text;

  friend bool operator==(const WriteValueLabelEntry&, const WriteValueLabelEntry&) = default;
};

struct RegistryTable {
  std::string_view name;
  std::vector<WriteValueLabelEntry> entries;
};

// A column that is not in memory is asked for a region of rows at a time, on the calling thread,
// and always for the same regions. A reader fails with an EngineError.
using NumericRegionReader = std::function<void(std::size_t first, std::span<double> values)>;
// Its texts need not be UTF-8, and must stay where they are until it is called again. Those of a
// strL must stay for the whole write: rows share a record when their texts share an address.
using TextRegionReader = std::function<void(std::size_t first, std::span<std::string_view> texts)>;

// The rows of a column. Doubles and integers spell their missing values as R does.
using WriteSource =
    std::variant<const double*, const int*, const columns::CompactNumeric*, NumericRegionReader,
                 const columns::DictStringStorage*, TextRegionReader>;

// A number is written as (number + offset) * scale.
struct NumericTransform {
  double offset = 0;
  double scale = 1;

  friend bool operator==(NumericTransform, NumericTransform) = default;
};

struct WriteVariable {
  std::string_view name;
  stata::DtaStorageType storage;
  std::string_view format;
  WriteSource source;  // of numbers or of texts, as the storage is
  NumericTransform transform{};
  std::string_view label{};
  const RegistryTable* value_labels = nullptr;
  stata::Annotations annotations{};
};

struct WriteDataset {
  std::size_t rows = 0;
  std::vector<WriteVariable> variables;
  std::string_view label{};
  std::string_view timestamp{};
  stata::Annotations annotations{};
};

}  // namespace quarvel::dta
