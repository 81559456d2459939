#include "core/cache/open_file.h"

#include <numeric>
#include <utility>

#include "core/cache/checksums.h"
#include "core/cache/error.h"
#include "core/cache/file_signature.h"

namespace quarvel::cache {
namespace {

std::vector<std::size_t> resolve_projection(const arrow::Schema& schema,
                                            const ArrowReadOptions& options) {
  if (!options.projection) {
    std::vector<std::size_t> all(schema.fields.size());
    std::iota(all.begin(), all.end(), 0);
    return all;
  }
  for (const std::size_t position : *options.projection) {
    if (position < schema.fields.size()) continue;
    throw ArrowCacheError::invalid_file("projected column index is out of range");
  }
  return *options.projection;
}

std::vector<arrow::FieldLayout> layouts_of(const arrow::Schema& schema,
                                           std::span<const std::size_t> projection) {
  const std::vector<arrow::FieldLayout> all = arrow::field_layouts(schema);
  std::vector<arrow::FieldLayout> selected;
  selected.reserve(projection.size());
  for (const std::size_t position : projection) selected.push_back(all[position]);
  return selected;
}

Checksums wanted_checksums(const ArrowReadOptions& options) {
  if (options.verify) return Checksums::Required;
  return options.datasig ? Checksums::IfPresent : Checksums::Ignored;
}

const std::vector<std::size_t>* projection_of(const ArrowReadOptions& options) {
  return options.projection ? &*options.projection : nullptr;
}

std::optional<ArrowProfile> interpret_profile(const arrow::Footer& footer,
                                              const ArrowReadOptions& options) {
  if (!options.profile) return std::nullopt;
  // The signature is the whole file's, so it needs every document.
  return parse_arrow_profile(footer, wanted_checksums(options),
                             options.datasig ? nullptr : projection_of(options));
}

// The manifest of a read that verifies but leaves the other documents alone. It is read before a
// signature is derived, so that a file which cannot be verified says so whatever else is asked.
std::optional<ChecksumsDocument> unprofiled_manifest(const OpenArrowFile& open,
                                                     const ArrowReadOptions& options) {
  if (!options.verify || open.profile) return std::nullopt;
  return parse_unprofiled_manifest(open.footer, projection_of(options));
}

std::string derive_datasig(const support::File& file, const OpenArrowFile& open) {
  if (open.profile) return datasig_from_footer(file, open.footer, *open.profile);
  if (const auto profile = parse_arrow_profile(open.footer, Checksums::IfPresent, nullptr)) {
    return datasig_from_footer(file, open.footer, *profile);
  }
  throw ArrowCacheError::unsignable("the file carries no quarvel Arrow profile, nor checksums");
}

// Only a read that verifies keeps a manifest, which the profile gives up either way.
std::optional<ChecksumsDocument> checksums_to_verify(OpenArrowFile& open,
                                                     std::optional<ChecksumsDocument> unprofiled,
                                                     const ArrowReadOptions& options) {
  std::optional<ChecksumsDocument> profiled;
  if (open.profile) profiled = std::exchange(open.profile->checksums, std::nullopt);
  if (!options.verify) return std::nullopt;
  return open.profile ? std::move(profiled) : std::move(unprofiled);
}

const ChecksumsDocument* manifest_of(const OpenArrowFile& open) {
  return open.checksums ? &*open.checksums : nullptr;
}

// A footer that has lost a field, a batch or a dictionary would otherwise read without them,
// unverified. A signature has proven the coverage of the same manifest already.
void check_manifest_covers_file(const support::File& file, const OpenArrowFile& open,
                                const ArrowReadOptions& options) {
  const ChecksumsDocument* manifest = manifest_of(open);
  if (manifest != nullptr && !open.datasig) {
    check_checksum_coverage(file, open.footer, *manifest, projection_of(options));
  }
}

// The coverage of the manifest is proven, so every list that is looked up is there.
void verify_dictionaries(const OpenArrowFile& open, const ChecksumsDocument& manifest) {
  for (const arrow::FieldLayout& column : open.columns) {
    if (const auto dictionary = open.dictionary_of(column)) {
      verify_array_checksums(*dictionary, *dictionary_checksums(manifest, column.field_index),
                             open.field_of(column).name, 0);
    }
  }
}

}  // namespace

std::shared_ptr<const arrow::Array> OpenArrowFile::dictionary_of(
    const arrow::FieldLayout& column) const {
  const arrow::Field& field = field_of(column);
  return field.type.is_dictionary() ? dictionaries.at(field.dictionary_id) : nullptr;
}

arrow::Array OpenArrowFile::decode_batch_column(arrow::BodyReader& reader, const BatchPlan& plan,
                                                const arrow::FieldLayout& column) const {
  const arrow::Field& field = field_of(column);
  arrow::Array array = reader.read_array(plan.batch, field, column, dictionary_of(column),
                                         {.column = field.name, .first_row = plan.first_row});
  arrow::check_field_length(array.length, plan.batch.header);
  if (const ChecksumsDocument* manifest = manifest_of(*this)) {
    verify_array_checksums(array, manifest->batches[plan.batch_index].columns[column.field_index],
                           field.name, plan.batch_index);
  }
  if (plan.window_rows == array.length) return array;
  return arrow::slice(array, plan.window_offset, plan.window_rows);
}

OpenArrowFile open_arrow_file(const support::File& file, const ArrowReadOptions& options,
                              const support::InterruptPoll& poll) {
  OpenArrowFile open;
  open.footer = arrow::read_arrow_footer(file);
  // Before the documents are interpreted, which a damaged footer may make fail in other words.
  if (options.verify) verify_schema_checksum(open.footer);
  const std::vector<std::size_t> projection = resolve_projection(open.footer.schema, options);
  open.columns = layouts_of(open.footer.schema, projection);
  open.profile = interpret_profile(open.footer, options);
  std::optional<ChecksumsDocument> unprofiled = unprofiled_manifest(open, options);
  if (options.datasig) open.datasig = derive_datasig(file, open);
  open.checksums = checksums_to_verify(open, std::move(unprofiled), options);
  check_manifest_covers_file(file, open, options);
  open.window = plan_window(file, open.footer.batch_blocks, options, poll);
  open.dictionaries = arrow::read_dictionaries(file, open.footer, projection);
  if (const ChecksumsDocument* manifest = manifest_of(open)) verify_dictionaries(open, *manifest);
  return open;
}

}  // namespace quarvel::cache
