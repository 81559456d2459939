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

std::optional<ArrowProfile> interpret_profile(const arrow::Footer& footer,
                                              const ArrowReadOptions& options) {
  if (!options.profile) return std::nullopt;
  // The signature is the whole file's, so it needs every document.
  const bool is_projected = options.projection && !options.datasig;
  return parse_arrow_profile(footer, wanted_checksums(options),
                             is_projected ? &*options.projection : nullptr);
}

std::string derive_datasig(const support::File& file, const OpenArrowFile& open) {
  if (open.profile) return datasig_from_footer(file, open.footer, *open.profile);
  if (const auto profile = parse_arrow_profile(open.footer, Checksums::IfPresent, nullptr)) {
    return datasig_from_footer(file, open.footer, *profile);
  }
  throw ArrowCacheError::invalid_file(
      "the file carries no quarvel Arrow profile, so it stores no checksums to derive a signature "
      "from");
}

// A read that verifies checks the manifest whether or not it interprets the other documents. The
// profile gives its copy up either way, so that only a verifying read keeps one.
std::optional<ChecksumsDocument> checksums_to_verify(OpenArrowFile& open,
                                                     const ArrowReadOptions& options) {
  std::optional<ChecksumsDocument> profiled;
  if (open.profile) profiled = std::exchange(open.profile->checksums, std::nullopt);
  if (!options.verify) return std::nullopt;
  if (open.profile) return profiled;
  return parse_unprofiled_manifest(open.footer,
                                   options.projection ? &*options.projection : nullptr);
}

const ChecksumsDocument* manifest_of(const OpenArrowFile& open) {
  return open.checksums ? &*open.checksums : nullptr;
}

void verify_dictionaries(const OpenArrowFile& open, const ChecksumsDocument& manifest) {
  for (const arrow::FieldLayout& column : open.columns) {
    const auto dictionary = open.dictionary_of(column);
    if (!dictionary) continue;
    const ChecksumList* stored = dictionary_checksums(manifest, column.field_index);
    if (stored == nullptr) {
      throw ArrowCacheError::malformed_profile("checksums document is missing a dictionary entry",
                                               ProfilePart::Checksums);
    }
    verify_array_checksums(*dictionary, *stored, open.field_of(column).name, 0);
  }
}

const ChecksumList& column_checksums(const BatchChecksums& batch, std::size_t position) {
  if (position < batch.columns.size()) return batch.columns[position];
  throw ArrowCacheError::malformed_profile("checksums document is missing a column entry",
                                           ProfilePart::Checksums);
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
  arrow::Array array = reader.read_array(plan.batch, field, column, dictionary_of(column));
  arrow::check_field_length(array.length, plan.batch.header);
  if (const ChecksumsDocument* manifest = manifest_of(*this)) {
    verify_array_checksums(
        array, column_checksums(manifest->batches[plan.batch_index], column.field_index),
        field.name, plan.batch_index);
  }
  if (plan.window_rows == array.length) return array;
  return arrow::slice(array, plan.window_offset, plan.window_rows);
}

OpenArrowFile open_arrow_file(const support::File& file, const ArrowReadOptions& options,
                              const support::InterruptPoll& poll) {
  OpenArrowFile open;
  open.footer = arrow::read_arrow_footer(file);
  const std::vector<std::size_t> projection = resolve_projection(open.footer.schema, options);
  open.columns = layouts_of(open.footer.schema, projection);
  open.profile = interpret_profile(open.footer, options);
  if (options.datasig) open.datasig = derive_datasig(file, open);
  open.checksums = checksums_to_verify(open, options);
  open.window = plan_window(file, open.footer.batch_blocks, options, poll);
  open.dictionaries = arrow::read_dictionaries(file, open.footer, projection);
  if (const ChecksumsDocument* manifest = manifest_of(open)) verify_dictionaries(open, *manifest);
  return open;
}

}  // namespace quarvel::cache
