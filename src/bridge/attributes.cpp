/*
 * Hangs the metadata of a data frame or of one of its columns on the R object as attributes and
 * classes. For a column, set_column_attributes writes the notes, label and format, then any value
 * labels, and picks a class from the storage, the format and the labels. Texts and class vectors
 * that columns tend to repeat go through the AttributeCache, which attaches one R vector to many
 * objects; the rest are made afresh through PreservedVectors. Empty metadata leaves no attribute
 * behind.
 */
#include "bridge/attributes.h"

#include <utility>

#include "bridge/r_services.h"
#include "core/stata/temporal.h"
#include "core/support/error.h"

namespace quarvel::bridge {
namespace {

// Bounds the map of texts alone. The map of classes needs no limit, for its keys come from the few
// class lists in this file, which vary only by the storage name.
constexpr std::size_t MAX_CACHED_STRINGS = 128;

void set_text(PreservedVectors& tracked, SEXP object, const char* name, std::string_view text) {
  if (!text.empty()) set_named_attribute(object, name, r_string_scalar(tracked, text));
}

// The vector may already hang on other columns, so nothing may change it in place afterwards.
void set_shared_text(AttributeCache& cache, SEXP object, const char* name, std::string_view text) {
  if (!text.empty()) set_named_attribute(object, name, cache.cached_string_scalar(text));
}

// No notes at all count as numbered from one, so an object without notes gets no numbers either.
// Notes 1 and 3 fail at i = 1, where 2 is expected.
bool are_numbered_from_one(std::span<const stata::DtaNote> notes) {
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (notes[i].number != i + 1) return false;
  }
  return true;
}

// Keeps the order of the notes, so that a number and its text share a position in their two
// vectors.
SEXP r_note_numbers(PreservedVectors& tracked, std::span<const stata::DtaNote> notes) {
  SEXP numbers = alloc_tracked_vector(tracked, INTSXP, notes.size());
  int* number = INTEGER(numbers);
  for (const stata::DtaNote& note : notes) {
    if (!std::in_range<int>(note.number)) throw support::EngineError("note number is too large");
    *number++ = static_cast<int>(note.number);
  }
  return numbers;
}

// Temporal and labelled classes are for numbers alone: R can print a character vector as neither,
// so a string variable keeps the classes of a string whatever its format and value labels say.
void set_numeric_class(AttributeCache& cache, SEXP column, const ColumnMetadata& metadata,
                       stata::TemporalKind temporal) {
  const std::string storage = "dta_" + stata::storage_type_fmt(metadata.storage);
  // The first match wins: a column with both a date format and value labels takes the date class,
  // and keeps its labels only as an attribute.
  if (temporal == stata::TemporalKind::Datetime) {
    cache.set_cached_class(column, {"dta_temporal", "dta_datetime", "POSIXct", "POSIXt"});
    // Without a time zone, R would print a POSIXct in the session's own and show other clock
    // times.
    set_shared_text(cache, column, "tzone", "UTC");
  } else if (temporal == stata::TemporalKind::Date) {
    cache.set_cached_class(column, {"dta_temporal", "dta_date", "Date"});
  } else if (metadata.labels != nullptr) {
    cache.set_cached_class(column,
                           {"dta_numeric", storage, "haven_labelled", "vctrs_vctr", "double"});
  } else {
    cache.set_cached_class(column, {"dta_numeric", storage, "vctrs_vctr", "double"});
  }
}

}  // namespace

SEXP AttributeCache::cached_string_scalar(std::string_view text) {
  // The map's transparent std::less<> compares the view itself, so a hit builds no std::string.
  if (const auto known = strings_.find(text); known != strings_.end()) return known->second;
  SEXP scalar = r_string_scalar(tracked_, text);
  if (strings_.size() < MAX_CACHED_STRINGS) strings_.emplace(text, scalar);
  return scalar;
}

void AttributeCache::set_cached_class(SEXP object,
                                      std::initializer_list<std::string_view> classes) {
  std::string key;
  // The space after each name keeps lists apart that would otherwise run together: "ab", "c" gives
  // "ab c " and "a", "bc" gives "a bc ".
  for (const std::string_view name : classes) key.append(name).push_back(' ');
  // A new key starts with a null, which means that the vector is still to be made. If making it
  // throws, the null stays and the next call tries again.
  SEXP& vector = classes_[key];
  if (vector == nullptr) vector = r_texts(tracked_, classes);
  attach_attribute(object, R_ClassSymbol, vector);
}

