/*
 * Holds the checksum manifest against the footer and the message headers, and derives the data
 * signature once they agree. The record batches go first, which also gives the row count, and the
 * dictionaries second. Damage in the Arrow structures is thrown as arrow::Error, whereas a
 * manifest that falls short, or batches cut in another way, give a MalformedProfile that leaves
 * here filed under Coverage. The signature is taken only after that check has passed for all
 * columns.
 */
#include "core/cache/file_signature.h"

#include <fmt/core.h>

#include <algorithm>
#include <map>
#include <vector>

#include "core/arrow/dictionaries.h"
#include "core/arrow/message.h"
#include "core/cache/checksums.h"
#include "core/cache/error.h"
#include "core/cache/signature.h"

namespace quarvel::cache {
namespace {

// `message` names the message whose header it is, as in "record batch 3".
arrow::Error damaged_header(std::string_view message, std::string_view fault) {
  return arrow::Error(fmt::format("the header of {} is damaged: {}", message, fault));
}

// Filed under Documents at first, by default; reading_part() in check_checksum_coverage() files it
// anew under Coverage, which turns the advice into `verify = FALSE`.
ArrowCacheError not_covered(std::string_view what) {
  return ArrowCacheError::malformed_profile(
      fmt::format("checksums document does not cover every {}", what));
}

// Keeps references to the file, the footer and the manifest, which have to outlive it. Its members
// are initialised in the order of their declaration, and `has_texts_` needs `fields_` before it.
class CoverageCheck {
 public:
  CoverageCheck(const support::File& file, const arrow::Footer& footer,
                const ChecksumsDocument& manifest, const std::vector<std::size_t>* projection)
      : file_(file),
        footer_(footer),
        fields_(footer.schema.fields),
        manifest_(manifest),
        layouts_(arrow::field_layouts(footer.schema)),
        has_texts_(selected_fields(fields_.size(), projection)) {
    // Positions are collected and not dictionary ids, since the manifest keys its dictionaries by
    // position and several columns may share one id.
    for (std::size_t position = 0; position < fields_.size(); ++position) {
      if (fields_[position].type.is_dictionary()) dictionary_columns_.push_back(position);
    }
  }

  // Gives the file's rows.
  std::uint64_t check_batches() const {
    std::uint64_t rows = 0;
    for (std::size_t batch = 0; batch < footer_.batch_blocks.size(); ++batch) {
      // The index into the manifest's batches relies on the caller's promise of equal batch
      // counts. This test in turn keeps the index into `columns` in check_column() within range.
      if (manifest_.batches[batch].columns.size() != fields_.size()) {
        throw not_covered(fmt::format("column of record batch {}", batch));
      }
      const auto header = arrow::read_batch_header(file_, footer_.batch_blocks[batch]);
      // Only a header whose fields agree with it has a length that the manifest may be blamed for.
      for (const arrow::FieldLayout& layout : layouts_) check_node(batch, header, layout);
      check_geometry(batch, header.length);
      // A second pass, so that a batch of the wrong length is reported as such before any list of
      // texts is compared.
      for (const arrow::FieldLayout& layout : layouts_) check_column(batch, header, layout);
      rows += header.length;
    }
    return rows;
  }

  // The order matters: the entries are proved present before the loop dereferences what
  // dictionary_checksums() gives, and an id is looked up with at() only once it is known to have
  // been scanned.
  void check_dictionaries() const {
    const ValueTypes value_types = dictionary_value_types();
    check_dictionary_entries();
    const std::map<std::int64_t, bool> has_nulls = scan_dictionary_nulls(value_types);
    for (const std::size_t position : dictionary_columns_) {
      const arrow::Field& field = fields_[position];
      if (!has_nulls.contains(field.dictionary_id)) throw arrow::no_dictionary_error();
      if (!is_checksum_list(*dictionary_checksums(manifest_, position),
                            checksum_count(field.type.value, has_nulls.at(field.dictionary_id)))) {
        throw not_covered(fmt::format("buffer of dictionary column `{}`", field.name));
      }
    }
  }

