/*
 * Builds the metadata of a save from what the caller declared, without looking at column values.
 * The dataset's document receives the value-label tables themselves, while a column's document
 * only names the one it uses, found by its index in the same list. Declarations that are out of
 * range stop the save with an error. The R class recorded here later guides how a column is
 * restored on reading.
 */
#include "bridge/cache/preset_documents.h"

#include <fmt/core.h>

#include <string>
#include <utility>
#include <vector>

#include "bridge/cache/capture.h"
#include "bridge/cache/column_error.h"
#include "bridge/metadata_envelope.h"
#include "core/cache/document_rules.h"

namespace quarvel::bridge {
namespace {

template <class Document>
void set_annotations(Document& document, SEXP envelope, std::string_view owner) {
  stata::Annotations annotations = parse_stata_metadata_for_arrow(envelope, owner);
  document.notes = std::move(annotations.notes);
  document.characteristics = std::move(annotations.characteristics);
}

// A fault in any entry comes before a repeated name.
void insert_tables(cache::DatasetDocument& dataset,
                   std::span<const ValueLabelTableDescriptor> tables) {
  // entries[i] belongs to tables[i]. If table 2 repeats the name of table 1 and table 3 has a bad
  // entry, the first loop reports table 3 before the second loop reaches the name.
  std::vector<cache::ValueLabelEntries> entries;
  for (const auto& table : tables) entries.push_back(collect_value_labels(table));
  for (std::size_t i = 0; i < tables.size(); ++i) {
    cache::insert_value_label_table(dataset, std::string(tables[i].name), std::move(entries[i]));
  }
}

std::optional<std::string> string_storage_of(const ArrowColumnDescriptor& column) {
  const int width = column.string_storage;
  // The range is checked for every kind of column, so a bad width is refused even where the next
  // test would ignore it.
  if (width < NONE_DECLARED || width > stata::MAX_STR_WIDTH) {
    fail_column(column.name, "has invalid string storage");
  }
  if (width == NONE_DECLARED || column.kind != ArrowColumnKind::Character) return std::nullopt;
  // A width of 0 declares a strL, and 12 a str12. The upper bound checked above keeps the cast to
  // 16 bits from cutting anything off.
  return stata::storage_type_fmt(
      width == 0 ? stata::DtaStorageType::strl()
                 : stata::DtaStorageType::str(static_cast<std::uint16_t>(width)));
}

// Nothing where the Arrow type says it all.
std::optional<cache::ArrowRSemantics> r_semantics_of(const ArrowColumnDescriptor& column) {
  cache::ArrowRSemantics r;
  switch (column.kind) {
    case ArrowColumnKind::Integer: r.class_name = "integer"; break;
    case ArrowColumnKind::Raw: r.class_name = "raw"; break;
    case ArrowColumnKind::Double:
      // A plain double needs no class. A labelled one falls through to share its class with
      // labelled integers, which preset_field_document then tells apart by their missing encoding.
      if (!column.labelled) return std::nullopt;
      [[fallthrough]];
    case ArrowColumnKind::LabelledInteger: r.class_name = "haven_labelled"; break;
    case ArrowColumnKind::Factor:
      r.class_name = "factor";
      r.ordered = column.ordered;
      break;
    case ArrowColumnKind::Posixct:
      r.class_name = "POSIXct";
      r.tz = column.tz;
      break;
    case ArrowColumnKind::Difftime:
      r.class_name = "difftime";
      r.units = column.units;
      break;
    default: return std::nullopt;
  }
  return r;
}

}  // namespace

cache::DatasetDocument dataset_document_of(const ArrowSpec& spec) {
  cache::DatasetDocument dataset;
  dataset.label = spec.label;
  // Left unset when nothing was declared, so that a later read adds no container attribute to the
  // frame.
  if (spec.container) dataset.output_container = *spec.container;
  set_annotations(dataset, spec.stata_metadata, "the dataset");
  insert_tables(dataset, spec.tables);
  return dataset;
}

cache::ArrowFieldProfile preset_field_document(const ArrowColumnDescriptor& column,
                                               std::span<const ValueLabelTableDescriptor> tables) {
  if (column.compact && !stata::is_known_release(column.compact->release)) {
    throw support::EngineError("invalid compact numeric format version");
  }
  cache::ArrowFieldProfile document;
  document.label = column.label;
  document.format = column.format;
  set_annotations(document, column.stata_metadata, fmt::format("column `{}`", column.name));
  // NONE_DECLARED must be ruled out before the cast, which would turn a negative index into a huge
  // one. The index is not checked against the size, so `tables` has to be the list it was made
  // for.
  if (column.value_label_index != NONE_DECLARED) {
    document.value_labels = tables[static_cast<std::size_t>(column.value_label_index)].name;
  }
  document.string_storage = string_storage_of(column);
  document.r = r_semantics_of(column);
  if (column.kind == ArrowColumnKind::LabelledInteger) {
    // On reading, this mark makes plan_column_fill choose a plain copy of the doubles ahead of
    // anything the Arrow type would suggest.
    document.missing = cache::MissingEncoding::Payload;
  }
  return document;
}

}  // namespace quarvel::bridge
