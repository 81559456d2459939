/*
 * Checks a dataset's metadata against the limits of the file format and throws at the first fault.
 * The helpers return a Fault, which is a text without the variable it concerns, or nothing; the
 * functions that know the variable or the dataset turn it into a DtaWriteError of the fitting
 * kind. The order is the variable count, the dataset's own metadata, the variables one by one, and
 * last the value-label tables they refer to. Sets and maps made for one pass find duplicate names,
 * and hold views into the dataset rather than copies.
 */
#include "core/dta/write/validation.h"

#include <fmt/core.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/dta/layout.h"
#include "core/dta/write/display_format.h"
#include "core/dta/write/error.h"
#include "core/stata/names.h"
#include "core/stata/ranges.h"
#include "core/support/quoting.h"
#include "core/support/utf8.h"

namespace quarvel::dta {
namespace {

constexpr std::size_t MAX_VARIABLES = 120'000;
constexpr std::size_t MAX_FORMAT_BYTES = 56;
constexpr std::size_t MAX_LABEL_CHARACTERS = 80;
// 80 characters of four bytes each come to exactly this many.
constexpr std::size_t MAX_LABEL_BYTES = 320;

constexpr std::string_view NAME_RULE =
    "must be a valid Stata name of at most 32 Unicode characters";

// Compared exactly, case included. Names such as `str80` are not listed, as is_string_type_name()
// catches them.
constexpr std::string_view RESERVED_NAMES[] = {
    "alias", "_all",  "_b",    "_coef",    "_cons",   "_n",      "_N",      "_pi",   "_pred",
    "_r_b",  "_rc",   "_r_ci", "_r_cri",   "_r_crlb", "_r_crub", "_r_df",   "_r_lb", "_r_p",
    "_r_se", "_r_ub", "_r_z",  "_r_z_abs", "_se",     "_skip",   "_weight", "byte",  "double",
    "float", "int",   "long",  "in",       "if",      "strL",    "using",   "with"};

// What is wrong, if anything. The caller says with what.
using Fault = std::optional<std::string>;
using NameSet = std::unordered_set<std::string_view>;

constexpr std::string_view MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The number that `digits` spell, or -1. A leading blank stands for a zero, as in a day of " 9".
int number_of(std::string_view digits, bool blank_lead = false) {
  int number = 0;
  for (std::size_t at = 0; at < digits.size(); ++at) {
    const char c = digits[at];
    // Only the first character may be blank: " 9" gives 9, but two blanks give -1.
    if (at == 0 && blank_lead && c == ' ') continue;
    if (c < '0' || c > '9') return -1;
    // There is no check for overflow, so callers must pass few digits; here they pass two or four.
    number = 10 * number + (c - '0');
  }
  return number;
}

int days_in_month(int month, int year) {
  constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  // Months count from 0, so 1 is February. 2000 and 2024 are leap years, 1900 is not.
  return DAYS[month] + (month == 1 && leap);
}

// Stata's own form, "dd Mon yyyy hh:mm", which other readers parse.
bool is_stata_timestamp(std::string_view text) {
  constexpr std::string_view FORM = "dd Mon yyyy hh:mm";
  // With the length settled first, the fixed positions used below all exist.
  if (text.size() != FORM.size()) return false;
  for (std::size_t at = 0; at < FORM.size(); ++at) {
    // Only the separators are compared here; the letters of FORM just mark places that are parsed
    // below.
    if ((FORM[at] == ' ' || FORM[at] == ':') && text[at] != FORM[at]) return false;
  }
  const auto month = std::ranges::find(MONTHS, text.substr(3, 3)) - std::begin(MONTHS);
  const int year = number_of(text.substr(7, 4));
  // An unknown month has index 12, past the end of the table in days_in_month(), so it must be
  // turned away before that call.
  if (month == std::ssize(MONTHS) || year < 0) return false;
  const auto within = [](int number, int low, int high) { return number >= low && number <= high; };
  // The -1 of a malformed number falls below each lower bound and so fails too. "29 Feb 2024
  // 10:00" passes, while the same day in 2023 fails, as that month has 28 days.
  return within(number_of(text.substr(0, 2), /*blank_lead=*/true), 1,
                days_in_month(static_cast<int>(month), year)) &&
         within(number_of(text.substr(12, 2)), 0, 23) &&
         within(number_of(text.substr(15, 2)), 0, 59);
}

bool fits_field(std::string_view text, std::size_t max_bytes) {
  // Counts bytes, not characters, and lets an empty text through; a caller that needs content
  // checks for it.
  return text.size() <= max_bytes && !support::contains_nul(text);
}

// "str1", "str80" and so on, whether or not there is such a type.
bool is_string_type_name(std::string_view name) {
  constexpr std::string_view PREFIX = "str";
  if (!name.starts_with(PREFIX)) return false;
  const std::string_view width = name.substr(PREFIX.size());
  // "str80" is a type name; "str", "str08" and "str8x" are not.
  return !width.empty() && width.front() != '0' &&
         width.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_valid_dta_name(std::string_view name) {
  return stata::is_valid_stata_name(name) && std::ranges::count(RESERVED_NAMES, name) == 0 &&
         !is_string_type_name(name);
}

Fault validate_label_text(std::string_view text, std::string_view field) {
  if (support::contains_nul(text)) return fmt::format("{} contains a NUL character", field);
  // Characters and bytes are limited separately, and characters go first: 81 ASCII letters fail
  // here, though they are far below the byte limit.
  if (const std::size_t count = support::count_characters(text); count > MAX_LABEL_CHARACTERS) {
    return fmt::format("{} has {} Unicode characters; maximum is {}", field, count,
                       MAX_LABEL_CHARACTERS);
  }
  if (text.size() > MAX_LABEL_BYTES) {
    return fmt::format("{} has {} UTF-8 bytes; maximum is {}", field, text.size(), MAX_LABEL_BYTES);
  }
  return std::nullopt;
}

Fault validate_write_notes(std::span<const stata::DtaNote> notes) {
  if (notes.size() > stata::MAX_NOTE_NUMBER) {
    return fmt::format("has {} notes; maximum is {}", notes.size(), stata::MAX_NOTE_NUMBER);
  }
  std::unordered_set<std::uint32_t> numbers;
  for (const stata::DtaNote& note : notes) {
    // The note's own fault goes before the duplicate check, so a repeated number is reported only
    // for a note that is otherwise valid.
    if (const Fault fault = stata::dta_note_fault(note.number, note.text)) {
      return fmt::format("note {} {}", note.number, *fault);
    }
    if (!numbers.insert(note.number).second) {
      return fmt::format("has two notes numbered {}", note.number);
    }
  }
  return std::nullopt;
}

Fault validate_write_characteristics(std::span<const stata::DtaCharacteristic> characteristics) {
  NameSet names;
  for (const auto& [name, value] : characteristics) {
    if (const Fault fault = stata::dta_characteristic_fault(name, value)) {
      return fmt::format("characteristic `{}` {}", name, *fault);
    }
    // insert() tells whether the name was new, so one lookup both checks and records it.
    if (!names.insert(name).second) return fmt::format("has two characteristics named `{}`", name);
  }
  return std::nullopt;
}

Fault validate_annotations(const stata::Annotations& annotations) {
  if (Fault fault = validate_write_notes(annotations.notes)) return fault;
  return validate_write_characteristics(annotations.characteristics);
}

Fault validate_dataset_metadata(const WriteDataset& dataset) {
  if (Fault fault = validate_label_text(dataset.label, "dataset label")) return fault;
  // Annotation faults do not say whose they are, so the owner is put in front here; for a
  // variable, the error carries its name. The label's fault above already has its subject.
  if (const Fault fault = validate_annotations(dataset.annotations)) return "dataset " + *fault;
  // An empty timestamp is allowed and skips the parse.
  if (!dataset.timestamp.empty() && !is_stata_timestamp(dataset.timestamp)) {
    return "timestamp must be empty or of the form \"dd Mon yyyy hh:mm\", such as \"29 Dec 2026 "
           "10:00\"";
  }
  return std::nullopt;
}

Fault validate_storage_and_format(stata::DtaStorageType storage, std::string_view format) {
  // The width is checked for fixed strings only; the other kinds pass on to the format.
  if (storage.kind == stata::StorageKind::Str &&
      (storage.width < 1 || storage.width > stata::MAX_STR_WIDTH)) {
    return "fixed-string width must be between 1 and 2045 bytes";
  }
  // Length and NUL are settled before the format is parsed, so the message below quotes at most 56
  // bytes of it.
  if (format.empty() || !fits_field(format, MAX_FORMAT_BYTES)) {
    return "display format must contain 1 to 56 UTF-8 bytes and no NUL";
  }
  if (!is_valid_display_format(storage, format)) {
    return fmt::format("display format {} is malformed or incompatible with {} storage",
                       support::debug_quoted(format), stata::storage_type_fmt(storage));
  }
  return std::nullopt;
}

Fault validate_variable(const WriteVariable& variable, NameSet& names) {
  const stata::Annotations& annotations = variable.annotations;
  // In the file, notes and characteristics name their target, and `_dta` stands for the dataset,
  // so those of such a variable would be taken for the dataset's. Without any, the variable goes
  // on to the usual checks.
  if (variable.name == DATASET_TARGET &&
      !(annotations.notes.empty() && annotations.characteristics.empty())) {
    return "notes and characteristics on a variable named `_dta` cannot be represented in DTA";
  }
  if (Fault fault = validate_annotations(annotations)) return fault;
  if (!is_valid_dta_name(variable.name)) return fmt::format("name {}", NAME_RULE);
  // The name is recorded as a side effect, so this must run once for each variable, with the same
  // set throughout.
  if (!names.insert(variable.name).second) return "variable names must be unique";
  if (Fault fault = validate_storage_and_format(variable.storage, variable.format)) return fault;
  return validate_label_text(variable.label, "variable label");
}

void validate_variables(std::span<const WriteVariable> variables) {
  // Sized for all names at once, so that the set need not rehash as it fills.
  NameSet names(variables.size());
  for (const WriteVariable& variable : variables) {
    if (const Fault fault = validate_variable(variable, names)) {
      throw DtaWriteError::invalid_variable(variable.name, *fault);
    }
    // Checked in the same pass, so a string variable with value labels is reported before any
    // fault of a later variable.
    if (variable.value_labels != nullptr && !variable.storage.is_numeric()) {
      throw DtaWriteError::invalid_value_labels(
          variable.name, "string variables cannot have numeric value labels");
    }
  }
}

// Duplicate keys pass: a file can hold them.
Fault validate_value_label_entries(std::span<const WriteValueLabelEntry> entries) {
  // The size goes first, which bounds the loop below.
  if (entries.size() > MAX_VALUE_LABEL_ENTRIES) {
    return fmt::format("table has {} entries; maximum is {}", entries.size(),
                       MAX_VALUE_LABEL_ENTRIES);
  }
  for (const auto& [key, text] : entries) {
    // Only `.` is refused among the missing values; a key with another one goes on to the checks
    // below.
    if (key.missing == stata::SYSTEM_MISSING) return "system missing cannot have a value label";
    if (!stata::is_representable_as(stata::NumericKind::Long, key.integer)) {
      return "integer key is outside Stata's long range";
    }
    // An empty label text passes.
    if (!fits_field(text, MAX_VALUE_LABEL_BYTES)) {
      return fmt::format("label text must contain at most {} UTF-8 bytes and no NUL",
                         MAX_VALUE_LABEL_BYTES);
    }
  }
  return std::nullopt;
}

using TablesByName = std::unordered_map<std::string_view, const RegistryTable*>;

Fault validate_table(const RegistryTable& table, TablesByName& tables) {
  if (!is_valid_dta_name(table.name)) {
    return fmt::format("table name {} {}", support::debug_quoted(table.name), NAME_RULE);
  }
  // The first table of a name stays in the map; a later one of that name changes nothing and is
  // compared with it.
  const auto [bound, is_new] = tables.emplace(table.name, &table);
  // Entries are checked once for each name. If ten variables share a table, the other nine stop at
  // the pointer comparison below.
  if (is_new) return validate_value_label_entries(table.entries);
  // A separate table with equal entries needs no check of its own, since the first one has passed
  // it. Equality includes the order of the entries if their container compares in sequence.
  if (bound->second == &table || bound->second->entries == table.entries) return std::nullopt;
  return fmt::format("table name {} is associated with different mappings",
                     support::debug_quoted(table.name));
}

void validate_tables(std::span<const WriteVariable> variables) {
  TablesByName tables;
  for (const WriteVariable& variable : variables) {
    // A null pointer means that the variable has no value labels.
    if (variable.value_labels == nullptr) continue;
    if (const Fault fault = validate_table(*variable.value_labels, tables)) {
      throw DtaWriteError::invalid_value_labels(variable.name, *fault);
    }
  }
}

}  // namespace

void validate_write_dataset(const WriteDataset& dataset) {
  const std::size_t count = dataset.variables.size();
  // Later steps of the writer need at least one variable, for instance to have a row width above
  // zero.
  if (count == 0) throw DtaWriteError::no_variables();
  if (count > MAX_VARIABLES) throw DtaWriteError::too_many_variables(count, MAX_VARIABLES);
  if (const Fault fault = validate_dataset_metadata(dataset)) {
    throw DtaWriteError::invalid_metadata(*fault);
  }
  // All variables are checked before any table, so a bad name in the last variable is reported
  // ahead of a bad table on the first.
  validate_variables(dataset.variables);
  validate_tables(dataset.variables);
}

}  // namespace quarvel::dta
