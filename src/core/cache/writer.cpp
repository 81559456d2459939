/*
 * Turns an assembly into a file in two stages: first the schema is built, with its checks, and the
 * footer's size predicted, then write_file creates the replacement and fills it. The body goes out
 * before the footer metadata, because the checksums that the footer holds come out of writing the
 * body. Nothing takes the place of the old file until commit, the last step.
 */
#include "core/cache/writer.h"

#include <utility>

#include "core/cache/body_writer.h"
#include "core/cache/footer_size.h"
#include "core/cache/signature.h"

namespace quarvel::cache {
namespace {

arrow::Schema checked_schema(const ArrowSaveAssembly& assembly,
                             const ArrowMetadataPreflight& preflight) {
  arrow::Schema schema;
  MetadataSizeCounter json_size;
  const auto add_json = [&](arrow::Metadata& metadata, std::string_view key, std::string json) {
    // Counted before the move, which leaves `json` without its text.
    json_size.add(json.size());
    metadata.emplace(key, std::move(json));
  };

  std::int64_t dictionary_count = 0;
  for (const ArrowSaveColumn& column : assembly.columns) {
    // The reference is good for this pass only, as the next emplace_back may move the fields.
    arrow::Field& field = schema.fields.emplace_back(checked_field(assembly, column));
    // Ids count dictionary columns, not positions: dictionaries in columns 1 and 3 get 0 and 1,
    // the order in which SavePlan numbers them.
    if (field.type.is_dictionary()) field.dictionary_id = dictionary_count++;
    if (!column.field_document) continue;
    add_json(field.metadata, FIELD_KEY, counted_for_column(column.name, [&] {
               return render_field_json(*column.field_document);
             }));
  }
  add_json(schema.metadata, DATASET_KEY, dataset_json_for_file(assembly.dataset, preflight));
  schema.metadata.emplace(PROFILE_VERSION_KEY, PROFILE_VERSION);
  return schema;
}

// The errno of the folder's sync once the file is in place, or 0.
int write_file(const std::string& path, arrow::Schema schema, const SavePlan& plan,
               const ArrowWriteOptions& options, const support::InterruptPoll& poll) {
  support::FileReplacement output(path);
  // Has to be taken before the schema is moved into the writer.
  std::string schema_sum = schema_checksum(schema);
  arrow::FileWriter writer(output.file(), std::move(schema), options.compression);
  arrow::Metadata footer_metadata;
  // Without a manifest the footer gets neither key, so the schema's checksum is there only along
  // with those of the data.
  if (const auto manifest = write_body(writer, plan, options, poll)) {
    footer_metadata.emplace(CHECKSUMS_KEY, render_checksums_document(*manifest));
    footer_metadata.emplace(SCHEMA_CHECKSUM_KEY, std::move(schema_sum));
  }
  writer.finish(std::move(footer_metadata));
  return output.commit();
}

// The failures of the layers below, in the cache's words.
template <class Write>
auto with_write_errors(std::string_view path, Write write) {
  try {
    return write();
  } catch (const support::IoError& refusal) {
    throw ArrowCacheError::io(path, refusal.message());
  } catch (const support::NotRegularFile&) {
    throw ArrowCacheError::not_regular_file();
  } catch (const arrow::Error& fault) {
    throw ArrowCacheError(std::string(fault.message()));
  }
}

}  // namespace

void check_output_path(const std::string& path) {
  with_write_errors(path, [&] { support::check_replaceable(path); });
}

int write_arrow_file(const std::string& path, const ArrowSaveAssembly& assembly,
                     const ArrowWriteOptions& options, const support::InterruptPoll& poll) {
  arrow::Schema schema = checked_as_frame([&] {
    return checked_schema(assembly, assembly.preflight
                                        ? *assembly.preflight
                                        : preflight_arrow_metadata(assembly.dataset, {}));
  });
  // Built after checked_schema, which has compared the row counts and made sure of the
  // dictionaries that the plan relies on.
  const SavePlan plan(assembly.columns);
  // Stands ahead of write_file, so that a refusal here comes before any file is created.
  predict_footer_size(schema, plan, options.checksums);
  return with_write_errors(
      path, [&] { return write_file(path, std::move(schema), plan, options, poll); });
}

}  // namespace quarvel::cache
