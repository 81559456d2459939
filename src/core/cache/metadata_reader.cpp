/*
 * Names the R type of each column in an Arrow file, decoding values only where the footer leaves
 * the type open. read_metadata takes a first answer from the column's document or its Arrow type
 * and collects the Int32 columns that could still change. summarize_int32 opens the same file a
 * second time for just those columns and returns the positions that must become double. Positions
 * in the schema and in the result are the same, as each field adds one column, and that is what
 * ties the two passes together.
 */
#include <algorithm>
#include <utility>

#include "core/cache/open_file.h"
#include "core/cache/read_errors.h"
#include "core/cache/reader.h"

namespace quarvel::cache {
namespace {

using arrow::TypeId;
using FieldDocument = std::optional<ArrowFieldProfile>;

constexpr std::string_view R_DOUBLE = "double";
// The R classes that are reported under their own names.
constexpr std::string_view NAMED_R_TYPES[] = {"raw", "factor", "logical", "integer", "character"};

// Integer is given only to types whose whole range fits R's 32-bit integer; UInt16, for one, ends
// at 65,535. Whatever is not listed falls through to double.
std::string_view r_type_of(TypeId id) {
  switch (id) {
    case TypeId::Boolean: return "logical";
    case TypeId::Int8:
    case TypeId::Int16:
    case TypeId::Int32:
    case TypeId::UInt8:
    case TypeId::UInt16: return "integer";
    case TypeId::Utf8:
    case TypeId::LargeUtf8: return "character";
    case TypeId::Dictionary: return "factor";
    default: return R_DOUBLE;
  }
}

// Storage in the document outranks its R class, and the Arrow type decides only when there is
// neither. A class outside the list, such as "Date", gives double.
std::string_view column_r_type_name(const arrow::Field& field, const FieldDocument& document) {
  if (document && document->storage) return R_DOUBLE;
  if (!document || !document->r) return r_type_of(field.type.id);
  const auto* named = std::ranges::find(NAMED_R_TYPES, document->r->class_name);
  return named == std::end(NAMED_R_TYPES) ? R_DOUBLE : *named;
}

// A scan can only turn a type into double. It is skipped where storage has made it double already,
// and where the document says "integer", which then stands whatever the values are.
bool needs_summary(const arrow::Field& field, const FieldDocument& document) {
  if (field.type.id != TypeId::Int32) return false;
  if (!document) return true;
  return !document->storage && !(document->r && document->r->class_name == "integer");
}

// Those of the Int32 columns that hold, as a value, what R takes for a missing integer.
std::vector<std::size_t> summarize_int32(const support::File& file,
                                         std::vector<std::size_t> positions, RowWindow window,
                                         const support::InterruptPoll& poll) {
  const OpenArrowFile open = open_arrow_file(
      file,
      {.window = window, .projection = std::move(positions), .verify = false, .profile = false},
      poll);
  arrow::BodyReader reader(file);
  std::vector<arrow::FieldLayout> undecided = open.columns;
  std::vector<std::size_t> flagged;
  for (const BatchPlan& plan : open.window.batches) {
    if (undecided.empty()) break;
    poll();
    // The exchange empties the list while the old one is walked, so only columns still without a
    // hit return to it. With columns 2 and 5 and a hit in 5 in the first batch, the second batch
    // decodes column 2 alone.
    for (const arrow::FieldLayout& column : std::exchange(undecided, {})) {
      if (holds_integer_na(open.decode_batch_column(reader, plan, column))) {
        flagged.push_back(column.field_index);
      } else {
        undecided.push_back(column);
      }
    }
  }
  return flagged;
}

ArrowMetadataResult read_metadata(const support::File& file, const ArrowMetadataOptions& options,
                                  const support::InterruptPoll& poll) {
  const arrow::Footer footer = arrow::read_arrow_footer(file);
  std::optional<ArrowProfile> profile;
  // The null projection gives every field a slot in field_documents, so the loop below can index
  // it by position.
  if (options.profile) profile = parse_arrow_profile(footer, Checksums::Ignored, nullptr);

  ArrowMetadataResult result;
  std::vector<std::size_t> to_summarize;
  const FieldDocument no_document;
  for (const arrow::Field& field : footer.schema.fields) {
    const std::size_t position = result.columns.size();
    const FieldDocument& document = profile ? profile->field_documents[position] : no_document;
    result.columns.push_back({field.name, column_r_type_name(field, document),
                              document ? document->value_labels : std::nullopt});
    if (options.summaries && needs_summary(field, document)) to_summarize.push_back(position);
  }
  if (!to_summarize.empty()) {
    for (const std::size_t position : summarize_int32(file, to_summarize, options.window, poll)) {
      result.columns[position].r_type = R_DOUBLE;
    }
  }
  // Moved only now, after the loop that reads the profile's documents. Without a profile the
  // dataset stays as it was default-built.
  if (profile) result.dataset = std::move(profile->dataset);
  return result;
}

}  // namespace

// The slot of a null row may hold any bits, so a match counts only if the row is valid. A valid
// match has to be read as a number, which R's integer type cannot do for this value.
bool holds_integer_na(const arrow::Array& array) {
  const std::span<const std::int32_t> values = array.values_as<std::int32_t>();
  for (std::size_t row = 0; row < values.size(); ++row) {
    if (values[row] == stata::R_NA_INTEGER && !array.is_null(row)) return true;
  }
  return false;
}

ArrowMetadataResult read_arrow_metadata(const ArrowSnapshot& snapshot,
                                        const ArrowMetadataOptions& options,
                                        const support::InterruptPoll& poll) {
  return with_read_errors(snapshot.path, snapshot.path,
                          [&] { return read_metadata(snapshot.file, options, poll); });
}

}  // namespace quarvel::cache
