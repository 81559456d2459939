#include "core/arrow/dictionaries.h"

#include <fmt/core.h>

#include <utility>
#include <vector>

#include "core/arrow/body_reader.h"

namespace quarvel::arrow {
namespace {

// Deltas are joined once, at the end: joining each as it comes would take quadratic time.
struct PendingDictionary {
  Field values;
  std::vector<Array> parts;
  // The column that a refusal of its texts names: the one that decides its type.
  std::string_view column;
  std::uint64_t entries = 0;
};

using PendingDictionaries = std::map<std::int64_t, PendingDictionary>;

PendingDictionaries needed_dictionaries(const Schema& schema, std::span<const std::size_t> fields) {
  PendingDictionaries needed;
  for (const std::size_t position : fields) {
    const Field& field = schema.fields[position];
    if (field.type.is_dictionary()) needed.try_emplace(field.dictionary_id);
  }
  // Of several fields that share an id, the last decides the type.
  for (const Field& field : schema.fields) {
    if (!field.type.is_dictionary() || !needed.contains(field.dictionary_id)) continue;
    needed[field.dictionary_id].values.type = field.type.value;
    needed[field.dictionary_id].column = field.name;
  }
  return needed;
}

void read_parts(const support::File& file, const Footer& footer, PendingDictionaries& needed) {
  BodyReader reader(file);
  for (const IpcBlock& block : footer.dictionary_blocks) {
    auto header =
        read_dictionary_header(file, block, [&](std::int64_t id) { return needed.contains(id); });
    if (!header) continue;
    PendingDictionary& dictionary = needed[header->id];
    const FieldLayout layout{0, 0, 1 + data_buffer_count(dictionary.values.type)};
    if (!header->is_delta) dictionary.entries = 0;
    Array part = reader.read_array({block, std::move(header->data)}, dictionary.values, layout,
                                   nullptr, {dictionary.column, true, dictionary.entries});
    if (header->is_delta && dictionary.parts.empty()) throw orphan_delta_error();
    if (!header->is_delta) dictionary.parts.clear();
    dictionary.entries += part.length;
    dictionary.parts.push_back(std::move(part));
  }
}

// A file without record batches has no key to look up, and some writers then write no dictionary.
Array join_parts(const PendingDictionary& dictionary, bool has_batches) {
  const std::span<const Array> parts = dictionary.parts;
  if (parts.empty()) {
    if (has_batches) throw no_dictionary_error();
    return empty_array(dictionary.values.type);
  }
  try {
    return parts.size() == 1 ? parts.front() : concatenate(parts);
  } catch (const Error& fault) {
    throw Error(fmt::format("invalid delta dictionary: {}", fault.message()));
  }
}

}  // namespace

Dictionaries read_dictionaries(const support::File& file, const Footer& footer,
                               std::span<const std::size_t> fields) {
  PendingDictionaries needed = needed_dictionaries(footer.schema, fields);
  if (!needed.empty()) read_parts(file, footer, needed);
  Dictionaries dictionaries;
  for (const auto& [id, dictionary] : needed) {
    dictionaries.emplace(
        id, std::make_shared<const Array>(join_parts(dictionary, !footer.batch_blocks.empty())));
  }
  return dictionaries;
}

}  // namespace quarvel::arrow
