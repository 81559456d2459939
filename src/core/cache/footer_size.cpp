/*
 * Predicts the size of an encoded footer from a schema and a save plan, before there are any
 * checksums to write. The predictor encodes a model footer whose names and values are cut to fewer
 * than 8 blanks, and adds what was cut to the result. The manifest is not built either: its JSON
 * is counted from the numbers of batches, columns and texts. A field has to be added before its
 * metadata, which goes to the last field of the model.
 */
#include "core/cache/footer_size.h"

#include "core/cache/checksums.h"

namespace quarvel::cache {
namespace {

// Both limits are one, so a footer held to the writer's limit is held to the same number as in the
// Arrow code.
static_assert(MAX_METADATA_BYTES == arrow::MAX_METADATA_LENGTH);

// What a JSON list or object adds to the sizes of its items: brackets and commas.
constexpr std::uint64_t punctuation_size(std::uint64_t items) { return items == 0 ? 2 : items + 1; }

// Adds the two quotes. It holds for text that JSON need not escape, such as the decimal positions
// below.
constexpr std::uint64_t quoted_size(std::uint64_t length) { return length + 2; }

constexpr std::uint64_t checksum_list_size(std::uint64_t count) {
  return count * quoted_size(CHECKSUM_TEXT_LENGTH) + punctuation_size(count);
}

// The literals have to match the written document to the byte, including the order of members, the
// version and the algorithm's name.
std::uint64_t predict_manifest_size(const SavePlan& plan) {
  using namespace std::string_view_literals;
  MetadataSizeCounter size;
  size.add(R"({"version":0,"algorithm":"xxh64","batches":})"sv.size());
  size.add(punctuation_size(plan.batch_count()));
  // `{"columns":}` takes 12 bytes. For 3 batches of 2 columns this adds 3 * (12 + 3) = 45.
  size.add(plan.batch_count() *
           (R"({"columns":})"sv.size() + punctuation_size(plan.column_count())));
  if (!plan.dictionary_columns().empty()) {
    size.add(R"(,"dictionaries":)"sv.size() + punctuation_size(plan.dictionary_columns().size()));
  }
  for (const std::size_t position : plan.dictionary_columns()) {
    size.add(quoted_size(std::to_string(position).size()) + ":"sv.size());
  }
  // The commas between the lists are counted above, so each adds only its own brackets, commas and
  // texts.
  for (std::size_t number = 0; number < plan.array_count(); ++number) {
    size.add(checksum_list_size(plan.checksum_count(number)));
  }
  return size.count();
}

}  // namespace

// Leaves out a multiple of 8 bytes, so that the padding, which aligns to 8 at most, comes out as
// for the full text. A length of 21 gives 5 blanks and leaves 16 to be added later.
std::string FooterSizePredictor::placeholder(std::uint64_t length) {
  left_out_.add(length - length % 8);
  return std::string(length % 8, ' ');
}

void FooterSizePredictor::add_field(const arrow::Field& field) {
  arrow::Field& model =
      model_.schema.fields.emplace_back(arrow::Field{placeholder(field.name.size()),
                                                     field.type,
                                                     field.nullable,
                                                     {},
                                                     field.dictionary_id,
                                                     field.is_ordered});
  // Replaced only where there is one: an empty time zone would still take room that an absent one
  // does not.
  if (field.type.time_zone) model.type.time_zone = placeholder(field.type.time_zone->size());
  for (const auto& [key, value] : field.metadata) add_field_metadata(key, value.size());
}

void FooterSizePredictor::add_field_metadata(std::string_view key, std::uint64_t value_length) {
  model_.schema.fields.back().metadata.emplace(key, placeholder(value_length));
}

void FooterSizePredictor::add_schema_metadata(std::string_view key, std::uint64_t value_length) {
  model_.schema.metadata.emplace(key, placeholder(value_length));
}

void FooterSizePredictor::add_footer_metadata(std::string_view key, std::uint64_t value_length) {
  model_.metadata.emplace(key, placeholder(value_length));
}

// Blocks have a fixed encoded size, so they are counted without entering the model.
void FooterSizePredictor::add_blocks(std::uint64_t count) {
  left_out_.add(count * arrow::ENCODED_BLOCK_SIZE);
}

std::uint64_t FooterSizePredictor::predict() const {
  // Every field takes two tables or more; this keeps the model itself of a modest size.
  if (model_.schema.fields.size() > arrow::MAX_TABLES / 2) throw ArrowCacheError::footer_limit();
  const std::string encoded = arrow::encode_footer(model_);
  // Works on a copy, so predicting leaves the predictor as it was.
  MetadataSizeCounter size = left_out_;
  size.add(encoded.size());
  // The model has the real numbers of fields and metadata entries, so its structure can be judged
  // here although its texts are short.
  if (!arrow::is_readable_footer(encoded)) throw ArrowCacheError::footer_limit();
  return size.count();
}

std::uint64_t predict_footer_size(const arrow::Schema& schema, const SavePlan& plan,
                                  bool with_checksums) {
  FooterSizePredictor footer;
  for (const arrow::Field& field : schema.fields) footer.add_field(field);
  for (const auto& [key, value] : schema.metadata) footer.add_schema_metadata(key, value.size());
  if (with_checksums) {
    footer.add_footer_metadata(CHECKSUMS_KEY, predict_manifest_size(plan));
    footer.add_footer_metadata(SCHEMA_CHECKSUM_KEY, CHECKSUM_TEXT_LENGTH);
  }
  // One block for each record batch and one for each dictionary column.
  footer.add_blocks(plan.batch_count() + plan.dictionary_columns().size());
  return footer.predict();
}

}  // namespace quarvel::cache
