// What the lists that describe a dataset to either writer have in common. An enumeration names the
// elements of a list in order, and ends with Count.
// The folder's own header: no other folder includes it.
#pragma once

#include <fmt/core.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "bridge/arguments.h"
#include "bridge/value_label_table.h"
#include "native/io/string_holder.h"
#include "native/support/objects.h"
#include "native/support/protect.h"
#include "rapi/r.h"

namespace quarvel::io {

template <class Element>
bool is_list_of(SEXP x) {
  return r_support::is_vector_of(x, VECSXP, static_cast<R_xlen_t>(Element::Count));
}

template <class Element>
SEXP element(SEXP list, Element which) {
  return VECTOR_ELT(list, static_cast<R_xlen_t>(which));
}

inline bool is_optional_character(SEXP x) { return x == R_NilValue || TYPEOF(x) == STRSXP; }

// What describe() makes of each element of a list, in memory that lasts until the routine ends.
template <class Describe>
auto describe_each(SEXP list, Describe describe) {
  using Descriptor = decltype(describe(list));
  const R_xlen_t count = XLENGTH(list);
  auto* const descriptors = r_support::r_scratch<Descriptor>(static_cast<std::size_t>(count));
  for (R_xlen_t i = 0; i < count; ++i) {
    std::construct_at(descriptors + i, describe(VECTOR_ELT(list, i)));
  }
  return std::span<const Descriptor>(descriptors, static_cast<std::size_t>(count));
}

// What a refusal calls a text, in memory that lasts until the routine ends: `format` is one of the
// wordings of bridge/arguments.h.
template <class... Args>
std::string_view place_of(std::string_view format, const Args&... args) {
  const std::size_t size = fmt::formatted_size(fmt::runtime(format), args...);
  char* const text = r_support::r_scratch<char>(size + 1);
  *fmt::format_to(text, fmt::runtime(format), args...) = '\0';
  return {text, size};
}

// What a refusal calls a text that describes the column named `name`.
inline std::string_view column_field(std::string_view field, std::string_view name) {
  return place_of(bridge::COLUMN_FIELD, field, name);
}

enum class Table { Name, Keys, Texts, Count };

// The holder's slots for one table.
inline constexpr R_xlen_t TABLE_SLOTS = 3;

// Takes a list with as many keys as texts, the table's position counting from 1.
inline bridge::ValueLabelTableDescriptor hold_table(StringHolder& holder, SEXP table,
                                                    R_xlen_t position) {
  return {holder.hold_string(element(table, Table::Name), "value-label table name",
                             place_of(bridge::TABLE_NAME, position)),
          holder.hold(element(table, Table::Keys)),
          holder.hold(utf8_character_copy(element(table, Table::Texts), "value-label text"))};
}

}  // namespace quarvel::io
