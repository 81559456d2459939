/*
 * Turns the decoded columns of one cache read into R vectors and puts their classes and attributes
 * back. The constructor first makes an R vector for each value-label table in use, so that columns
 * naming the same table share it. restore_column_classes() then takes one column at a time:
 * column_value() wraps or converts what the fill left behind, and the fill plan decides which
 * attribute setters follow. The restorer keeps references to the read and to the caller's
 * PreservedVectors, so both must outlive it.
 */
#include "bridge/cache/restore.h"

#include <string>
#include <utility>

#include "bridge/r_services.h"
#include "core/support/interrupt.h"

namespace quarvel::bridge {
namespace {

// Null for a column without value labels.
const std::string* table_name_of(const cache::DecodedArrowColumn& column) {
  // The pointer leads into the column's own profile, so it is good for as long as the column is.
  return column.profile && column.profile->value_labels ? &*column.profile->value_labels : nullptr;
}

// What R's part of the profile says comes first, then the column's own flag. A profile that says
// false therefore wins over a column marked as ordered, while a profile that is silent leaves the
// column's flag in force.
bool is_ordered_factor(const cache::DecodedArrowColumn& column) {
  if (!column.profile || !column.profile->r) return column.is_ordered;
  return column.profile->r->ordered.value_or(column.is_ordered);
}

}  // namespace

// A column with R's part of the profile answers from that alone, even when it holds no zone.
// Without that part the Arrow type's zone counts, and UTC when the type has none.
std::optional<std::string> time_zone_of(const cache::DecodedArrowColumn& column) {
  if (column.profile && column.profile->r) return column.profile->r->tz;
  return column.type.time_zone.value_or("UTC");
}

SEXP r_value_labels_from_entries(PreservedVectors& tracked,
                                 const cache::ValueLabelEntries& entries) {
  return r_value_labels(tracked, entries.size(), [&](std::size_t i) -> LabelledValue {
    const cache::ArrowValueLabelEntry& entry = entries[i];
    // A tagged entry becomes the tagged NA of its code. An entry without a tag must have a value,
    // or value() throws.
    return {entry.tag ? stata::tagged_na_from_code(*entry.tag) : entry.value.value(), entry.label};
  });
}

// The reader has checked that every table that a column names is there.
ColumnRestorer::ColumnRestorer(PreservedVectors& tracked, const cache::ArrowReadResult& read)
    : tracked_(tracked), read_(read), cache_(tracked) {
  for (const Column& column : read.columns) {
    const std::string* table = table_name_of(column);
    if (table == nullptr || labels_.contains(*table)) continue;
    // The keys are views of the names inside the read's columns, not copies. Both dataset.value()
    // and at() throw if the reader's check did not hold.
    labels_[*table] =
        r_value_labels_from_entries(tracked, read.dataset.value().value_labels.at(*table));
  }
}

SEXP ColumnRestorer::restore_column_classes(PreparedColumn& prepared) {
  const Column& column = prepared.decoded;
  SEXP value = column_value(prepared);
  switch (prepared.plan) {
    // These two plans skip the shared steps at the end, because set_stata_attributes() hands over
    // storage, format, label, notes and value labels in one call.
    case FillPlan::OwnedCompact:
    case FillPlan::StataValues: set_stata_attributes(value, column); return value;
    case FillPlan::PayloadDouble:
    case FillPlan::PlainDouble:
      // The plan does not tell the class of these doubles, so it is looked up from the column. The
      // time plans below each stand for one fixed class.
      set_class_of_doubles(value, column, r_class_of(column));
      set_value_labels(value, column);
      set_profile_attributes(value, column);
      return value;
    case FillPlan::DateDays: set_class_of_doubles(value, column, "Date"); break;
    case FillPlan::PosixSeconds: set_class_of_doubles(value, column, "POSIXct"); break;
    case FillPlan::DifftimeValues: set_class_of_doubles(value, column, "difftime"); break;
    // Strings, factors and raw bytes have no class of doubles to set; r_factor() has already given
    // a factor its own.
    default: break;
  }
  set_profile_attributes(value, column);
  set_value_labels(value, column);
  return value;
}

// Each plan must match what the fill stored: std::get throws when the output holds another
// alternative. The plans that filled an R vector find it in column.vector.
SEXP ColumnRestorer::column_value(PreparedColumn& column) {
  switch (column.plan) {
    case FillPlan::OwnedCompact:
      return r_owned_numeric_vector(tracked_, std::get<columns::CompactRecord>(column.output));
    case FillPlan::DictStrings:
      // Moves the storage out of the column, which is why a prepared column can be restored just
      // once.
      return r_dictstring_vector(tracked_,
                                 std::get<columns::DictStringStorage>(std::move(column.output)));
    case FillPlan::RawBytes: return column.vector;
    case FillPlan::StringsWithNulls:
      // Nothing was filled ahead for this plan; the R strings are made here from the Arrow chunks.
      return adopt_atomic_vector(tracked_, r_strings_of(column.decoded.chunks, read_.rows));
    case FillPlan::FactorCodes:
      return adopt_atomic_vector(tracked_, r_factor(column.vector, column.decoded));
    default: return adopt_atomic_vector(tracked_, column.vector);
  }
}

SEXP ColumnRestorer::r_strings_of(std::span<const arrow::Array> chunks, std::size_t rows) {
  SEXP strings = alloc_tracked_vector(tracked_, STRSXP, rows);
  // Runs on across the chunks, while `row` starts again in each. With chunks of 3 and 2 rows, the
  // second chunk fills elements 3 and 4. The chunks together must not hold more than `rows`
  // values.
  std::size_t next = 0;
  for (const arrow::Array& chunk : chunks) {
    for (std::size_t row = 0; row < chunk.length; ++row, ++next) {
      if (support::is_poll_point(next)) check_user_interrupt();
      SET_STRING_ELT(strings, static_cast<R_xlen_t>(next),
                     chunk.is_null(row) ? NA_STRING : r_char_utf8(chunk.string_at(row)));
    }
  }
  return strings;
}

SEXP ColumnRestorer::r_factor(SEXP codes, const Column& column) {
  const arrow::Array& levels = *column.dictionary;
  // The dictionary is a single array, so it is passed as a span of one chunk, with its own length
  // as the row count.
  attach_attribute(codes, R_LevelsSymbol, r_strings_of({&levels, 1}, levels.length));
  if (is_ordered_factor(column)) {
    cache_.set_cached_class(codes, {"ordered", "factor"});
  } else {
    cache_.set_cached_class(codes, {"factor"});
  }
  return codes;
}

void ColumnRestorer::set_stata_attributes(SEXP value, const Column& column) {
  // Both the profile and its storage must be present for the plans that come here, or value()
  // throws.
  const cache::ArrowFieldProfile& profile = column.profile.value();
  ColumnMetadata metadata{stata::DtaStorageType::of(profile.storage.value()),
                          profile.format,
                          profile.label,
                          profile.notes,
                          profile.characteristics,
                          nullptr,
                          {}};
  if (const std::string* table = table_name_of(column)) {
    // The constructor has made every table that a column of this read names, so at() finds it.
    metadata.labels = labels_.at(*table);
    if (wants_value_label_name(column, *table)) metadata.value_label_name = *table;
  }
  set_column_attributes(cache_, value, metadata);
}

// Any class not listed here leaves the vector as it is, with no class set.
void ColumnRestorer::set_class_of_doubles(SEXP value, const Column& column,
                                          std::string_view r_class) {
  if (r_class == "Date") {
    cache_.set_cached_class(value, {"Date"});
  } else if (r_class == "POSIXct") {
    cache_.set_cached_class(value, {"POSIXct", "POSIXt"});
    // Without a zone there is no tzone attribute at all, rather than an empty one.
    if (const auto zone = time_zone_of(column)) set_shared_text(value, "tzone", *zone);
  } else if (r_class == "difftime") {
    set_shared_text(value, "units", difftime_units_of(column));
    cache_.set_cached_class(value, {"difftime"});
  } else if (r_class == "haven_labelled") {
    cache_.set_cached_class(value, {"haven_labelled", "vctrs_vctr", "double"});
  }
}

void ColumnRestorer::set_profile_attributes(SEXP value, const Column& column) {
  if (!column.profile) return;
  const cache::ArrowFieldProfile& profile = *column.profile;
  set_notes_and_characteristics(tracked_, value, profile.notes, profile.characteristics);
  if (!profile.label.empty()) {
    set_named_attribute(value, "label", r_string_scalar(tracked_, profile.label));
  }
  if (!profile.format.empty()) set_shared_text(value, "format.stata", profile.format);
  // The string storage and the dta_string class go together: a column without the former gets no
  // class here.
  if (profile.string_storage) {
    set_shared_text(value, "stata.string.storage", *profile.string_storage);
    cache_.set_cached_class(value, {"dta_string", "vctrs_vctr", "character"});
  }
}

void ColumnRestorer::set_value_labels(SEXP value, const Column& column) {
  const std::string* table = table_name_of(column);
  if (table == nullptr) return;
  set_named_attribute(value, "labels", labels_.at(*table));
  if (wants_value_label_name(column, *table)) {
    set_named_attribute(value, "value.label.name", r_string_scalar(tracked_, *table));
  }
}

void ColumnRestorer::set_shared_text(SEXP value, const char* name, std::string_view text) {
  set_named_attribute(value, name, cache_.cached_string_scalar(text));
}

// The name goes without saying when it is the column's own and no other column uses the table.
bool ColumnRestorer::wants_value_label_name(const Column& column, std::string_view table) const {
  // A column `sex` that alone uses table `sex` gives false. Column `q1` with table `yesno` gives
  // true, and so does `sex` once the references mark its table as shared.
  const auto references = read_.value_label_references.find(table);
  return table != column.name || (references != read_.value_label_references.end() &&
                                  references->second == cache::SHARED_TABLE);
}

}  // namespace quarvel::bridge