void set_column_attributes(AttributeCache& cache, SEXP column, const ColumnMetadata& metadata) {
  PreservedVectors& tracked = cache.tracked();
  check_user_interrupt();
  const std::string storage = stata::storage_type_fmt(metadata.storage);

  set_notes_and_characteristics(tracked, column, metadata.notes, metadata.characteristics);
  set_text(tracked, column, "label", metadata.label);
  set_shared_text(cache, column, "format.stata", metadata.format);
  if (!metadata.storage.is_numeric()) {
    set_shared_text(cache, column, "stata.string.storage", storage);
    cache.set_cached_class(column, {"dta_string", "vctrs_vctr", "character"});
  }
  // Labels are attached whatever the storage is, and the name of their table only together with
  // them.
  if (metadata.labels != nullptr) {
    set_named_attribute(column, "labels", metadata.labels);
    if (const auto name = metadata.value_label_name) {
      set_named_attribute(column, "value.label.name", r_string_scalar(tracked, *name));
    }
  }
  if (metadata.storage.is_numeric()) {
    set_shared_text(cache, column, "stata.storage", storage);
    set_numeric_class(cache, column, metadata, stata::temporal_kind_of_format(metadata.format));
  }
}

void set_notes_and_characteristics(PreservedVectors& tracked, SEXP object,
                                   std::span<const stata::DtaNote> notes,
                                   std::span<const stata::DtaCharacteristic> characteristics) {
  if (!notes.empty())
    set_named_attribute(object, "notes", r_texts(tracked, notes, &stata::DtaNote::text));
  // Notes 2 and 5 get the numbers 2 and 5 beside their texts; an ordinary 1, 2, 3 needs no such
  // attribute.
  if (!are_numbered_from_one(notes)) {
    set_named_attribute(object, "stata.note.numbers", r_note_numbers(tracked, notes));
  }
  if (!characteristics.empty()) {
    // Values and names are built from the same span, so position alone ties each value to its
    // name.
    SEXP values = r_texts(tracked, characteristics, &stata::DtaCharacteristic::value);
    SEXP names = r_texts(tracked, characteristics, &stata::DtaCharacteristic::name);
    attach_attribute(values, R_NamesSymbol, names);
    set_named_attribute(object, "stata.characteristics", values);
  }
}

void set_row_names(PreservedVectors& tracked, SEXP frame, std::uint64_t rows) {
  // Has to come before the cast below. The largest count allowed, 2147483647, can still be negated
  // without meeting R's NA, which is -2147483648.
  if (!std::in_range<int>(rows)) {
    throw support::EngineError("R data frames cannot contain more than 2^31-1 rows");
  }
  // R's short form for the automatic names 1 to n is NA followed by minus n: ten rows are stored
  // as NA, -10.
  SEXP row_names = alloc_tracked_vector(tracked, INTSXP, 2);
  INTEGER(row_names)[0] = NA_INTEGER;
  INTEGER(row_names)[1] = -static_cast<int>(rows);
  attach_attribute(frame, R_RowNamesSymbol, row_names);
}

void set_data_frame_class(PreservedVectors& tracked, SEXP frame) {
  attach_attribute(frame, R_ClassSymbol, r_texts(tracked, {"tbl_df", "tbl", "data.frame"}));
}

void set_dataset_attributes(PreservedVectors& tracked, SEXP frame, std::string_view label,
                            std::span<const stata::DtaNote> notes,
                            std::span<const stata::DtaCharacteristic> characteristics) {
  set_text(tracked, frame, "label", label);
  check_user_interrupt();
  set_notes_and_characteristics(tracked, frame, notes, characteristics);
}

void set_source_rows_attribute(PreservedVectors& tracked, SEXP frame, std::uint64_t rows) {
  // A double, because the source may have more rows than R's integers can count; it is exact up to
  // 2^53.
  set_named_attribute(frame, "quarvel.source.rows",
                      r_double_scalar(tracked, static_cast<double>(rows)));
}

}  // namespace quarvel::bridge
