/*
 * Turns the metadata texts of a footer into a profile, or into the checksums manifest alone. The
 * profile version is the gate for both. After it the steps depend on one another: the selected
 * fields' documents yield the table names, those names limit what is kept of the dataset, and only
 * then can references be checked and counts completed. The manifest comes last.
 */
#include "core/cache/profile.h"

#include <algorithm>

#include "core/arrow/footer.h"
#include "core/cache/document_parsers.h"
#include "core/cache/document_rules.h"
#include "core/cache/error.h"
#include "core/cache/signature.h"

namespace quarvel::cache {
namespace {

using Fields = std::vector<arrow::Field>;

// The view points into the metadata, so the footer must outlive it.
std::optional<std::string_view> find_text(const arrow::Metadata& metadata, std::string_view key) {
  const auto entry = metadata.find(key);
  if (entry == metadata.end()) return std::nullopt;
  return entry->second;
}

void parse_selected_fields(const Fields& fields, const std::vector<bool>& selected,
                           ArrowProfile& profile) {
  profile.field_documents.resize(fields.size());
  for (std::size_t position = 0; position < fields.size(); ++position) {
    const auto json = find_text(fields[position].metadata, FIELD_KEY);
    if (!json || !selected[position]) continue;
    const ArrowFieldProfile& document =
        profile.field_documents[position].emplace(parse_field_document(fields[position], *json));
    if (!document.value_labels) continue;
    // A new name starts at 0 and the count stops at SHARED_TABLE: three fields that name one table
    // give 1, 2, 2. Stopping there also keeps the small integer from wrapping in a wide file.
    std::uint8_t& count = profile.value_label_references[*document.value_labels];
    if (count < SHARED_TABLE) ++count;
  }
}

// A null filter keeps even the tables that no field names, as a read without a projection wants.
DatasetDocument parse_dataset(const arrow::Schema& schema, const ValueLabelReferenceCounts& named,
                              bool keeps_all_tables) {
  TableNames wanted;
  for (const auto& [name, count] : named) wanted.insert(wanted.end(), name);
  return parse_dataset_document(find_text(schema.metadata, DATASET_KEY),
                                keeps_all_tables ? nullptr : &wanted);
}

// Needs the dataset parsed first. Unselected fields have no document here, so a bad reference in
// one of them cannot fail the read.
void check_table_references(const Fields& fields, const ArrowProfile& profile) {
  for (std::size_t position = 0; position < fields.size(); ++position) {
    if (const auto& document = profile.field_documents[position]) {
      check_value_label_reference(fields[position].name, *document, profile.dataset);
    }
  }
}

// A document that does not parse counts as naming no table, which keeps unselected fields from
// failing the read.
bool soundly_names_table(const arrow::Field& field, std::string_view json, std::string_view table) {
  try {
    return parse_field_document(field, json, support::UnknownMembers::Skip).value_labels == table;
  } catch (const ArrowCacheError&) {
    return false;
  }
}

// So that a table counts as shared whichever of its columns are read.
void count_unselected_references(const Fields& fields, const std::vector<bool>& selected,
                                 ValueLabelReferenceCounts& counts) {
  // The number of tables still at 1. Each has one selected field, so a single further reference
  // settles it, and at zero the loop can stop before the last field.
  auto unshared =
      std::ranges::count_if(counts, [](const auto& entry) { return entry.second < SHARED_TABLE; });
  for (std::size_t position = 0; position < fields.size() && unshared > 0; ++position) {
    const auto json = find_text(fields[position].metadata, FIELD_KEY);
    if (!json || selected[position]) continue;
    // The name alone is taken first; the full parse runs only where it could still change a count.
    // If selected field 0 and unselected field 3 both name "yesno", field 3 lifts its count from 1
    // to 2.
    const auto table = deserialize_value_label_reference(*json);
    const auto entry = table ? counts.find(*table) : counts.end();
    if (entry == counts.end() || entry->second == SHARED_TABLE) continue;
    if (!soundly_names_table(fields[position], *json, entry->first)) continue;
    entry->second = SHARED_TABLE;
    --unshared;
  }
}

std::optional<ChecksumsDocument> parse_manifest(const arrow::Footer& footer, Checksums wanted,
                                                const std::vector<bool>* columns) {
  const auto json = find_text(footer.metadata, CHECKSUMS_KEY);
  if (wanted == Checksums::Ignored || (wanted == Checksums::IfPresent && !json)) {
    return std::nullopt;
  }
  // A schema checksum is evidence that the file once had a manifest, so it must not be reported as
  // saved without checksums.
  if (!json && footer.metadata.contains(SCHEMA_CHECKSUM_KEY)) {
    throw ArrowCacheError::unverifiable(
        "the footer is damaged: it holds a schema checksum without its checksums document");
  }
  if (!json) throw ArrowCacheError::unverifiable("the file was saved without checksums");
  ChecksumsDocument manifest = reading_part(
      ProfilePart::Checksums, [&] { return parse_checksums_document(*json, columns); });
  // Decoding indexes the manifest by batch number, so the two counts have to agree before any
  // batch is read.
  if (manifest.batches.size() != footer.batch_blocks.size()) {
    throw ArrowCacheError::malformed_profile("checksums document does not cover every record batch",
                                             ProfilePart::Checksums);
  }
  return manifest;
}

// Whether any key but the version's is there: the writer puts the version beside every one.
bool holds_profile_keys(const arrow::Footer& footer) {
  const auto has_document = [](const arrow::Field& field) {
    return field.metadata.contains(FIELD_KEY);
  };
  return footer.metadata.contains(CHECKSUMS_KEY) || footer.schema.metadata.contains(DATASET_KEY) ||
         std::ranges::any_of(footer.schema.fields, has_document);
}

// Another version is refused whatever is wanted, even with checksums Ignored. A missing version
// gives nothing, except where checksums are Required and other profile keys remain.
std::optional<std::string_view> understood_version(const arrow::Footer& footer, Checksums wanted) {
  const auto version = find_text(footer.schema.metadata, PROFILE_VERSION_KEY);
  if (version && *version != PROFILE_VERSION) {
    throw ArrowCacheError::unsupported_profile_version(*version);
  }
  if (!version && wanted == Checksums::Required && holds_profile_keys(footer)) {
    throw ArrowCacheError::unverifiable(
        "the footer is damaged: it holds quarvel Arrow profile metadata without its profile "
        "version");
  }
  return version;
}

}  // namespace

std::optional<ArrowProfile> parse_arrow_profile(const arrow::Footer& footer, Checksums checksums,
                                                const std::vector<std::size_t>* projection) {
  if (!understood_version(footer, checksums)) return std::nullopt;

  const Fields& fields = footer.schema.fields;
  const std::vector<bool> selected = selected_fields(fields.size(), projection);
  ArrowProfile profile;
  parse_selected_fields(fields, selected, profile);
  profile.dataset =
      parse_dataset(footer.schema, profile.value_label_references, projection == nullptr);
  check_table_references(fields, profile);
  count_unselected_references(fields, selected, profile.value_label_references);
  profile.checksums =
      parse_manifest(footer, checksums, projection != nullptr ? &selected : nullptr);
  return profile;
}

std::optional<ChecksumsDocument> parse_unprofiled_manifest(
    const arrow::Footer& footer, const std::vector<std::size_t>* projection) {
  if (!understood_version(footer, Checksums::Required)) return std::nullopt;
  const std::vector<bool> selected = selected_fields(footer.schema.fields.size(), projection);
  return parse_manifest(footer, Checksums::Required, projection != nullptr ? &selected : nullptr);
}

void verify_schema_checksum(const arrow::Footer& footer) {
  const auto stored = find_text(footer.metadata, SCHEMA_CHECKSUM_KEY);
  if (!stored || *stored == schema_checksum(footer.schema)) return;
  // Unverified, such a footer reads on only if its documents still make sense.
  ProfilePart part = ProfilePart::Checksums;
  // The parsed profile is dropped; only whether it parses matters. If it does, the part stays
  // Checksums and the reader advises against verifying. If it does not, the part becomes Footer,
  // and the advice covers the profile as well.
  try {
    parse_arrow_profile(footer, Checksums::Ignored, nullptr);
  } catch (const ArrowCacheError&) {
    part = ProfilePart::Footer;
  }
  throw ArrowCacheError::unverifiable(
      "the footer is damaged: its names, types or documents are not those that the file was "
      "saved with",
      part);
}

// Each position must be below count, which open_arrow_file makes sure of before it parses. Order
// and repeats have no effect: count 4 with projection {2, 0, 2} sets flags 0 and 2.
std::vector<bool> selected_fields(std::size_t count, const std::vector<std::size_t>* projection) {
  std::vector<bool> selected(count, projection == nullptr);
  if (projection == nullptr) return selected;
  for (const std::size_t position : *projection) selected[position] = true;
  return selected;
}

}  // namespace quarvel::cache
