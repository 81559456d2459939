/*
 * Reads characteristics from both forms of the file and attaches them to the dataset or its
 * variables. One walker follows the tags up to the start of the data section, the other follows
 * type and length headers up to a terminator. Both check the framing and pass the records to a
 * CharacteristicCollector, which checks, decodes and places them. Framing errors are thrown at
 * once, but the collector holds back its first fault, so finish() must follow the walk; it also
 * puts the notes in order.
 */
#include "core/dta/read/characteristics.h"

#include <algorithm>

#include "core/dta/read/error.h"
#include "core/stata/names.h"
#include "core/support/quoting.h"
#include "core/support/utf8.h"

namespace quarvel::dta {
namespace {

constexpr std::string_view RECORD_OPENING = "<ch>";
constexpr std::string_view RECORD_CLOSING = "</ch>";
constexpr std::uint8_t EXPANSION_TERMINATOR = 0;
constexpr std::uint8_t EXPANSION_CHARACTERISTIC = 1;

void sort_notes(stata::Annotations& annotations) {
  std::ranges::sort(annotations.notes, {}, &stata::DtaNote::number);
}

void read_tagged_record(FileCursor& in, std::uint64_t section_end,
                        CharacteristicCollector& collector) {
  const std::size_t length = in.read_number<std::uint32_t>("reading characteristic length");
  const std::uint64_t start = in.position();
  // read_record subtracts the width of the names from the length, so a shorter record must be
  // refused here.
  if (length < collector.names_width()) {
    throw DtaReadError::truncated("characteristic names", start, collector.names_width(), length);
  }
  // The closing tag has to fit before the section's end as well: a record of 300 bytes needs 305.
  const std::size_t needed = length + RECORD_CLOSING.size();
  // The minimum keeps the difference at zero when the cursor is already past the section's end,
  // where it would otherwise wrap.
  const std::uint64_t available = section_end - std::min(start, section_end);
  if (needed > available) {
    throw DtaReadError::truncated("characteristic payload", start, needed, available);
  }
  collector.read_record(in, length);
  in.expect_tag(RECORD_CLOSING, RECORD_CLOSING, "reading </ch>");
}

struct ExpansionHeader {
  std::uint8_t type;
  std::size_t length;
};

ExpansionHeader read_expansion_header(FileCursor& in, const DtaMetadata& metadata) {
  constexpr std::string_view CONTEXT = "reading legacy expansion field";
  const std::uint64_t start = in.position();
  const bool short_length = metadata.release <= 108;
  // The header is one type byte and a length of two or four bytes. Checking for all of it first
  // lets the error name the start of the field.
  if (start + (short_length ? 3 : 5) > metadata.sections[Section::EndOfFile]) {
    throw DtaReadError::unexpected_end(CONTEXT, start);
  }
  const auto type = in.read_number<std::uint8_t>(CONTEXT);
  const std::int32_t length =
      short_length ? in.read_number<std::int16_t>(CONTEXT) : in.read_number<std::int32_t>(CONTEXT);
  if (length < 0) {
    // The length follows the type byte, hence the offset of one.
    throw DtaReadError("negative expansion-field length {} at byte offset {}", length, start + 1);
  }
  if (type == EXPANSION_TERMINATOR && length != 0) {
    throw DtaReadError("invalid expansion-field terminator length {} at byte offset {}", length,
                       start);
  }
  return {type, static_cast<std::size_t>(length)};
}

}  // namespace

CharacteristicCollector::CharacteristicCollector(DtaMetadata& metadata)
    : metadata_(metadata), name_width_(field_widths(metadata.release).name) {}

void CharacteristicCollector::read_record(FileCursor& in, std::size_t length) {
  // Once a fault is held, later records are only stepped over, so that the walker can go on
  // checking the framing.
  if (first_fault_) return in.skip(length);
  const std::uint64_t start = in.position();
  const std::string_view names =
      in.read(names_width(), is_tagged(metadata_.release) ? "reading characteristic names"
                                                          : "reading legacy characteristic names");
  const std::string target_name = decode_field(metadata_.encoding, names.substr(0, name_width_));
  const std::string name = decode_field(metadata_.encoding, names.substr(name_width_));
  try {
    // The value is checked before the name and the target, so an overlong value is a fault even
    // where the variable is unknown.
    const std::string_view value = read_value(in, length - names_width());
    if (!stata::is_valid_stata_name(name)) {
      throw DtaReadError("invalid Stata characteristic name {} at byte offset {}",
                         support::debug_quoted(name), start + name_width_);
    }
    // A record whose target is no variable of the file is dropped without a fault.
    if (stata::Annotations* target = find_target(target_name)) keep(*target, name, value);
  } catch (const DtaReadError&) {
    first_fault_ = std::current_exception();
  }
  // A fault can leave the cursor anywhere in the record, so the end is set from its start and
  // length.
  in.seek(start + length);
}

std::string_view CharacteristicCollector::read_value(FileCursor& in, std::size_t length) const {
  const std::string_view what =
      is_tagged(metadata_.release) ? "characteristic value" : "legacy characteristic value";
  const std::uint64_t start = in.position();
  const auto require_at_most = [&](std::size_t maximum, std::size_t bytes) {
    if (bytes <= maximum) return;
    throw DtaReadError("{} at byte offset {} has {} bytes; maximum is {}", what, start, bytes,
                       maximum);
  };
  // One byte more than the limit is let through for a closing NUL, and longer fields are refused
  // before they are read. The second check then catches a field that uses the extra byte for text.
  require_at_most(stata::MAX_METADATA_TEXT + 1, length);
  const std::string_view field = in.read(length, what);
  require_at_most(stata::MAX_METADATA_TEXT, support::until_nul(field).size());
  return field;
}

stata::Annotations* CharacteristicCollector::find_target(const std::string& name) {
  if (name == DATASET_TARGET) return &metadata_.annotations;
  if (variables_.empty()) {
    for (DtaVariable& variable : metadata_.variables) {
      // The keys view the variables' names and the values point into the vector, so neither may
      // change while records are being read. Of two variables with the same name, the later one
      // gets the records.
      variables_[variable.name] = &variable.annotations;
    }
  }
  const auto found = variables_.find(name);
  return found == variables_.end() ? nullptr : found->second;
}

void CharacteristicCollector::keep(stata::Annotations& target, const std::string& name,
                                   std::string_view bytes) {
  const auto place_in = [&](auto& list) -> auto& {
    // A new name is given the index that emplace_back is about to fill. Records a, b, a get places
    // 0, 1 and 0, so the list has two entries and the third record overwrites the first.
    const auto [place, is_new] = places_.try_emplace({&target, name}, list.size());
    return is_new ? list.emplace_back() : list[place->second];
  };
  // Names that look like a note's but give no number are dropped silently, and so are reserved
  // ones.
  if (const auto number = stata::parse_note_number(name)) {
    place_in(target.notes) = {*number, decode_field(metadata_.encoding, bytes)};
  } else if (!stata::is_note_digits_name(name) && !stata::is_reserved_characteristic_name(name)) {
    place_in(target.characteristics) = {name, decode_field(metadata_.encoding, bytes)};
  }
}

void CharacteristicCollector::finish() {
  if (first_fault_) std::rethrow_exception(first_fault_);
  // Sorting moves the notes away from the indices in places_, so no record may be read after this.
  sort_notes(metadata_.annotations);
  for (DtaVariable& variable : metadata_.variables) sort_notes(variable.annotations);
}

void read_characteristics_section(FileCursor& in, const DtaMetadata& metadata,
                                  CharacteristicCollector& collector) {
  const std::string closing = closing_tag(Section::Characteristics);
  const std::uint64_t end = metadata.sections[Section::Data];
  // The closing tag is looked for where the map puts it before any record is read, so a wrong map
  // shows up first.
  in.seek(end - closing.size());
  in.expect_tag(closing);
  in.seek(metadata.sections[Section::Characteristics]);
  in.expect_tag(opening_tag(Section::Characteristics));
  for (;;) {
    const std::uint64_t start = in.position();
    const std::string_view tag = in.read(RECORD_OPENING.size(), "reading characteristic tag");
    if (tag == RECORD_OPENING) {
      // The four bytes just read are either a whole opening tag or the "</ch" of the section's
      // closing tag, for which the cursor goes back to compare it in full.
      read_tagged_record(in, end, collector);
    } else if (closing.starts_with(tag)) {
      in.seek(start);
      in.expect_tag(closing, closing, "reading </characteristics>");
      break;
    } else {
      throw DtaReadError::expected_tag("<ch> or </characteristics>", start);
    }
  }
  // A closing tag may turn up among the records, ahead of the one checked at the start; the walk
  // must end exactly where the data begins.
  if (in.position() != end) {
    throw DtaReadError::section_mismatch(section_name(Section::Data), end, in.position());
  }
}

void read_expansion_fields(FileCursor& in, const DtaMetadata& metadata,
                           CharacteristicCollector& collector) {
  in.seek(metadata.sections[Section::Characteristics]);
  for (;;) {
    const ExpansionHeader field = read_expansion_header(in, metadata);
    if (field.type == EXPANSION_TERMINATOR) return;
    // The header was found to lie within the file, so this difference cannot wrap.
    const std::uint64_t available = metadata.sections[Section::EndOfFile] - in.position();
    if (field.length > available) {
      throw DtaReadError::truncated("legacy expansion-field payload", in.position(), field.length,
                                    available);
    }
    // Fields of another type, or too short for two names, are passed over by their length.
    if (field.type == EXPANSION_CHARACTERISTIC && field.length >= collector.names_width()) {
      collector.read_record(in, field.length);
    } else {
      in.skip(field.length);
    }
  }
}

}  // namespace quarvel::dta
