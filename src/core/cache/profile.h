// The documents of a file, as far as one read needs them.
// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/cache/documents.h"

namespace quarvel::arrow {
struct Footer;
}

namespace quarvel::cache {

// For each table that a selected field names, how many fields of the whole file do: 1, or
// SHARED_TABLE for any more.
using ValueLabelReferenceCounts = std::map<std::string, std::uint8_t, std::less<>>;
inline constexpr std::uint8_t SHARED_TABLE = 2;

struct ArrowProfile {
  // By position in the schema. Unselected fields have none.
  std::vector<std::optional<ArrowFieldProfile>> field_documents;
  // With a projection, it has only the tables that the selected fields name.
  DatasetDocument dataset;
  ValueLabelReferenceCounts value_label_references;
  // With a projection, its batches have only the checksums of the selected fields.
  std::optional<ChecksumsDocument> checksums;
};

// What a read wants of the manifest. A signature takes it IfPresent, and has its own words for a
// file without one: turning verification off would not help there. Required is for a read that
// verifies.
enum class Checksums : std::uint8_t { Ignored, IfPresent, Required };

// Nothing for a file that another program wrote, which has no profile version. Without a projection
// every field is selected; with one, the documents of the others cannot fail the read. Where the
// checksums are Required, a file that holds a manifest or documents but no profile version is
// refused: its footer is damaged, and read as another program's it would go unverified.
std::optional<ArrowProfile> parse_arrow_profile(const arrow::Footer& footer, Checksums checksums,
                                                const std::vector<std::size_t>* projection);

// The manifest of a file whose other documents a read leaves alone: buffers are verified the same
// whatever they mean. Nothing for a file that another program wrote, which has no profile; a
// cache file without a manifest, or of a profile version not understood, whose manifest could
// mean something else, cannot be verified, and neither can a footer damaged as above.
std::optional<ChecksumsDocument> parse_unprofiled_manifest(
    const arrow::Footer& footer, const std::vector<std::size_t>* projection);

// Refuses a footer whose names, types or documents differ from those whose checksum the writer left
// beside the manifest, which the buffers' checksums cannot show. A footer without one, as older
// writers and other programs leave, passes.
void verify_schema_checksum(const arrow::Footer& footer);

// A flag for each of `count` fields: whether the projection names it. All are set without one.
std::vector<bool> selected_fields(std::size_t count, const std::vector<std::size_t>* projection);

}  // namespace quarvel::cache
