/*
 * Indexes the strL section of a file by walking its records from the opening tag to the closing
 * one. read_record checks a record's header, extent, terminator and key before insert stores where
 * its content lies. The contents stay in the file; records_ keeps them in file order and slots_
 * leads from a key to a record's number.
 */
#include "core/dta/read/gso_index.h"

#include <algorithm>

#include <new>

#include "core/dta/read/error.h"

namespace quarvel::dta {
namespace {

// Must be a power of two, since slot_of wraps with a mask and takes its shift from the size.
constexpr std::size_t INITIAL_SLOTS = 16;
constexpr std::size_t HEADER_BYTES = 12;  // without the observation number

struct GsoHeader {
  StrlPointer key;
  std::uint8_t type;
  std::uint32_t length;
};

GsoHeader read_header(FileCursor& in, stata::Release release) {
  constexpr std::string_view CONTEXT = "reading GSO header";
  const std::uint64_t start = in.position();
  const std::size_t observation_width = tagged_widths(release).observation;
  // The whole header is read at once, so one that is cut short fails here before any field is
  // judged. The cursor then goes back to take the fields one by one.
  if (!in.read(HEADER_BYTES + observation_width, CONTEXT).starts_with(GSO_MARKER)) {
    throw DtaReadError::expected_tag("GSO marker", start);
  }
  in.seek(start + GSO_MARKER.size());
  GsoHeader header{};
  header.key.variable = in.read_number<std::uint32_t>(CONTEXT);
  header.key.observation = in.read_unsigned(observation_width, CONTEXT);
  const std::uint64_t type_offset = in.position();
  header.type = in.read_number<std::uint8_t>(CONTEXT);
  header.length = in.read_number<std::uint32_t>(CONTEXT);
  if (header.type != GSO_BINARY && header.type != GSO_TEXT) {
    throw DtaReadError("unsupported GSO type {} at byte offset {}", header.type, type_offset);
  }
  return header;
}

void require_content_before(std::uint64_t limit, std::uint64_t offset, std::uint32_t length) {
  if (offset + length <= limit) return;
  // The minimum keeps the subtraction from wrapping: with a limit of 100, content at 90 has 10
  // bytes available and content at 104 has 0.
  throw DtaReadError::truncated("GSO content", offset, length, limit - std::min(offset, limit));
}

void require_terminator(FileCursor& in, std::uint64_t offset, std::uint32_t length) {
  if (length > 0 && in.read_at(offset + length - 1, 1, "validating GSO text terminator")[0] == 0) {
    return;
  }
  throw DtaReadError("type-130 GSO payload at byte offset {} is not NUL-terminated", offset);
}

}  // namespace

GsoIndex::GsoIndex(FileCursor& in, const DtaMetadata& metadata)
    : metadata_(metadata), slots_(INITIAL_SLOTS, EMPTY) {
  const std::uint64_t end =
      metadata.sections[Section::ValueLabels] - closing_tag(Section::Strls).size();
  in.seek(metadata.payload_offset(Section::Strls));
  try {
    while (in.position() < end) read_record(in, end);
  } catch (const std::bad_alloc&) {
    throw support::OutOfMemory("the index of the file's strLs");
  }
}

void GsoIndex::read_record(FileCursor& in, std::uint64_t section_end) {
  const std::uint64_t start = in.position();
  const auto [key, type, length] = read_header(in, metadata_.release);
  const std::uint64_t content = in.position();
  // The file's end is tested first, so content that runs past it is reported with the bytes the
  // file has, not those of the section.
  require_content_before(metadata_.sections[Section::EndOfFile], content, length);
  require_content_before(section_end, content, length);
  if (type == GSO_TEXT) require_terminator(in, content, length);
  // Must precede key_of, whose keys are distinct only for cells within the table. A variable or
  // observation of 0 wraps to a huge number and is refused too.
  if (!key.names_strl_cell(metadata_)) {
    throw DtaReadError("invalid GSO key ({}, {}) at byte offset {}", key.variable, key.observation,
                       start);
  }
  const bool binary = type == GSO_BINARY;
  // A text of length 0 has already failed the terminator check, so the subtraction cannot wrap.
  if (!insert({key_of(key), content, binary ? length : length - 1, binary})) {
    throw DtaReadError("duplicate GSO key ({}, {}) at byte offset {}", key.variable,
                       key.observation, start);
  }
  // The cursor may stand at the header's end or behind the terminator, depending on the type.
  in.seek(content + length);
}

bool GsoIndex::insert(const Record& record) {
  std::size_t& slot = slots_[slot_of(record.key)];
  if (slot != EMPTY) return false;
  slot = records_.size();
  records_.push_back(record);
  // The ninth record makes 18 > 16 and doubles the table to 32. The free half ensures that the
  // probing in slot_of ends. A key's slot depends on the table's size, so every record is placed
  // anew, and `slot` must not be used after this.
  if (2 * records_.size() > slots_.size()) {
    slots_.assign(2 * slots_.size(), EMPTY);
    for (std::size_t number = 0; number < records_.size(); ++number) {
      slots_[slot_of(records_[number].key)] = number;
    }
  }
  return true;
}

}  // namespace quarvel::dta
