// Any text is either refused as malformed, or gives a document whose byte form reads back the same.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/cache/document_parsers.h"
#include "core/cache/document_writers.h"
#include "fuzz/input.h"

namespace {

using namespace quarvel::cache;
using quarvel::arrow::TypeId;

template <class Parse, class Render>
void check_round_trip(std::string_view text, Parse parse, Render render) {
  // Declared outside the try, so that only the first parse may fail. An optional, as there is no
  // document until that parse succeeds.
  std::optional<decltype(parse(text))> document;
  try {
    document = parse(text);
  } catch (const ArrowCacheError& error) {
    // An error of any other kind is a finding, even though the text was refused.
    quarvel::require(error.kind() == ArrowCacheError::Kind::MalformedProfile);
    return;
  }
  // Compares documents rather than texts, since spacing in the input need not survive. An error
  // from this second parse is not caught: what was rendered must be readable.
  quarvel::require(parse(render(*document)) == *document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The length picks the circumstances, which leaves the whole input to be JSON.
  constexpr std::size_t TYPE_COUNT = static_cast<std::size_t>(TypeId::Dictionary) + 1;
  // A size of 10, for example, sets the last member to true, refuses unknown members and passes no
  // wanted tables; 11 turns all three round. The type is in range for every size, provided that
  // Dictionary stays the last TypeId.
  const quarvel::arrow::Field field{"x", static_cast<TypeId>(size % TYPE_COUNT), size % 5 == 0};
  const auto unknown = size % 2 == 0 ? quarvel::support::UnknownMembers::Refuse
                                     : quarvel::support::UnknownMembers::Skip;
  const TableNames wanted = {"a"};

  check_round_trip(
      text,
      [&](std::string_view json) {
        return parse_dataset_document(json, size % 2 == 0 ? nullptr : &wanted);
      },
      render_dataset_json);
  check_round_trip(
      text, [&](std::string_view json) { return parse_field_document(field, json, unknown); },
      render_field_json);
  check_round_trip(
      text, [](std::string_view json) { return parse_checksums_document(json); },
      render_checksums_document);
  // No error is caught here, so any text at all must be taken without a throw.
  deserialize_value_label_reference(text);
  return 0;
}