 private:
  using ValueTypes = std::map<std::int64_t, arrow::TypeId>;

  // Every batch but the last has to be full. With R for RECORD_BATCH_ROWS, batches of R, R and 5
  // rows pass, while R, 5, R fails at batch 1 and R, 0 fails at its empty end. A sole batch of 0
  // rows passes only where the schema has a dictionary column.
  void check_geometry(std::size_t batch, std::uint64_t rows) const {
    const bool is_last = batch + 1 == footer_.batch_blocks.size();
    const bool may_be_empty = batch == 0 && !dictionary_columns_.empty();
    if (rows == RECORD_BATCH_ROWS) return;
    if (is_last && rows < RECORD_BATCH_ROWS && (rows > 0 || may_be_empty)) return;
    throw ArrowCacheError::malformed_profile(fmt::format(
        "record batch {} has {} rows instead of the canonical record-batch geometry", batch, rows));
  }

  // Runs for all columns, selected or not, and proves that the node exists, on which
  // check_column() relies when it indexes the nodes without a test.
  void check_node(std::size_t batch, const arrow::RecordBatchHeader& header,
                  const arrow::FieldLayout& layout) const {
    if (layout.field_index >= header.nodes.size()) {
      throw arrow::Error("record batch is missing a field node");
    }
    const arrow::FieldNode& node = header.nodes[layout.field_index];
    if (node.length == header.length) return;
    throw damaged_header(fmt::format("record batch {}", batch),
                         fmt::format("column `{}` has {} rows, and the batch {}",
                                     fields_[layout.field_index].name, node.length, header.length));
  }

  // After check_node().
  void check_column(std::size_t batch, const arrow::RecordBatchHeader& header,
                    const arrow::FieldLayout& layout) const {
    const arrow::Field& field = fields_[layout.field_index];
    const arrow::FieldNode& node = header.nodes[layout.field_index];
    const std::string batch_name = fmt::format("record batch {}", batch);
    check_null_count(node, batch_name, fmt::format("column `{}` has", field.name));
    if (node.null_count > 0 && !field.nullable) {
      throw arrow::Error(fmt::format("non-nullable field `{}` contains nulls in record batch {}",
                                     field.name, batch));
    }
    // Has to come before the validity buffer is indexed below, and before the return for columns
    // that are not selected, so that those are held to it too.
    if (!layout.has_buffers_in(header)) throw arrow::Error("record batch is missing field buffers");
    if (!has_texts_[layout.field_index]) return;
    check_validity(node, header.buffers[layout.first_buffer], batch_name,
                   fmt::format("column `{}`", field.name));
    // The null count decides which number of texts is expected, hence the checks of that count
    // above.
    if (!is_checksum_list(manifest_.batches[batch].columns[layout.field_index],
                          checksum_count(field.type, node.null_count > 0))) {
      throw not_covered(fmt::format("buffer of column `{}`, {}", field.name, batch_name));
    }
  }

  // `subject` is what has the nulls, as in "column `x` has".
  static void check_null_count(const arrow::FieldNode& node, std::string_view message,
                               std::string_view subject) {
    // Equality is allowed: 5 nulls in 5 rows is a column wholly missing, 6 in 5 is damage.
    if (node.null_count <= node.length) return;
    throw damaged_header(message, fmt::format("{} a null count of {} in {} rows", subject,
                                              node.null_count, node.length));
  }

  // A header that gives an array nulls but no bitmap of them is damaged, whatever the manifest
  // says, and a read of it unverified would fail as well.
  static void check_validity(const arrow::FieldNode& node, const arrow::BufferEntry& validity,
                             std::string_view message, std::string_view array) {
    // Arrow lets an array without nulls leave out its bitmap, so an empty buffer is a fault only
    // beside a null count above 0.
    if (node.null_count == 0 || validity.length > 0) return;
    throw damaged_header(message, fmt::format("{} has nulls but no validity bitmap", array));
  }

