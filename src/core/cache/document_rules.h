// The rules that documents obey on their way into a file and on their way out, so that whatever is
// written can be read. A broken rule is a malformed profile, unless it says otherwise.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/arrow/type.h"
#include "core/cache/documents.h"

namespace quarvel::cache {

void validate_dataset_document(const DatasetDocument& document);
void validate_field_document(const arrow::Field& field, const ArrowFieldProfile& profile);
void validate_checksums_document(const ChecksumsDocument& document);

// The table that `profile` names, if any, must be one of the dataset's.
void check_value_label_reference(std::string_view field_name, const ArrowFieldProfile& profile,
                                 const DatasetDocument& dataset);

// A table of that name must not be there yet: that is a plain message.
void insert_value_label_table(DatasetDocument& document, std::string name,
                              ValueLabelEntries entries);

// The reader's words for more than MAX_VALUE_LABEL_TABLES tables.
inline constexpr std::string_view TOO_MANY_TABLES =
    "value-label registry may contain at most 120,000 tables";

// The rules that the parsers also apply as they go, to say where a document breaks them.

std::string duplicate_table_message(std::string_view table);

std::optional<std::string> value_label_entry_fault(std::string_view table, std::size_t index,
                                                   const ArrowValueLabelEntry& entry);

// Takes the characteristics of one list in turn.
class CharacteristicRule {
 public:
  static constexpr std::string_view BROKEN =
      "characteristics contain an invalid, duplicate, or reserved name";

  bool admits(const stata::DtaCharacteristic& characteristic);

 private:
  std::set<std::string> names_;
};

}  // namespace quarvel::cache
