/*
 * Parses JSON with a single cursor, at_, over text that the reader only views. Typed functions
 * skip whitespace, look at the first byte and then take the value. Arrays and objects hand control
 * to the caller's callback, which must take exactly one value through the same reader before the
 * loop looks for a comma or the closing bracket. Failures throw with a position computed from at_,
 * so where the cursor stands when fail() runs is part of the message.
 */
#include "core/support/json_reader.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "core/support/quoting.h"
#include "core/support/utf8.h"

namespace quarvel::support {
namespace {

constexpr char32_t LEADING_SURROGATES = 0xD800;
constexpr char32_t TRAILING_SURROGATES = 0xDC00;
constexpr char32_t SURROGATE_COUNT = 0x400;
constexpr char32_t FIRST_PAIRED_CODE_POINT = 0x10000;

// The subtraction is unsigned, so a unit below the range wraps to a huge number and one comparison
// tests both ends: 0xDBFF - 0xD800 is 0x3FF and passes, 0xDC00 gives 0x400 and does not.
constexpr bool is_among(char32_t unit, char32_t surrogates) {
  return unit - surrogates < SURROGATE_COUNT;
}

constexpr bool is_digit(char byte) { return byte >= '0' && byte <= '9'; }
constexpr bool starts_number(char byte) { return byte == '-' || is_digit(byte); }

constexpr bool is_whitespace(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

constexpr bool is_whole(std::string_view number) {
  return number.find_first_of(".eE") == std::string_view::npos;
}

template <class Number>
bool parse_number(std::string_view text, Number& value) {
  return std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc{};
}

}  // namespace

// Bytes and failures

bool JsonReader::take(char byte) {
  if (at_end() || text_[at_] != byte) return false;
  ++at_;
  return true;
}

void JsonReader::skip_whitespace() {
  while (!at_end() && is_whitespace(text_[at_])) ++at_;
}

char JsonReader::peek_within(std::string_view what) {
  skip_whitespace();
  if (at_end()) fail(fmt::format("EOF while parsing {}", what));
  return text_[at_];
}

char JsonReader::peek() { return peek_within("a value"); }

void JsonReader::finish() {
  skip_whitespace();
  if (!at_end()) fail_at_next("trailing characters");
}

void JsonReader::fail(std::string_view message) const {
  const std::string_view before = text_.substr(0, std::max<std::size_t>(at_, 1) - 1);
  const std::size_t line_start = before.rfind('\n') + 1;
  throw JsonError(fmt::format("{} at line {} column {}", message,
                              std::count(before.begin(), before.end(), '\n') + 1,
                              before.size() - line_start + 1));
}

void JsonReader::fail_at_next(std::string_view message) {
  // Counts the offending byte as taken, so that the message points at it and not at the one
  // before. At the end of the text the last byte is named.
  if (!at_end()) ++at_;
  fail(message);
}

void JsonReader::fail_type(std::string_view expected) {
  fail(fmt::format("invalid type: {}, expected {}", describe_value(), expected));
}

// Takes the value it describes, so a type error is placed at its last byte, or at the opening
// bracket of an array or object. A malformed scalar fails here with its own syntax error instead.
std::string JsonReader::describe_value() {
  const char first = peek();
  if (take('[')) return "sequence";
  if (take('{')) return "map";
  if (first == '"') return "string " + debug_quoted(string());
  const std::string_view scalar = raw_value();
  if (first == 'n') return "null";
  if (!starts_number(first)) return fmt::format("boolean `{}`", scalar);
  if (double value = 0; !parse_number(scalar, value)) fail("number out of range");
  return fmt::format("{} `{}`", is_whole(scalar) ? "integer" : "floating point", scalar);
}

// Arrays and objects

void JsonReader::open(char bracket, std::string_view expected) {
  if (peek() != bracket) fail_type(expected);
  ++at_;
  // array() and object() share this count and lower it when they finish: 127 open brackets pass,
  // the 128th fails. That bounds the recursion through the callbacks.
  if (++depth_ > MAX_DEPTH) fail("recursion limit exceeded");
}

// Takes the comma before the next element or member, or else the closing bracket.
bool JsonReader::has_next(char closing, bool first) {
  // An empty list closes at once, and a first element needs no comma. After a comma the closing
  // bracket is refused, so [1,] fails at the bracket.
  peek_within(closing == ']' ? "a list" : "an object");
  if (take(closing)) return false;
  if (first) return true;
  if (!take(',')) fail_at_next(fmt::format("expected `,` or `{}`", closing));
  if (peek() == closing) fail_at_next("trailing comma");
  return true;
}

void JsonReader::expect_key() {
  if (peek() != '"') fail_at_next("key must be a string");
}

void JsonReader::take_colon() {
  if (peek_within("an object") != ':') fail_at_next("expected `:`");
  ++at_;
}

void JsonReader::array(std::string_view expected, FunctionRef<void()> element,
                       std::size_t max_elements) {
  open('[', expected);
  for (std::size_t count = 0; has_next(']', count == 0); ++count) {
    // has_next() has already found another element, so this fails on its first byte: with a limit
    // of 2, [1,2,3] stops at the 3 without a third callback.
    if (count == max_elements) fail_at_next("trailing characters");
    element();
  }
  --depth_;
}

void JsonReader::object(std::string_view expected, FunctionRef<void(const std::string&)> member) {
  open('{', expected);
  for (bool first = true; has_next('}', first); first = false) {
    expect_key();
    const std::string name = string();
    take_colon();
    member(name);
  }
  --depth_;
}

// A loop, so that no depth of nesting can exhaust the stack.
std::string_view JsonReader::raw_value() {
  peek();
  const std::size_t start = at_;
  // The brackets still to be closed, innermost last; depth_ is not touched. For {"a":[]} it grows
  // to }] and the inner loop then pops both, since a value that closes may also be the last of the
  // one around it.
  std::string closings;
  while (true) {
    const char opening = peek();
    bool first = take('[') || take('{');
    if (first) {
      closings += opening == '[' ? ']' : '}';
    } else {
      skip_scalar();
    }
    for (; !closings.empty() && !has_next(closings.back(), first); first = false) {
      closings.pop_back();
    }
    if (closings.empty()) return text_.substr(start, at_ - start);
    if (closings.back() == '}') {
      expect_key();
      skip_string();
      take_colon();
    }
  }
}

// Words and numbers

void JsonReader::take_word(std::string_view word) {
  for (const char letter : word) {
    if (!take(letter)) fail_at_next(at_end() ? "EOF while parsing a value" : "expected ident");
  }
}

void JsonReader::take_digits() {
  const std::size_t start = at_;
  while (!at_end() && is_digit(text_[at_])) ++at_;
  if (at_ == start) fail_at_next(at_end() ? "EOF while parsing a value" : "invalid number");
}

std::string_view JsonReader::take_number() {
  const std::size_t start = at_;
  take('-');
  if (!take('0')) {
    take_digits();
  } else if (!at_end() && is_digit(text_[at_])) {
    fail_at_next("invalid number");
  }
  if (take('.')) take_digits();
  if (take('e') || take('E')) {
    if (!take('+')) take('-');
    take_digits();
  }
  return text_.substr(start, at_ - start);
}

void JsonReader::skip_scalar() {
  switch (const char first = peek()) {
    case '"': return skip_string();
    case 'n': return take_word("null");
    case 't': return take_word("true");
    case 'f': return take_word("false");
    default:
      if (!starts_number(first)) fail_at_next("expected value");
      take_number();
  }
}

bool JsonReader::take_null() {
  if (peek() != 'n') return false;
  skip_scalar();
  return true;
}

bool JsonReader::boolean() {
  const char first = peek();
  if (first != 't' && first != 'f') fail_type("a boolean");
  skip_scalar();
  return first == 't';
}

std::int64_t JsonReader::integer_between(std::int64_t least, std::int64_t most,
                                         std::string_view expected) {
  if (!starts_number(peek())) fail_type(expected);
  const std::string_view number = take_number();
  if (!is_whole(number)) {
    // Steps back to the start of the number, because describe_value() reads it again for the
    // message. 1e2 is refused here too, as floating point, though its value is whole.
    at_ -= number.size();
    fail_type(expected);
  }
  std::int64_t value = 0;
  if (!parse_number(number, value) || value < least || value > most) {
    fail(fmt::format("invalid value: integer `{}`, expected {}", number, expected));
  }
  return value;
}

// Strings

char JsonReader::take_string_byte() {
  if (at_end()) fail("EOF while parsing a string");
  return text_[at_++];
}

// Stops before the next quote or backslash.
std::string_view JsonReader::take_literal_run() {
  const std::size_t start = at_;
  for (char byte = take_string_byte(); byte != '"' && byte != '\\'; byte = take_string_byte()) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would count
    // as control characters.
    if (static_cast<unsigned char>(byte) < ' ') {
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
  }
  --at_;
  return text_.substr(start, at_ - start);
}

char32_t JsonReader::take_hex_unit() {
  char32_t unit = 0;
  for (int count = 0; count < 4; ++count) {
    const char digit = take_string_byte();
    unsigned value = 0;
    if (std::from_chars(&digit, &digit + 1, value, 16).ec != std::errc{}) fail("invalid escape");
    unit = unit << 4 | value;
  }
  return unit;
}

// What follows a backslash.
char32_t JsonReader::take_escape(Surrogates surrogates) {
  // Both tables share one order, so a letter and its meaning must stay at the same index: n is at
  // 5, and so is the line feed.
  constexpr std::string_view LETTERS = "\"\\/bfnrt";
  constexpr std::string_view MEANINGS = "\"\\/\b\f\n\r\t";
  if (const char letter = take_string_byte(); letter != 'u') {
    const std::size_t index = LETTERS.find(letter);
    if (index == std::string_view::npos) fail("invalid escape");
    return static_cast<char32_t>(MEANINGS[index]);
  }
  const char32_t unit = take_hex_unit();
  if (surrogates == Surrogates::Unchecked) return unit;
  if (is_among(unit, TRAILING_SURROGATES)) fail("invalid unicode code point");
  if (!is_among(unit, LEADING_SURROGATES)) return unit;
  if (take_string_byte() != '\\' || take_string_byte() != 'u') fail("unexpected end of hex escape");
  const char32_t trailing = take_hex_unit();
  if (!is_among(trailing, TRAILING_SURROGATES)) fail("lone leading surrogate in hex escape");
  return FIRST_PAIRED_CODE_POINT + (unit - LEADING_SURROGATES) * SURROGATE_COUNT +
         (trailing - TRAILING_SURROGATES);
}

// The caller must have seen the opening quote, which is stepped over unchecked.
void JsonReader::skip_string() {
  ++at_;
  for (take_literal_run(); take_string_byte() != '"'; take_literal_run()) {
    take_escape(Surrogates::Unchecked);
  }
}

void JsonReader::decode_string(std::string_view expected,
                               FunctionRef<void(std::string_view)> piece) {
  if (peek() != '"') fail_type(expected);
  ++at_;
  while (true) {
    const std::string_view run = take_literal_run();
    // Checking each run by itself is enough: it ends at an ASCII quote or backslash, which is
    // never part of a multi-byte character, so no valid character is split.
    if (!is_valid_utf8(run)) fail("invalid unicode code point");
    piece(run);
    if (take_string_byte() == '"') return;
    // This piece lives only for the call, so a callback has to copy what it keeps.
    std::string character;
    append_utf8(character, take_escape(Surrogates::Paired));
    piece(character);
  }
}

std::string JsonReader::string(std::string_view expected) {
  std::string text;
  decode_string(expected, [&](std::string_view piece) { text += piece; });
  return text;
}

std::size_t JsonReader::string_length(std::string_view expected) {
  std::size_t length = 0;
  decode_string(expected, [&](std::string_view piece) { length += piece.size(); });
  return length;
}

}  // namespace quarvel::support
