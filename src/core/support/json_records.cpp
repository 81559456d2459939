/*
 * Matches JSON objects, arrays and names against lists that the caller supplies. Each member
 * brings its own read callback, which must take the value from the same reader that is passed in,
 * so the code here decides only which callback runs and when. Names are looked up by linear
 * search, and the position found also indexes the record of members already seen. Presence is
 * checked after the closing bracket, when it is known what was left out.
 */
#include "core/support/json_records.h"

#include <fmt/core.h>

#include <algorithm>
#include <bitset>
#include <optional>
#include <string>

namespace quarvel::support {
namespace {

std::string_view name_of(std::string_view variant) { return variant; }
std::string_view name_of(const JsonMember& member) { return member.name; }

// The size of `choices` when there is none of that name.
template <class Choice>
std::size_t position_of(std::string_view name, std::initializer_list<Choice> choices) {
  const auto has_name = [&](const Choice& choice) { return name_of(choice) == name; };
  return std::find_if(choices.begin(), choices.end(), has_name) - choices.begin();
}

template <class Choice>
[[noreturn]] void fail_unknown(const JsonReader& json, std::string_view what, std::string_view name,
                               std::initializer_list<Choice> choices) {
  // Two names are joined as a or b, three as one of a, b, c.
  const bool many = choices.size() > 2;
  std::string list = many ? "one of " : "";
  for (const Choice& choice : choices) {
    if (&choice != choices.begin()) list += many ? ", " : " or ";
    list += fmt::format("`{}`", name_of(choice));
  }
  json.fail(fmt::format("unknown {} `{}`, expected {}", what, name, list));
}

bool is_required(const JsonMember& member) { return member.presence == Presence::Required; }

void read_member(JsonReader& json, const JsonMember& member) {
  // A null for a Nullable member is taken here and read() does not run, so whatever the caller set
  // beforehand stays. With any other presence, read() meets the null itself.
  if (member.presence != Presence::Nullable || !json.take_null()) member.read();
}

void read_by_position(JsonReader& json, std::string_view expected, JsonMembers members) {
  const JsonMember* next = members.begin();
  // The limit given to array() keeps next from running past the last member.
  json.array(
      expected, [&] { read_member(json, *next++); }, members.size());
  // Only a tail can be left out. With three members and just the first Required, [1] passes; if
  // the second is Required too, it fails with invalid length 1.
  if (std::any_of(next, members.end(), is_required)) {
    json.fail(fmt::format("invalid length {}, expected {} with {} element{}",
                          next - members.begin(), expected, members.size(),
                          members.size() == 1 ? "" : "s"));
  }
}

}  // namespace

void read_json_object(JsonReader& json, std::string_view expected, JsonMembers members,
                      UnknownMembers unknown) {
  std::bitset<64> seen;
  json.object(expected, [&](const std::string& name) {
    const std::size_t position = position_of(name, members);
    if (position == members.size()) {
      if (unknown == UnknownMembers::Refuse) fail_unknown(json, "field", name, members);
      // The value must still be taken, or the reader would find it where a comma or brace is due.
      // Skipped names are not recorded, so they may repeat.
      json.raw_value();
      return;
    }
    if (seen[position]) json.fail(fmt::format("duplicate field `{}`", name));
    seen[position] = true;
    read_member(json, members.begin()[position]);
  });
  for (const JsonMember& member : members) {
    if (is_required(member) && !seen[&member - members.begin()]) {
      json.fail(fmt::format("missing field `{}`", member.name));
    }
  }
}

void read_json_record(JsonReader& json, std::string_view expected, JsonMembers members,
                      UnknownMembers unknown) {
  if (json.peek() == '[') return read_by_position(json, expected, members);
  read_json_object(json, expected, members, unknown);
}

std::size_t read_json_variant(JsonReader& json, std::initializer_list<std::string_view> variants) {
  const auto position_of_variant = [&](const std::string& name) {
    const std::size_t position = position_of(name, variants);
    if (position == variants.size()) fail_unknown(json, "variant", name, variants);
    return position;
  };
  if (json.peek() == '"') return position_of_variant(json.string());

  std::optional<std::size_t> position;
  if (json.peek() == '{') {
    json.object("a variant", [&](const std::string& name) {
      // Tested before the name is looked up, so a second member fails whatever it is called. An
      // empty object leaves position unset and fails below.
      if (position) json.fail("expected value");
      position = position_of_variant(name);
      if (!json.take_null()) json.fail("expected value");
    });
  }
  if (!position) json.fail("expected value");
  return *position;
}

}  // namespace quarvel::support
