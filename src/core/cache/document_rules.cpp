/*
 * Decides whether a dataset, field or checksums document keeps its rules, and stops at the first
 * broken one by throwing through reject(). A field document takes the longest path: after its
 * version check, a temporary FieldRules holds the profile against its Arrow field and follows one
 * of two branches, with Stata storage or without. Datasets and fields share the checks of notes
 * and characteristics, which take the offender's name as context for the message. The checks of a
 * value-label entry and of a characteristic report a fault without throwing, so a caller can word
 * its own error. Whether a field's value-label table exists needs the dataset too, so that is a
 * separate call.
 */
#include "core/cache/document_rules.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <span>
#include <utility>

#include "core/cache/error.h"
#include "core/stata/names.h"
#include "core/support/utf8.h"

namespace quarvel::cache {
namespace {

using arrow::TypeId;

template <class... Args>
[[noreturn]] void reject(fmt::format_string<Args...> detail, Args&&... args) {
  throw ArrowCacheError::malformed_profile(fmt::format(detail, std::forward<Args>(args)...));
}

// Only the list decides T, because type_identity_t keeps `value` out of deduction. Calls whose
// list mixes types, or holds literals to be compared as string_view, must name T themselves.
template <class T>
bool is_one_of(std::type_identity_t<T> value, std::initializer_list<T> choices) {
  return std::find(choices.begin(), choices.end(), value) != choices.end();
}

// Unicode's White_Space.
bool is_white_space(char32_t character) {
  return (character >= '\t' && character <= '\r') || (character >= 0x2000 && character <= 0x200A) ||
         is_one_of<char32_t>(character,
                             {' ', 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000});
}

bool is_trimmed_name(std::string_view name) {
  // This must come first, since size() - 1 would wrap around for an empty name.
  if (name.empty()) return false;
  // The last character may take several bytes, so the name is split at a character boundary and
  // not simply one byte before its end.
  const std::string_view last =
      name.substr(support::cut_at_character(name, name.size() - 1).size());
  return !is_white_space(support::first_character(name).code_point) &&
         !is_white_space(support::first_character(last).code_point);
}

void validate_notes(std::string_view context, std::span<const stata::DtaNote> notes) {
  // Starting from 0 and asking for a strict rise refuses number 0, duplicates and disorder in one
  // comparison. For 1, 3, 3 the third note fails, because 3 <= 3.
  std::uint32_t previous = 0;
  for (const stata::DtaNote& note : notes) {
    if (!stata::is_valid_decoded_note(note.number, note.text) || note.number <= previous) {
      reject(
          "{} notes must have unique ascending numbers from 1 through 9999 and valid bounded text",
          context);
    }
    previous = note.number;
  }
}

void validate_characteristics(std::string_view context,
                              std::span<const stata::DtaCharacteristic> characteristics) {
  // A new rule for each call, so a name may recur on the dataset and on several fields, but not
  // within one list.
  CharacteristicRule rule;
  for (const stata::DtaCharacteristic& characteristic : characteristics) {
    if (!rule.admits(characteristic)) reject("{} {}", context, CharacteristicRule::BROKEN);
  }
}

// The width may have a plus sign, but no zero directly after "str".
bool is_valid_string_storage(std::string_view storage) {
  if (storage == "strL") return true;
  if (!storage.starts_with("str") || storage.starts_with("str0")) return false;
  // Drops "str+" or "str", so that only digits should remain: "str+12" and "str12" both leave
  // "12".
  storage.remove_prefix(storage.starts_with("str+") ? 4 : 3);
  const char* const end = storage.data() + storage.size();
  // The zero matters: from_chars leaves `width` alone when it finds no digits or a number too
  // large for 16 bits. "str" and "str70000" both reach `end`, and are refused only because the
  // width is still 0. For "str12x" parsing stops at the x, short of `end`.
  std::uint16_t width = 0;
  return std::from_chars(storage.data(), end, width).ptr == end && width >= 1 &&
         width <= stata::MAX_STR_WIDTH;
}

// The types on which a profile may declare the class "double".
bool is_plain_double(TypeId type) {
  return is_one_of(type, {TypeId::Int64, TypeId::UInt16, TypeId::UInt32, TypeId::UInt64,
                          TypeId::Float32, TypeId::Float64});
}

// Asked only for fields without Stata storage. The integer types that is_plain_double leaves out,
// such as Int32, cannot carry labels here.
bool can_carry_value_labels(TypeId type) {
  return is_plain_double(type) ||
         is_one_of(type, {TypeId::Timestamp, TypeId::Date32, TypeId::Duration});
}

// Nothing for a class that is not supported.
std::optional<bool> class_fits_type(std::string_view name, const arrow::DataType& type) {
  // The result has three states: nothing for an unknown class, false for a known class on the
  // wrong type, true for a match. The caller words the first two differently, so a new class needs
  // its line here before it is accepted on a field without Stata storage.
  const TypeId id = type.id;
  if (name == "logical") return id == TypeId::Boolean;
  if (name == "integer") {
    return is_one_of(id, {TypeId::Int8, TypeId::Int16, TypeId::Int32, TypeId::UInt8});
  }
  if (name == "double") return is_plain_double(id);
  if (name == "character") return arrow::is_string(id);
  if (name == "factor") return type.is_dictionary() && type.key == TypeId::Int32;
  if (name == "raw") return id == TypeId::UInt8;
  if (name == "Date") return id == TypeId::Float64 || id == TypeId::Date32;
  if (name == "POSIXct") return id == TypeId::Float64 || id == TypeId::Timestamp;
  if (name == "difftime") return id == TypeId::Float64 || id == TypeId::Duration;
  if (name == "haven_labelled") return id == TypeId::Float64;
  return std::nullopt;
}

// These are the classes that class_fits_type accepts on Float64, the one type that may use payload
// encoding without Stata storage. Keep the two lists in step.
bool class_allows_payload(std::string_view name) {
  return is_one_of<std::string_view>(name,
                                     {"Date", "double", "POSIXct", "difftime", "haven_labelled"});
}

// These two class names are unknown to class_fits_type, so a profile can use them only together
// with Stata storage.
bool suits_stata_storage(const ArrowRSemantics& r) {
  return (r.class_name == "dta_numeric" || r.class_name == "stata_numeric") && !r.ordered &&
         !r.tz && !r.units;
}

// What a field document declares, held against the Arrow field that carries the data.
class FieldRules {
 public:
  // Keeps references to the field and the profile, so both must outlive this object. The context
  // begins each message, as in "field `price` declares ...".
  FieldRules(const arrow::Field& field, const ArrowFieldProfile& profile)
      : field_(field), profile_(profile), context_(fmt::format("field `{}`", field.name)) {}