  ValueTypes dictionary_value_types() const {
    ValueTypes types;
    for (const std::size_t position : dictionary_columns_) {
      const arrow::Field& field = fields_[position];
      // emplace() leaves an id that is already there as it is, so `second` is the type of the
      // first column that used it. If id 7 came first with Int32 and then with Float64, the
      // comparison finds Int32 and throws.
      if (types.emplace(field.dictionary_id, field.type.value).first->second != field.type.value) {
        throw arrow::Error("one dictionary id has conflicting value types");
      }
    }
    return types;
  }

  void check_dictionary_entries() const {
    const auto has_entry = [&](std::size_t position) {
      return dictionary_checksums(manifest_, position) != nullptr;
    };
    // Equal counts and an entry for each position together rule out surplus entries: with
    // dictionary columns 1 and 4, the keys have to be "1" and "4" and nothing else.
    if (manifest_.dictionaries.size() != dictionary_columns_.size() ||
        !std::ranges::all_of(dictionary_columns_, has_entry)) {
      throw not_covered("dictionary column");
    }
  }

  // Follows the dictionary blocks in footer order and gives, for each id, whether its final values
  // contain nulls. Ids without a block stay absent from the result, which check_dictionaries()
  // reports.
  std::map<std::int64_t, bool> scan_dictionary_nulls(const ValueTypes& used) const {
    std::map<std::int64_t, bool> has_nulls;
    for (const arrow::IpcBlock& block : footer_.dictionary_blocks) {
      const auto header = arrow::read_dictionary_header(
          file_, block, [&](std::int64_t id) { return used.contains(id); });
      if (!header) continue;
      if (header->data.nodes.empty()) {
        throw arrow::Error("dictionary batch is missing a field node");
      }
      // A delta extends values that came before it, so its id has to have been met already.
      if (header->is_delta && !has_nulls.contains(header->id)) throw arrow::orphan_delta_error();
      const arrow::FieldNode& node = header->data.nodes.front();
      const std::string message = fmt::format("dictionary {}", header->id);
      check_null_count(node, message, "its values have");
      if (header->data.buffers.empty()) throw arrow::Error("dictionary batch is missing buffers");
      check_validity(node, header->data.buffers.front(), message, "it");
      bool& nulls = has_nulls[header->id];
      // A delta keeps earlier nulls, a replacement forgets them. Nulls followed by a delta without
      // any give true; nulls followed by a full batch without any give false. An id met for the
      // first time starts as false.
      nulls = (header->is_delta && nulls) || node.null_count > 0;
    }
    return has_nulls;
  }

  const support::File& file_;
  const arrow::Footer& footer_;
  const std::vector<arrow::Field>& fields_;
  const ChecksumsDocument& manifest_;
  std::vector<arrow::FieldLayout> layouts_;
  std::vector<bool> has_texts_;
  std::vector<std::size_t> dictionary_columns_;
};

}  // namespace

std::uint64_t check_checksum_coverage(const support::File& file, const arrow::Footer& footer,
                                      const ChecksumsDocument& manifest,
                                      const std::vector<std::size_t>* projection) {
  // Only MalformedProfile faults are filed anew; an arrow::Error passes through as it is.
  return reading_part(ProfilePart::Coverage, [&] {
    const CoverageCheck coverage(file, footer, manifest, projection);
    const std::uint64_t rows = coverage.check_batches();
    coverage.check_dictionaries();
    return rows;
  });
}

std::string datasig_from_footer(const support::File& file, const arrow::Footer& footer,
                                const ArrowProfile& profile) {
  if (!profile.checksums) {
    throw ArrowCacheError::unsignable("the file was saved without checksums");
  }
  // No projection: the signature takes in all columns, so the texts of each one have to be looked
  // into.
  const std::uint64_t rows = check_checksum_coverage(file, footer, *profile.checksums, nullptr);

  std::vector<SignedColumn> columns;
  for (const arrow::Field& field : footer.schema.fields) {
    // The size before the push is the position of the current field: at the third field it is 2,
    // which picks `field_documents[2]`. The documents therefore have to stand in schema order.
    columns.push_back({field.name, field.type, profile.field_documents[columns.size()]});
  }
  return datasig_of(rows, columns, profile.dataset, *profile.checksums);
}

}  // namespace quarvel::cache
