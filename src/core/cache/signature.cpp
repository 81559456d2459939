/*
 * Builds labelled text and feeds it piece by piece to a 64-bit hash, for a frame's data signature
 * and for a schema's checksum. compute_datasig checks the assembly, divides it with a SavePlan,
 * takes the checksums of the arrays on several threads and hands them to datasig_of. The data thus
 * enters the signature through its checksums, while names, types and documents enter as text. Both
 * digests go through the same write_column, so a change to its lines changes both.
 */
#include "core/cache/signature.h"

#include <fmt/core.h>
#include <xxhash.h>

#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/cache/checksums.h"
#include "core/cache/document_rules.h"
#include "core/cache/document_writers.h"
#include "core/cache/error.h"
#include "core/cache/save_plan.h"
#include "core/support/function_ref.h"
#include "core/support/workers.h"

namespace quarvel::cache {
namespace {

// Both numbers are hashed in the first line of their text, so raising one changes the result for
// data or schemas that are otherwise the same.
constexpr int SIGNATURE_VERSION = 2;
constexpr int SCHEMA_TEXT_VERSION = 1;

class TextHash {
 public:
  TextHash() {
    if (!state_) throw std::bad_alloc();
    XXH64_reset(state_.get(), 0);
  }

  // How the text is cut into calls does not matter: the digest is that of the pieces joined. It
  // can be const because only the state behind the pointer changes.
  void operator()(std::string_view text) const {
    XXH64_update(state_.get(), text.data(), text.size());
  }
  std::uint64_t digest() const { return XXH64_digest(state_.get()); }

 private:
  std::unique_ptr<XXH64_state_t, decltype(&XXH64_freeState)> state_{XXH64_createState(),
                                                                    XXH64_freeState};
};

// A column's lines, whose field document `document` writes: the document itself for a data frame,
// the text that the file holds for a schema, which are the same for a file that was saved.
void write_column(std::string_view name, const arrow::DataType& type,
                  support::FunctionRef<void(support::TextSink)> document, support::TextSink sink) {
  // Written as a JSON string, a name that contains a line break cannot pass for the lines that
  // follow it.
  sink("\nname:");
  support::write_json_string(name, sink);
  sink("\ntype:");
  sink(arrow::data_type_text(type));
  sink("\nfield:");
  document(sink);
}

void write_column(const SignedColumn& column, support::TextSink sink) {
  write_column(
      column.name, column.type,
      [&](support::TextSink text) {
        // A column without a document leaves the text after "field:" empty, but the label is still
        // hashed.
        if (column.document) serialize_field_document(*column.document, text);
      },
      sink);
}

// The view points into `metadata` and is valid only as long as the entry is.
std::string_view metadata_text(const arrow::Metadata& metadata, std::string_view key) {
  const auto entry = metadata.find(key);
  return entry == metadata.end() ? std::string_view() : std::string_view(entry->second);
}

ChecksumsDocument compute_checksums(const SavePlan& plan, std::size_t threads,
                                    const support::InterruptPoll& poll) {
  std::vector<ChecksumList> lists(plan.array_count());
  // Each task writes only its own slot of a vector that is already at full size, so no lock is
  // needed and the order in which threads finish has no effect.
  support::run_tasks(
      lists.size(), plan.checksum_worker_count(threads),
      [&](support::Task task) { lists[task.index] = checksums_of(plan.array(task.index)); }, poll);
  return plan.assemble_checksums_document(std::move(lists));
}

}  // namespace

std::string datasig_of(std::uint64_t rows, std::span<const SignedColumn> columns,
                       const DatasetDocument& dataset, const ChecksumsDocument& checksums) {
  const TextHash hash;
  hash(fmt::format("quarvel-datasig:{}\nrows:{}\ncolumns:{}\ndataset:", SIGNATURE_VERSION, rows,
                   columns.size()));
  serialize_dataset_content(dataset, hash);
  for (const SignedColumn& column : columns) write_column(column, hash);
  hash("\nchecksums:");
  serialize_checksums_document(checksums, hash);
  // Rows and columns are hashed above and also stand in clear: 150,000 rows of 4 columns give
  // "150000:4:" and then the digest.
  return fmt::format("{}:{}:{}", rows, columns.size(), checksum_text(hash.digest()));
}

std::string schema_checksum(const arrow::Schema& schema) {
  const TextHash hash;
  hash(fmt::format("quarvel-schema:{}\ncolumns:{}\ndataset:", SCHEMA_TEXT_VERSION,
                   schema.fields.size()));
  hash(metadata_text(schema.metadata, DATASET_KEY));
  for (const arrow::Field& field : schema.fields) {
    write_column(
        field.name, field.type,
        [&](support::TextSink text) { text(metadata_text(field.metadata, FIELD_KEY)); }, hash);
    // Which a read of the raw storage arrays takes from the schema alone.
    if (field.type.is_dictionary()) hash(field.is_ordered ? "\nordered:true" : "\nordered:false");
  }
  return checksum_text(hash.digest());
}

std::string compute_datasig(const ArrowSaveAssembly& assembly, std::size_t threads,
                            const support::InterruptPoll& poll) {
  std::vector<SignedColumn> columns;
  checked_as_frame([&] {
    validate_dataset_document(assembly.dataset);
    for (const ArrowSaveColumn& column : assembly.columns) {
      // Called for its checks alone; the field that it returns is dropped.
      checked_field(assembly, column);
      // Holds references into the assembly, not copies, so the loop variable must stay a reference
      // and the assembly must outlive `columns`.
      columns.push_back({column.name, column.source.type(), column.field_document});
    }
  });
  const SavePlan plan(assembly.columns);
  return datasig_of(plan.rows(), columns, assembly.dataset, compute_checksums(plan, threads, poll));
}

}  // namespace quarvel::cache
