// Help with the generated FlatBuffers code, for this folder's sources alone.
// The folder's own header: no other folder includes it.
#pragma once

#include <fmt/core.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/arrow/framing.h"
#include "core/arrow/wire_generated.h"
#include "core/support/bytes.h"

namespace quarvel::arrow::wire {

using Builder = flatbuffers::FlatBufferBuilder;
template <class T>
using Offset = flatbuffers::Offset<T>;
using KeyValues = flatbuffers::Vector<Offset<KeyValue>>;

// `bytes` start at a multiple of 8.
template <class Root>
bool is_well_formed(support::Bytes bytes) {
  constexpr unsigned MAX_DEPTH = 64;
  flatbuffers::Verifier verifier(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                 MAX_DEPTH, MAX_TABLES);
  return verifier.VerifyBuffer<Root>(nullptr);
}

template <class Root>
const Root& verified_root(support::Bytes bytes, std::string_view name) {
  if (!is_well_formed<Root>(bytes)) throw Error(fmt::format("bad {}: malformed FlatBuffer", name));
  return *flatbuffers::GetRoot<Root>(bytes.data());
}

// convert() of each struct, and none for an absent vector. The verifier does not check that the
// structs are aligned, so they are copied out.
template <class Struct, class Convert>
auto convert_structs(const flatbuffers::Vector<const Struct*>* structs, Convert convert) {
  std::vector<std::invoke_result_t<Convert, Struct>> converted;
  if (structs == nullptr) return converted;
  converted.reserve(structs->size());
  for (std::size_t index = 0; index < structs->size(); ++index) {
    converted.push_back(convert(support::load<Struct>(structs->Data() + index * sizeof(Struct))));
  }
  return converted;
}

template <class Item, class Convert>
auto create_structs(Builder& builder, const std::vector<Item>& items, Convert convert) {
  std::vector<std::invoke_result_t<Convert, Item>> structs;
  // One more, so that an empty list still has an address to copy from.
  structs.reserve(items.size() + 1);
  for (const Item& item : items) structs.push_back(convert(item));
  return builder.CreateVectorOfStructs(structs.data(), structs.size());
}

inline std::uint64_t not_negative(std::int64_t number, std::string_view what) {
  if (number < 0) throw Error(fmt::format("negative {}", what));
  return static_cast<std::uint64_t>(number);
}

inline std::string unknown_code_text(int code) { return fmt::format("<UNKNOWN {}>", code); }

template <class Root>
std::string finish(Builder& builder, Offset<Root> root) {
  builder.Finish(root);
  return {reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize()};
}

}  // namespace quarvel::arrow::wire
