/*
 * Turns the sections behind the header into the list of variables, with a type, a cell offset and
 * four texts for each. read_variables sizes the list, takes the type codes first because the cell
 * offsets add up from them, then makes one pass over the variables per text section. field_width
 * serves both descriptor_bytes, which sizes a section, and read_texts, which steps through one, so
 * the two agree. The sort list is sized here but its entries are not read.
 */
#include "core/dta/read/descriptors.h"

#include "core/dta/read/error.h"

namespace quarvel::dta {
namespace {

// Ties a section to the member that takes its text, so that one loop serves four sections. The
// contexts are phrases for error messages.
struct TextSection {
  Section section;
  std::string DtaVariable::*text;
  std::string_view tagged_context;
  std::string_view legacy_context;
};

constexpr TextSection TEXT_SECTIONS[] = {
    {Section::Varnames, &DtaVariable::name, "reading variable names",
     "reading legacy variable names"},
    {Section::Formats, &DtaVariable::format, "reading variable formats",
     "reading legacy display formats"},
    {Section::ValueLabelNames, &DtaVariable::value_label_name, "reading variable value-label names",
     "reading legacy value-label names"},
    {Section::VariableLabels, &DtaVariable::label, "reading variable labels",
     "reading legacy variable labels"},
};

std::size_t field_width(Section section, stata::Release release) {
  const FieldWidths widths = field_widths(release);
  switch (section) {
    case Section::VariableTypes: return widths.type_code;
    case Section::Sortlist: return widths.sort_entry;
    case Section::Formats: return widths.format;
    case Section::VariableLabels: return widths.label;
    // Variable names and value-label names share this width.
    default: return widths.name;
  }
}

stata::DtaStorageType read_type(FileCursor& in, stata::Release release) {
  const bool tagged = is_tagged(release);
  const std::uint16_t code = tagged ? in.read_number<std::uint16_t>("reading variable types")
                                    : in.read_number<std::uint8_t>("reading legacy variable types");
  const auto type = tagged ? decode_modern_type_code(code)
                           : decode_legacy_type_code(static_cast<std::uint8_t>(code), release);
  if (!type) throw DtaReadError("unknown type code {} for format v{}", code, release);
  return *type;
}

void read_texts(FileCursor& in, const TextSection& texts, DtaMetadata& metadata) {
  const std::size_t width = field_width(texts.section, metadata.release);
  const auto context = is_tagged(metadata.release) ? texts.tagged_context : texts.legacy_context;
  in.seek(metadata.payload_offset(texts.section));
  for (DtaVariable& variable : metadata.variables) {
    variable.*texts.text = decode_field(metadata.encoding, in.read(width, context));
  }
}

}  // namespace

std::uint64_t descriptor_bytes(Section section, stata::Release release,
                               std::uint32_t variable_count) {
  // The sort list has one entry more than there are variables: 3 variables with two-byte entries
  // take (3 + 1) * 2 = 8 bytes. The 64-bit term also keeps the sum from wrapping at the largest
  // 32-bit count.
  const std::uint64_t terminators = section == Section::Sortlist ? 1 : 0;
  return (variable_count + terminators) * field_width(section, release);
}

void read_variables(FileCursor& in, std::uint32_t variable_count, DtaMetadata& metadata) {
  support::allocating(variable_count * sizeof(DtaVariable), "metadata variables",
                      [&] { metadata.variables.resize(variable_count); });
  in.seek(metadata.payload_offset(Section::VariableTypes));
  for (DtaVariable& variable : metadata.variables) {
    variable.type = read_type(in, metadata.release);
    // The row width so far is where the next cell starts: widths 4, 8 and 2 give offsets 0, 4 and
    // 12 and a row of 14. This relies on a row width of 0 at entry.
    variable.offset = metadata.row_width;
    metadata.row_width += variable.type.cell_width();
  }
  for (const TextSection& texts : TEXT_SECTIONS) read_texts(in, texts, metadata);
}

}  // namespace quarvel::dta
