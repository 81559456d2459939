// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/arrow/dictionaries.h"
#include "core/cache/batch_plan.h"
#include "core/cache/profile.h"

namespace quarvel::cache {

// All that one read learns before it decodes a column. Any number of threads may then decode.
struct OpenArrowFile {
  const arrow::Field& field_of(const arrow::FieldLayout& column) const {
    return footer.schema.fields[column.field_index];
  }
  // Null but for a dictionary column.
  std::shared_ptr<const arrow::Array> dictionary_of(const arrow::FieldLayout& column) const;

  // The column's rows inside the window, valid and, if the read verifies, intact.
  arrow::Array decode_batch_column(arrow::BodyReader& reader, const BatchPlan& plan,
                                   const arrow::FieldLayout& column) const;

  arrow::Footer footer;
  std::vector<arrow::FieldLayout> columns;  // the selected ones, in the order wanted
  // Without its checksums, which are below.
  std::optional<ArrowProfile> profile;
  // Present exactly when the read verifies and the file has them.
  std::optional<ChecksumsDocument> checksums;
  std::optional<std::string> datasig;
  WindowPlan window;
  arrow::Dictionaries dictionaries;
};

OpenArrowFile open_arrow_file(const support::File& file, const ArrowReadOptions& options,
                              const support::InterruptPoll& poll);

}  // namespace quarvel::cache
