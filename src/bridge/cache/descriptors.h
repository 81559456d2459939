// A data frame as R code describes it for a save or a signature. These records own nothing: the
// routine keeps what they point to alive and unchanged until it returns. Their texts are UTF-8: the
// routine has refused any string that the text rule could not make so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "bridge/r_calls.h"
#include "bridge/value_label_table.h"
#include "core/columns/compact_numeric.h"
#include "core/columns/string_dictionary.h"

namespace quarvel::bridge {

// The numbers are the codes that R code uses.
enum class ArrowColumnKind : std::uint8_t {
  Logical,
  Integer,
  Double,
  Character,
  Raw,
  Factor,
  Date,
  Posixct,
  Difftime,
  StataNumeric,
  LabelledInteger,
};

// For `storage`, `string_storage` and `value_label_index`.
inline constexpr int NONE_DECLARED = -1;

struct ArrowColumnDescriptor {
  std::string_view name;
  ArrowColumnKind kind = ArrowColumnKind::Logical;
  std::string_view label;
  std::string_view format;
  std::optional<std::string_view> tz;
  std::string_view units;
  int storage = NONE_DECLARED;            // a NumericKind, not yet checked
  int string_storage = NONE_DECLARED;     // a width or 0 for strL, not yet checked
  int value_label_index = NONE_DECLARED;  // among the tables
  bool ordered = false;
  bool labelled = false;
  SEXP stata_metadata = nullptr;

  // The values are in one of these four; a factor has its codes in `data` and its levels in
  // `strings`.
  std::size_t rows = 0;
  const void* data = nullptr;
  SEXP strings = nullptr;
  const columns::DictStringStorage* dictionary = nullptr;
  std::optional<columns::CompactNumeric> compact;

  template <class T>
  std::span<const T> values() const {
    return {static_cast<const T*>(data), rows};
  }
};

struct ArrowSpec {
  std::string_view label;
  std::optional<std::string_view> container;
  SEXP stata_metadata = nullptr;
  std::span<const ArrowColumnDescriptor> columns;
  std::span<const ValueLabelTableDescriptor> tables;
};

}  // namespace quarvel::bridge
