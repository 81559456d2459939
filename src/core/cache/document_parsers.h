// From JSON texts, which are valid UTF-8, to valid documents. Every failure is a malformed profile.
// The folder's own header: no other folder includes it.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/arrow/type.h"
#include "core/cache/documents.h"
#include "core/support/json_records.h"

namespace quarvel::cache {

using TableNames = std::set<std::string, std::less<>>;

// No text gives the empty document. With `wanted_tables`, other tables are checked and dropped.
DatasetDocument parse_dataset_document(std::optional<std::string_view> json,
                                       const TableNames* wanted_tables = nullptr);

using quarvel::support::UnknownMembers;

ArrowFieldProfile parse_field_document(
    const arrow::Field& field, std::string_view json,
    support::UnknownMembers unknown = support::UnknownMembers::Refuse);

// The table that a field document names, found without reading its other members. Gives nothing
// when it names none, and also when it is malformed or of another version.
std::optional<std::string> deserialize_value_label_reference(std::string_view json);

// Checks the version and the algorithm, but does not look into the checksum texts. With
// `wanted_columns`, a flag for each position, the batches' lists of other columns are checked and
// left empty.
ChecksumsDocument parse_checksums_document(std::string_view json,
                                           const std::vector<bool>* wanted_columns = nullptr);

}  // namespace quarvel::cache
