// Records and enumerations on top of the JSON reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "core/support/function_ref.h"
#include "core/support/json_reader.h"

namespace quarvel::support {

enum class Presence : std::uint8_t {
  Required,
  Defaulted,  // may be left out
  Nullable,   // may be left out or null
};

struct JsonMember {
  std::string_view name;
  Presence presence;
  FunctionRef<void()> read;  // takes the member's value
};

// Of at most 64 members.
using JsonMembers = std::initializer_list<JsonMember>;

enum class UnknownMembers : std::uint8_t { Refuse, Skip };

// An object whose members come in any order, each at most once.
void read_json_object(JsonReader& json, std::string_view expected, JsonMembers members,
                      UnknownMembers unknown = UnknownMembers::Refuse);

// Such an object, or an array of the members by position. `expected` is "struct" and a name.
void read_json_record(JsonReader& json, std::string_view expected, JsonMembers members,
                      UnknownMembers unknown = UnknownMembers::Refuse);

// Either "name" or {"name": null}. Gives the position of the name among `variants`.
std::size_t read_json_variant(JsonReader& json, std::initializer_list<std::string_view> variants);

}  // namespace quarvel::support
