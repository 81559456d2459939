// The size of a footer, known before the file exists and without holding its texts twice.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/arrow/footer.h"
#include "core/cache/document_writers.h"
#include "core/cache/save_plan.h"

namespace quarvel::cache {

// Builds a scale model of the footer. A string that is shorter by a multiple of 8 bytes makes a
// FlatBuffer shorter by exactly that, so the model keeps only the remainder of each text and counts
// the rest. Anything here throws the footer-limit error once no reader would accept the footer.
class FooterSizePredictor {
 public:
  void add_field(const arrow::Field& field);
  // To the field that was added last.
  void add_field_metadata(std::string_view key, std::uint64_t value_length);
  void add_schema_metadata(std::string_view key, std::uint64_t value_length);
  void add_footer_metadata(std::string_view key, std::uint64_t value_length);
  void add_blocks(std::uint64_t count);

  std::uint64_t predict() const;

 private:
  std::string placeholder(std::uint64_t length);

  arrow::Footer model_;
  MetadataSizeCounter left_out_;
};

// Of the file that is written from this schema and plan; throws as the above does.
std::uint64_t predict_footer_size(const arrow::Schema& schema, const SavePlan& plan,
                                  bool with_checksums);

}  // namespace quarvel::cache
