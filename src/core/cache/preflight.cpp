/*
 * Tests a dataset's documents against the footer limit and settles which dataset text will be
 * written. The preflight validates and renders the dataset, then feeds a size model; its result
 * goes to dataset_json_for_file, which must be given the same dataset.
 */
#include "core/cache/preflight.h"

#include <utility>

#include "core/cache/document_rules.h"
#include "core/cache/error.h"
#include "core/cache/footer_size.h"

namespace quarvel::cache {
namespace {

constexpr std::size_t MAX_KEPT_JSON_BYTES = 65'536;

void check_dataset_for_file(const DatasetDocument& dataset) {
  checked_as_frame([&] { validate_dataset_document(dataset); });
  if (dataset.value_labels.size() > MAX_VALUE_LABEL_TABLES) {
    throw ArrowCacheError(std::string(TOO_MANY_TABLES));
  }
}

}  // namespace

ArrowMetadataPreflight preflight_arrow_metadata(const DatasetDocument& dataset,
                                                std::span<const PreflightColumn> columns) {
  check_dataset_for_file(dataset);
  std::string json = render_dataset_json(dataset);

  FooterSizePredictor footer;
  footer.add_schema_metadata(PROFILE_VERSION_KEY, PROFILE_VERSION.size());
  footer.add_schema_metadata(DATASET_KEY, json.size());
  for (const PreflightColumn& column : columns) {
    // The types are not known yet, and none takes less room than this one.
    footer.add_field({std::string(column.name), arrow::TypeId::Boolean});
    // The field itself has been counted by now; an empty document adds no key to it.
    if (column.document.is_empty()) continue;
    footer.add_field_metadata(FIELD_KEY, counted_for_column(column.name, [&] {
                                return count_field_document(column.document);
                              }));
  }
  // Called for its refusal alone. No blocks or checksums have been added, so the size is a lower
  // bound for the real footer.
  footer.predict();

  // A text of exactly 65,536 bytes is still kept; one byte more and only its length is returned.
  if (json.size() > MAX_KEPT_JSON_BYTES) return {json.size(), std::nullopt};
  return {json.size(), std::move(json)};
}

std::string dataset_json_for_file(const DatasetDocument& dataset,
                                  const ArrowMetadataPreflight& preflight) {
  if (preflight.dataset_json) return *preflight.dataset_json;
  validate_dataset_document(dataset);
  std::string json = render_dataset_json(dataset);
  // The footer was sized with the earlier length, so a text of any other length is refused.
  if (json.size() != preflight.dataset_json_length) {
    throw ArrowCacheError("dataset metadata changed after Arrow preflight");
  }
  return json;
}

}  // namespace quarvel::cache
