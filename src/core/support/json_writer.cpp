/*
 * Turns strings, integers, booleans and brackets into JSON text pushed piece by piece into a sink,
 * with after_value_ as the only state that changes between calls: it tells separate() whether a
 * comma is due.
 */
#include "core/support/json_writer.h"

#include <array>
#include <charconv>
#include <cstddef>

namespace quarvel::support {
namespace {

constexpr bool needs_escape(unsigned char byte) {
  return byte < 0x20 || byte == '"' || byte == '\\';
}

void write_escape(unsigned char byte, TextSink sink) {
  switch (byte) {
    case '"': return sink("\\\"");
    case '\\': return sink("\\\\");
    case '\b': return sink("\\b");
    case '\t': return sink("\\t");
    case '\n': return sink("\\n");
    case '\f': return sink("\\f");
    case '\r': return sink("\\r");
    default: break;
  }
  constexpr std::string_view HEX_DIGITS = "0123456789abcdef";
  const std::array escape{'\\', 'u', '0', '0', HEX_DIGITS[byte >> 4], HEX_DIGITS[byte & 0xF]};
  sink({escape.data(), escape.size()});
}

}  // namespace

void write_json_string(std::string_view text, TextSink sink) {
  sink("\"");
  std::size_t written = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (!needs_escape(byte)) continue;
    // Plain stretches go out whole: a"b reaches the sink as a quote, a, \", b and a quote. A
    // stretch may be empty.
    sink(text.substr(written, at - written));
    write_escape(byte, sink);
    written = at + 1;
  }
  sink(text.substr(written));
  sink("\"");
}

void JsonWriter::key(std::string_view name) {
  string(name);
  sink_(":");
  // string() has just marked a comma as due, but the value after the colon must not get one.
  after_value_ = false;
}

void JsonWriter::string(std::string_view text) {
  separate();
  write_json_string(text, sink_);
}

void JsonWriter::integer(std::int64_t number) {
  separate();
  // The longest result, -9223372036854775808, takes exactly 20 characters.
  std::array<char, 20> digits{};
  sink_({digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr});
}

void JsonWriter::boolean(bool flag) {
  separate();
  sink_(flag ? "true" : "false");
}

// One flag serves every depth, because opening a bracket clears it and closing one sets it: after
// [1,[] a comma is due again.
void JsonWriter::separate() {
  if (after_value_) sink_(",");
  after_value_ = true;
}

void JsonWriter::open(std::string_view bracket) {
  separate();
  sink_(bracket);
  after_value_ = false;
}

void JsonWriter::close(std::string_view bracket) {
  sink_(bracket);
  after_value_ = true;
}

}  // namespace quarvel::support