  // String storage is checked first because it also excludes Stata storage, and the storage branch
  // returns early. That branch has its own test of the R semantics, and does not reach the type
  // check for value labels.
  void validate() const {
    if (profile_.string_storage) validate_string_storage(*profile_.string_storage);
    validate_notes(context_, profile_.notes);
    validate_characteristics(context_, profile_.characteristics);
    if (profile_.storage) return validate_stata_storage(*profile_.storage);
    validate_missing_without_storage();
    if (profile_.r) validate_r_semantics(*profile_.r);
    require_type(!profile_.value_labels || can_carry_value_labels(field_.type.id), "value labels");
  }

 private:
  // Being noreturn, this lets callers go on after a failed test without an else, as
  // validate_r_semantics does before it reads *fits.
  [[noreturn]] void refuse(std::string_view declaration) const {
    reject("{} declares {}", context_, declaration);
  }

  void require(bool holds, std::string_view declaration) const {
    if (!holds) refuse(declaration);
  }

  // The type text is formatted only on failure, so a fitting type does not pay for it.
  void require_type(bool fits, std::string_view what) const {
    if (fits) return;
    refuse(fmt::format("{} incompatible with Arrow type {}", what, data_type_text(field_.type)));
  }

  void validate_string_storage(std::string_view storage) const {
    if (!is_valid_string_storage(storage)) {
      refuse(fmt::format("invalid string storage `{}`", storage));
    }
    require_type(!profile_.storage && field_.type.id == TypeId::Utf8, "string storage");
  }

  void validate_stata_storage(stata::NumericKind storage) const {
    require_type(field_.type.id == storage_arrow_type(storage), "Stata storage");
    require(profile_.missing == missing_encoding_of(storage),
            "a missing encoding incompatible with its Stata storage");
    // A source release may accompany every storage kind but double.
    require(storage != stata::NumericKind::Double || !profile_.missing_release,
            "a source missing release for double storage");
    require(!field_.nullable, "raw Stata missing storage on a nullable Arrow field");
    require(!profile_.r || suits_stata_storage(*profile_.r),
            "R semantics incompatible with its Stata storage");
  }

  // Without storage, a profile may declare no missing encoding at all, or the payload encoding.
  // The latter needs a Float64 field that is not nullable and an R class from
  // class_allows_payload; a profile without R semantics is refused.
  void validate_missing_without_storage() const {
    require(!profile_.missing_release, "a source missing release without Stata storage");
    if (!profile_.missing) return;
    require(profile_.missing == MissingEncoding::Payload,
            "sentinel missing encoding without Stata storage");
    require(field_.type.id == TypeId::Float64 && !field_.nullable,
            "payload missing encoding on an incompatible Arrow field");
    require(profile_.r && class_allows_payload(profile_.r->class_name),
            "payload missing encoding without compatible R semantics");
  }

