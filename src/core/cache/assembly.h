// A data frame as the writer and the signature take it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/cache/documents.h"
#include "core/cache/preflight.h"
#include "core/cache/write_source.h"

namespace quarvel::cache {

struct ArrowSaveColumn {
  std::string name;
  ArrowWriteSource source;
  std::optional<ArrowFieldProfile> field_document = std::nullopt;
};

struct ArrowSaveAssembly {
  DatasetDocument dataset;
  std::vector<ArrowSaveColumn> columns;
  // Of this very dataset document. Without one, the writer makes the same checks itself.
  std::optional<ArrowMetadataPreflight> preflight = std::nullopt;
};

}  // namespace quarvel::cache
