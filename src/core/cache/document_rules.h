// The rules that documents obey on their way into a file and on their way out, so that whatever is
// written can be read. A broken rule is a malformed profile, unless it says otherwise.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/cache/documents.h"

namespace quarvel::arrow {
struct Field;
}

namespace quarvel::cache {

void validate_dataset_document(const DatasetDocument& document);
void validate_field_document(const arrow::Field& field, const ArrowFieldProfile& profile);

// The table that `profile` names, if any, must be one of the dataset's.
void check_value_label_reference(std::string_view field_name, const ArrowFieldProfile& profile,
                                 const DatasetDocument& dataset);

// A table of that name must not be there yet: that is a plain message.
void insert_value_label_table(DatasetDocument& document, std::string name,
                              ValueLabelEntries entries);

// The reader's words for more than MAX_VALUE_LABEL_TABLES tables.
inline constexpr std::string_view TOO_MANY_TABLES =
    "value-label registry may contain at most 120,000 tables";

}  // namespace quarvel::cache
