/*
 * Parses the JSON of the dataset, field and checksums documents into their structs. Each of these
 * parsers reads inside within_document, which puts the document's name on any JSON fault, and
 * validates the finished struct afterwards, outside it. Notes are first collected as views of the
 * raw text and are decoded and numbered only when the whole document has been read, so the text
 * must stay alive until then. Callers may name the tables or columns they want; the rest are still
 * walked and checked in part, but not stored. The value-label reference stands apart: any JSON
 * fault in it gives no value instead of an error.
 */
#include "core/cache/document_parsers.h"

#include <fmt/core.h>

#include <utility>
#include <vector>

#include "core/cache/document_rules.h"
#include "core/cache/error.h"
#include "core/stata/names.h"
#include "core/support/json_reader.h"
#include "core/support/quoting.h"

namespace quarvel::cache {
namespace {

constexpr auto REQUIRED = support::Presence::Required;
constexpr auto DEFAULTED = support::Presence::Defaulted;
constexpr auto NULLABLE = support::Presence::Nullable;

// A UTF-8 character takes at most four bytes.
constexpr std::size_t MAX_NAME_BYTES = 4 * stata::MAX_NAME_CHARACTERS;

// Runs read(), and blames the document for any fault in its JSON.
void within_document(std::string_view document_name, support::FunctionRef<void()> read) {
  try {
    read();
  } catch (const support::JsonError& error) {
    throw ArrowCacheError::malformed_profile(
        fmt::format("invalid {}: {}", document_name, error.message()));
  }
}

std::uint32_t read_u32(support::JsonReader& json) { return json.integer<std::uint32_t>("u32"); }

// Long texts are taken raw and measured first, so that an oversized one is never copied. Whatever
// is not a well-formed string passes here, and fails when it is decoded.
bool raw_string_exceeds_decoded_bytes(std::string_view raw, std::size_t limit) {
  try {
    return raw.size() > limit && support::JsonReader(raw).string_length() > limit;
  } catch (const support::JsonError&) {
    return false;
  }
}

// Notes

using RawNotes = std::vector<std::string_view>;

// Only views are gathered here, and the count is checked as each arrives, so an endless array
// stops at the first note over the limit, before any note is decoded.
RawNotes read_bounded_notes(support::JsonReader& json) {
  RawNotes notes;
  json.array("an array of at most 9,999 Stata notes", [&] {
    notes.push_back(json.raw_value());
    if (notes.size() > stata::MAX_NOTE_NUMBER) {
      json.fail("Stata note arrays may contain at most 9,999 entries");
    }
  });
  return notes;
}

// A bare string takes the number of its position.
stata::DtaNote decode_note(std::string_view raw, std::uint32_t position, std::string_view context) {
  // The array ["a", {"number": 7, "text": "b"}, "c"] gives the numbers 1, 7 and 3: a note with its
  // own number still uses up a position.
  std::uint32_t number = position;
  std::string_view text = raw;
  // Whatever does not open with a quote has to be the numbered record. Its text is kept raw too,
  // so both forms go through the same size check below.
  if (support::JsonReader json(raw); json.peek() != '"') {
    support::read_json_record(json, "struct RawNumberedNote",
                              {{"number", REQUIRED, [&] { number = read_u32(json); }},
                               {"text", REQUIRED, [&] { text = json.raw_value(); }}});
  }
  if (raw_string_exceeds_decoded_bytes(text, stata::MAX_DECODED_METADATA_BYTES)) {
    throw ArrowCacheError::malformed_profile(
        fmt::format("{} note text exceeds the {}-byte Stata metadata limit", context,
                    stata::MAX_DECODED_METADATA_BYTES));
  }
  return {number, support::JsonReader(text).string()};
}

std::vector<stata::DtaNote> number_raw_notes(const RawNotes& raw_notes, std::string_view context) {
  std::vector<stata::DtaNote> notes;
  std::uint32_t position = 0;
  for (const std::string_view raw : raw_notes) {
    notes.push_back(decode_note(raw, ++position, context));
  }
  return notes;
}

// Characteristics

stata::DtaCharacteristic read_characteristic(support::JsonReader& json) {
  // Both members are taken raw and measured once the record is complete, so their order in the
  // JSON does not matter.
  std::string_view name;
  std::string_view value;
  support::read_json_record(json, "struct RawCharacteristic",
                            {{"name", REQUIRED, [&] { name = json.raw_value(); }},
                             {"value", REQUIRED, [&] { value = json.raw_value(); }}});
  if (raw_string_exceeds_decoded_bytes(name, MAX_NAME_BYTES)) {
    json.fail(fmt::format("characteristic name exceeds the {}-byte Stata metadata limit",
                          MAX_NAME_BYTES));
  }
  if (raw_string_exceeds_decoded_bytes(value, stata::MAX_DECODED_METADATA_BYTES)) {
    json.fail(fmt::format("characteristic value exceeds the {}-byte decoded Stata metadata limit",
                          stata::MAX_DECODED_METADATA_BYTES));
  }
  // The slices are decoded by readers of their own. Their faults are raised again through the
  // outer reader, which knows the whole document and not just the slice.
  try {
    return {support::JsonReader(name).string(), support::JsonReader(value).string()};
  } catch (const support::JsonError& error) {
    json.fail(error.message());
  }
}

std::vector<stata::DtaCharacteristic> read_bounded_characteristics(support::JsonReader& json) {
  std::vector<stata::DtaCharacteristic> characteristics;
  // One rule lives through the whole array and is asked after each entry, so reading stops at the
  // first entry that it refuses.
  CharacteristicRule rule;
  json.array("an array of bounded Stata characteristics", [&] {
    characteristics.push_back(read_characteristic(json));
    if (!rule.admits(characteristics.back())) json.fail(CharacteristicRule::BROKEN);
  });
  return characteristics;
}

// Value labels

stata::CellMissingCode parse_missing_tag(support::JsonReader& json) {
  // Accepts "." for the system missing value and a dot with one tag letter, such as ".a". Both "a"
  // and ".ab" are refused.
  const std::string tag = json.string();
  if (tag == ".") return stata::SYSTEM_MISSING;
  if (tag.size() == 2 && tag[0] == '.' && stata::is_tag_letter(tag[1])) {
    return stata::to_cell_missing_code(tag[1]);
  }
  json.fail(fmt::format("invalid missing tag {}", support::debug_quoted(tag)));
}

// Shared by the entries that are kept and those that are discarded. They differ only in
// read_label, which either stores the text or just measures it. Value and tag may each be absent,
// and nothing here weighs one against the other.
void read_entry(support::JsonReader& json, std::string_view expected, ArrowValueLabelEntry& entry,
                support::FunctionRef<void()> read_label) {
  support::read_json_record(
      json, expected,
      {{"value", NULLABLE, [&] { entry.value = json.integer<std::int32_t>("i32"); }},
       {"tag", NULLABLE, [&] { entry.tag = parse_missing_tag(json); }},
       {"label", REQUIRED, read_label}});
}

constexpr std::string_view ENTRIES = "an array of value-label entries";

ValueLabelEntries read_value_label_entries(support::JsonReader& json) {
  ValueLabelEntries entries;
  json.array(ENTRIES, [&] {
    // The reference holds only until the next entry is added, which is after this one has been
    // read.
    ArrowValueLabelEntry& entry = entries.emplace_back();
    read_entry(json, "struct ArrowValueLabelEntry", entry, [&] { entry.label = json.string(); });
  });
  return entries;
}

// Counts the decoded bytes without building the string, so a label that nobody wants costs no
// memory.
void read_bounded_label_text(support::JsonReader& json) {
  if (json.string_length("a string within the 64 MiB Arrow metadata limit") > MAX_METADATA_BYTES) {
    json.fail("value-label text exceeds the 64 MiB Arrow metadata limit");
  }
}

// These never reach validation, so they are checked as they pass.
void read_discarded_value_label_entries(support::JsonReader& json, std::string_view table) {
  std::size_t index = 0;
  json.array(ENTRIES, [&] {
    // The label of this entry stays empty, as its text is only measured. The index counts from 0
    // and tells the check which entry of the table it has.
    ArrowValueLabelEntry entry;
    read_entry(json, "struct DiscardedValueLabelEntry", entry,
               [&] { read_bounded_label_text(json); });
    if (const auto fault = value_label_entry_fault(table, index++, entry)) json.fail(*fault);
  });
}

ValueLabelTables read_document_value_label_tables(support::JsonReader& json,
                                                  const TableNames* wanted) {
  ValueLabelTables tables;
  // Holds the discarded names as well, so the limit on tables and the ban on duplicates apply to
  // the whole document, whichever tables are wanted. The tables map alone would miss a repeated
  // name that was discarded.
  TableNames seen;
  json.object("an object of named value-label tables", [&](const std::string& name) {
    if (seen.size() == MAX_VALUE_LABEL_TABLES) json.fail(TOO_MANY_TABLES);
    if (!seen.insert(name).second) json.fail(duplicate_table_message(name));
    if (wanted == nullptr || wanted->contains(name)) {
      tables.emplace(name, read_value_label_entries(json));
    } else {
      read_discarded_value_label_entries(json, name);
    }
  });
  return tables;
}

// The members of the three documents

void read_dataset_members(support::JsonReader& json, const TableNames* wanted,
                          DatasetDocument& dataset, RawNotes& notes) {
  // Notes leave in raw form through their own parameter, because the caller numbers them after the
  // document has ended. Of all the members, only the value labels heed the wanted names.
  support::read_json_object(
      json, "a quarvel dataset document",
      {{"version", REQUIRED, [&] { dataset.version = read_u32(json); }},
       {"output_container", NULLABLE, [&] { dataset.output_container = json.string(); }},
       {"label", DEFAULTED, [&] { dataset.label = json.string(); }},
       {"notes", DEFAULTED, [&] { notes = read_bounded_notes(json); }},
       {"characteristics", DEFAULTED,
        [&] { dataset.characteristics = read_bounded_characteristics(json); }},
       {"value_labels", NULLABLE,
        [&] { dataset.value_labels = read_document_value_label_tables(json, wanted); }}});
}

// The position of the name in this list is the index into NUMERIC_KINDS, so the two must keep the
// same order.
stata::NumericKind read_storage(support::JsonReader& json) {
  return stata::NUMERIC_KINDS[support::read_json_variant(
      json, {"byte", "int", "long", "float", "double"})];
}

MissingEncoding read_missing_encoding(support::JsonReader& json) {
  // The cast takes the position in the list as the enumerator's value: sentinel is 0 and payload
  // 1. Reordering either side alone would swap the meanings without an error.
  return static_cast<MissingEncoding>(support::read_json_variant(json, {"sentinel", "payload"}));
}

stata::Release read_missing_release(support::JsonReader& json) {
  const auto release = json.integer<stata::Release>("u16");
  if (!stata::is_known_release(release))
    json.fail(fmt::format("unsupported format version {}", release));
  return release;
}

ArrowRSemantics read_r_semantics(support::JsonReader& json) {
  ArrowRSemantics r;
  support::read_json_record(json, "struct ArrowRSemantics",
                            {{"class", REQUIRED, [&] { r.class_name = json.string(); }},
                             {"ordered", NULLABLE, [&] { r.ordered = json.boolean(); }},
                             {"tz", NULLABLE, [&] { r.tz = json.string(); }},
                             {"units", NULLABLE, [&] { r.units = json.string(); }}});
  return r;
}

// The choice for unknown members goes to the record reader and also picks the name by which the
// record is known to it. Version is the only member that must be present.
void read_field_members(support::JsonReader& json, support::UnknownMembers unknown,
                        ArrowFieldProfile& field, RawNotes& notes) {
  support::read_json_record(
      json,
      unknown == support::UnknownMembers::Refuse ? "struct RawArrowFieldDocument"
                                                 : "struct TolerantRawArrowFieldDocument",
      {{"version", REQUIRED, [&] { field.version = read_u32(json); }},
       {"label", DEFAULTED, [&] { field.label = json.string(); }},
       {"format", DEFAULTED, [&] { field.format = json.string(); }},
       {"notes", DEFAULTED, [&] { notes = read_bounded_notes(json); }},
       {"characteristics", DEFAULTED,
        [&] { field.characteristics = read_bounded_characteristics(json); }},
       {"storage", NULLABLE, [&] { field.storage = read_storage(json); }},
       {"string_storage", NULLABLE, [&] { field.string_storage = json.string(); }},
       {"value_labels", NULLABLE, [&] { field.value_labels = json.string(); }},
       {"missing", NULLABLE, [&] { field.missing = read_missing_encoding(json); }},
       {"missing_release", NULLABLE, [&] { field.missing_release = read_missing_release(json); }},
       {"r", NULLABLE, [&] { field.r = read_r_semantics(json); }}},
      unknown);
}

constexpr std::string_view LIST = "a sequence";

ChecksumList read_checksum_list(support::JsonReader& json) {
  ChecksumList texts;
  json.array(LIST, [&] { texts.push_back(json.string()); });
  return texts;
}

// Storing the texts of every column would cost as much as reading one narrow column.
std::vector<ChecksumList> read_column_checksums(support::JsonReader& json,
                                                const std::vector<bool>* wanted) {
  std::vector<ChecksumList> columns;
  json.array(LIST, [&] {
    // Each column gets a list, left empty if unwanted, so that positions still match the columns
    // of the file. With wanted {false, true} and three columns, only the second is filled; a
    // column beyond the end of the flags counts as unwanted.
    const std::size_t position = columns.size();
    ChecksumList& texts = columns.emplace_back();
    if (wanted == nullptr || (position < wanted->size() && (*wanted)[position])) {
      texts = read_checksum_list(json);
    } else {
      // Still requires an array of strings, so a malformed entry fails even in a column that is
      // passed over.
      json.array(LIST, [&] { json.string_length(); });
    }
  });
  return columns;
}

BatchChecksums read_batch_checksums(support::JsonReader& json, const std::vector<bool>* wanted) {
  BatchChecksums batch;
  support::read_json_record(
      json, "struct BatchChecksums",
      {{"columns", REQUIRED, [&] { batch.columns = read_column_checksums(json, wanted); }}});
  return batch;
}

void read_checksums_members(support::JsonReader& json, const std::vector<bool>* wanted,
                            ChecksumsDocument& checksums) {
  const auto read_batch = [&] { checksums.batches.push_back(read_batch_checksums(json, wanted)); };
  const auto read_dictionary = [&](const std::string& position) {
    // Dictionary lists are stored whatever columns are wanted. Should a position come twice, the
    // later list replaces the earlier.
    checksums.dictionaries.insert_or_assign(position, read_checksum_list(json));
  };
  support::read_json_record(
      json, "struct ChecksumsDocument",
      {{"version", REQUIRED, [&] { checksums.version = read_u32(json); }},
       {"algorithm", REQUIRED, [&] { checksums.algorithm = json.string(); }},
       {"batches", REQUIRED, [&] { json.array(LIST, read_batch); }},
       {"dictionaries", DEFAULTED, [&] { json.object("a map", read_dictionary); }}});
}

}  // namespace

DatasetDocument parse_dataset_document(std::optional<std::string_view> text,
                                       const TableNames* wanted_tables) {
  DatasetDocument dataset;
  // Without a text the result is the default document, and validation is not run on it.
  if (!text) return dataset;
  within_document("dataset document", [&] {
    RawNotes notes;
    support::JsonReader json(*text);
    read_dataset_members(json, wanted_tables, dataset, notes);
    json.finish();
    // Decoding a note can raise a JSON fault of its own, so this stays inside within_document. It
    // also has to come before validation, which would otherwise see a document without notes.
    dataset.notes = number_raw_notes(notes, "dataset");
  });
  validate_dataset_document(dataset);
  return dataset;
}

// The field lends its name to the error text and is what the finished profile is validated
// against.
ArrowFieldProfile parse_field_document(const arrow::Field& field, std::string_view text,
                                       support::UnknownMembers unknown) {
  ArrowFieldProfile profile;
  within_document(fmt::format("field document on `{}`", field.name), [&] {
    RawNotes notes;
    support::JsonReader json(text);
    read_field_members(json, unknown, profile, notes);
    json.finish();
    profile.notes = number_raw_notes(notes, "field");
  });
  validate_field_document(field, profile);
  return profile;
}

// Picks just the table's name out of a field document. Other members are skipped, so {"version":
// 1, "label": "x", "value_labels": "yesno"} gives "yesno" if 1 is DOCUMENT_VERSION. Bad JSON,
// another version and a null or absent name all give nothing, and the caller cannot tell them
// apart.
std::optional<std::string> deserialize_value_label_reference(std::string_view text) {
  std::uint32_t version = DOCUMENT_VERSION;
  std::optional<std::string> table;
  try {
    support::JsonReader json(text);
    support::read_json_record(json, "struct RawValueLabelReference",
                              {{"version", REQUIRED, [&] { version = read_u32(json); }},
                               {"value_labels", NULLABLE, [&] { table = json.string(); }}},
                              support::UnknownMembers::Skip);
    json.finish();
  } catch (const support::JsonError&) {
    return std::nullopt;
  }
  return version == DOCUMENT_VERSION ? table : std::nullopt;
}

ChecksumsDocument parse_checksums_document(std::string_view text,
                                           const std::vector<bool>* wanted_columns) {
  ChecksumsDocument checksums;
  within_document("checksums document", [&] {
    support::JsonReader json(text);
    read_checksums_members(json, wanted_columns, checksums);
    json.finish();
  });
  // Validation sees an empty list for each column that was not wanted, so it cannot treat an empty
  // list as a fault when columns are filtered.
  validate_checksums_document(checksums);
  return checksums;
}

}  // namespace quarvel::cache
