#include "core/support/quoting.h"

#include <fmt/core.h>

#include "core/support/unicode.h"
#include "core/support/utf8.h"

namespace quarvel::support {
namespace {

constexpr std::string_view short_escape(char32_t code_point) {
  switch (code_point) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\t': return "\\t";
    case '\r': return "\\r";
    case '\n': return "\\n";
    case '\0': return "\\0";
    default: return {};
  }
}

// The line and paragraph separators, the only members of Zl and Zp. They break a message's line
// like a newline does, so they are escaped although they are no control characters.
constexpr char32_t LINE_SEPARATOR = 0x2028;
constexpr char32_t PARAGRAPH_SEPARATOR = 0x2029;

bool is_escaped(char32_t code_point) {
  return code_point == LINE_SEPARATOR || code_point == PARAGRAPH_SEPARATOR ||
         character_class(code_point) == CharacterClass::NonPrintable;
}

void append_escaped(std::string& out, char32_t code_point) {
  if (const std::string_view escape = short_escape(code_point); !escape.empty()) {
    out += escape;
  } else if (is_escaped(code_point)) {
    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(code_point));
  } else {
    append_utf8(out, code_point);
  }
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string quoted = "\"";
  while (!text.empty()) {
    const Utf8Character character = first_character(text);
    append_escaped(quoted, character.code_point);
    text.remove_prefix(character.length);
  }
  return quoted + '"';
}

}  // namespace quarvel::support