  void validate_r_semantics(const ArrowRSemantics& r) const {
    // An unknown class must be refused before *fits is read, because the optional is then empty.
    const std::optional<bool> fits = class_fits_type(r.class_name, field_.type);
    if (!fits) refuse(fmt::format("unsupported R class `{}`", r.class_name));
    require_type(*fits, fmt::format("R class `{}`", r.class_name));
    require(!r.ordered || r.class_name == "factor", "`r.ordered` without factor semantics");
    require(!r.tz || r.class_name == "POSIXct", "`r.tz` without POSIXct semantics");
    // Units are optional even for difftime, but units that are given need both that class and a
    // known length in seconds.
    if (!r.units) return;
    require(r.class_name == "difftime", "`r.units` without difftime semantics");
    require(difftime_unit_seconds(*r.units).has_value(), "unsupported difftime units");
  }

  const arrow::Field& field_;
  const ArrowFieldProfile& profile_;
  std::string context_;
};

}  // namespace

// Names gather in the object, so use one object for each list. An invalid characteristic is
// refused before its name is recorded; a repeated name fails because the set already holds it.
bool CharacteristicRule::admits(const stata::DtaCharacteristic& characteristic) {
  return stata::is_valid_decoded_characteristic(characteristic.name, characteristic.value) &&
         names_.insert(characteristic.name).second;
}

std::optional<std::string> value_label_entry_fault(std::string_view table, std::size_t index,
                                                   const ArrowValueLabelEntry& entry) {
  const auto fault = [&](std::string_view finding) {
    return fmt::format("value-label table `{}` entry {} {}", table, index, finding);
  };
  // Equal flags mean that both are present or both are absent, and either is a fault.
  if (entry.value.has_value() == entry.tag.has_value()) {
    return fault("must contain exactly one of `value` or `tag`");
  }
  // An entry with a plain value has no tag, and an empty optional does not equal system missing,
  // so it passes.
  if (entry.tag == stata::SYSTEM_MISSING) {
    return fault(
        "uses system missing `.`; only nonmissing values and extended missing tags `.a` through "
        "`.z` are valid");
  }
  return std::nullopt;
}

std::string duplicate_table_message(std::string_view table) {
  return fmt::format("duplicate value-label table name `{}`", table);
}

void validate_dataset_document(const DatasetDocument& document) {
  if (document.version != DOCUMENT_VERSION) reject("dataset document version {}", document.version);
  // An absent container is fine; one that is present may not be empty or begin or end with white
  // space.
  if (document.output_container && !is_trimmed_name(*document.output_container)) {
    reject("dataset output_container must be a nonempty name without surrounding whitespace");
  }
  validate_notes("dataset", document.notes);
  validate_characteristics("dataset", document.characteristics);
  // Only the entries are examined, so a table without entries passes. The index in a message
  // counts from 0.
  for (const auto& [table, entries] : document.value_labels) {
    for (std::size_t index = 0; index < entries.size(); ++index) {
      if (const auto fault = value_label_entry_fault(table, index, entries[index])) {
        // The fault goes in as an argument because it holds a table name from the document, whose
        // braces must not be taken for a format.
        reject("{}", *fault);
      }
    }
  }
}

void validate_field_document(const arrow::Field& field, const ArrowFieldProfile& profile) {
  if (profile.version != DOCUMENT_VERSION) {
    reject("field document version {} on `{}`", profile.version, field.name);
  }
  FieldRules(field, profile).validate();
}

// Only these two members are tested. The number of batches and the checksum texts are left to
// others.
void validate_checksums_document(const ChecksumsDocument& document) {
  if (document.version != DOCUMENT_VERSION) {
    reject("checksums document version {}", document.version);
  }
  if (document.algorithm != CHECKSUM_ALGORITHM) {
    reject("unknown checksum algorithm `{}`", document.algorithm);
  }
}

void check_value_label_reference(std::string_view field_name, const ArrowFieldProfile& profile,
                                 const DatasetDocument& dataset) {
  if (profile.value_labels && !dataset.value_labels.contains(*profile.value_labels)) {
    reject("field `{}` refers to missing value-label table `{}`", field_name,
           *profile.value_labels);
  }
}

void insert_value_label_table(DatasetDocument& document, std::string name,
                              ValueLabelEntries entries) {
  // emplace may have moved from `name` even when it inserts nothing, so the message reads the key
  // from the table already there. That table stays as it was.
  const auto [table, inserted] = document.value_labels.emplace(std::move(name), std::move(entries));
  if (!inserted) throw ArrowCacheError(duplicate_table_message(table->first));
}

}  // namespace quarvel::cache
