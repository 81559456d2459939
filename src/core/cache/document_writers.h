// From documents to their one byte form, which is what is stored, counted and hashed.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstdint>
#include <string>

#include "core/cache/documents.h"
#include "core/cache/error.h"
#include "core/support/json_writer.h"

namespace quarvel::cache {

// Leaves out `output_container`, which is no part of the data.
void serialize_dataset_content(const DatasetDocument& document, support::TextSink sink);
void serialize_field_document(const ArrowFieldProfile& document, support::TextSink sink);
void serialize_checksums_document(const ChecksumsDocument& document, support::TextSink sink);

// A running total of metadata bytes, which throws the footer-limit error in place of passing
// MAX_METADATA_BYTES.
class MetadataSizeCounter {
 public:
  void add(std::uint64_t bytes) {
    if (bytes > MAX_METADATA_BYTES - count_) throw ArrowCacheError::footer_limit();
    count_ += bytes;
  }
  std::uint64_t count() const { return count_; }

 private:
  std::uint64_t count_ = 0;
};

// These throw the footer-limit error for a document above MAX_METADATA_BYTES.
std::string render_dataset_json(const DatasetDocument& document);
std::string render_field_json(const ArrowFieldProfile& document);
std::string render_checksums_document(const ChecksumsDocument& document);
std::uint64_t count_field_document(const ArrowFieldProfile& document);

}  // namespace quarvel::cache
