// The documents of a save, as far as they are known before any value is looked at.
// The folder's own header: no other folder includes it.
#pragma once

#include <span>

#include "bridge/cache/descriptors.h"
#include "core/cache/documents.h"

namespace quarvel::bridge {

cache::DatasetDocument dataset_document_of(const ArrowSpec& spec);

// The encoder completes it with how it stored the values.
cache::ArrowFieldProfile preset_field_document(const ArrowColumnDescriptor& column,
                                               std::span<const ValueLabelTableDescriptor> tables);

}  // namespace quarvel::bridge
