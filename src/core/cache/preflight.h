// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/cache/documents.h"

namespace quarvel::cache {

struct ArrowMetadataPreflight {
  std::size_t dataset_json_length;
  // A long text is not kept while the columns are encoded: the writer renders it again.
  std::optional<std::string> dataset_json;
};

struct PreflightColumn {
  std::string_view name;
  const ArrowFieldProfile& document;  // the empty one stands for none
};

// Refuses, before any column is encoded, a save whose documents alone no reader would accept.
ArrowMetadataPreflight preflight_arrow_metadata(const DatasetDocument& dataset,
                                                std::span<const PreflightColumn> columns);

// The text for the file: the one that the preflight kept, or else a fresh one.
std::string dataset_json_for_file(const DatasetDocument& dataset,
                                  const ArrowMetadataPreflight& preflight);

}  // namespace quarvel::cache
