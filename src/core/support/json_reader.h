// Reads JSON in the order of its text, into whatever the caller expects next: no tree is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "core/support/error.h"
#include "core/support/function_ref.h"

namespace quarvel::support {

// Its message ends with the line and the column of the byte at which reading stopped.
class JsonError : public EngineError {
 public:
  using EngineError::EngineError;
};

// Each reading function takes one value, and throws JsonError for a value of another type, naming
// what was `expected`.
class JsonReader {
 public:
  static constexpr int MAX_DEPTH = 127;

  explicit JsonReader(std::string_view text) : text_(text) {}

  // The first byte of the next value, which is not taken.
  char peek();

  // Takes the next value only if it is null.
  bool take_null();
  bool boolean();

  template <class Integer>
  Integer integer(std::string_view expected) {
    using Limits = std::numeric_limits<Integer>;
    return static_cast<Integer>(integer_between(Limits::min(), Limits::max(), expected));
  }

  // Valid UTF-8.
  std::string string(std::string_view expected = "a string");
  // The bytes that string() would give, counted but not stored.
  std::size_t string_length(std::string_view expected = "a string");

  // The callback takes one value each time. An array with more than `max_elements` is an error.
  void array(std::string_view expected, FunctionRef<void()> element,
             std::size_t max_elements = std::numeric_limits<std::size_t>::max());
  void object(std::string_view expected, FunctionRef<void(const std::string& name)> member);

  // The text of a value of any type and depth, checked only for its syntax.
  std::string_view raw_value();

  // Nothing but whitespace may be left.
  void finish();

  // Throws `message` with the position of the last byte taken.
  [[noreturn]] void fail(std::string_view message) const;

 private:
  enum class Surrogates : std::uint8_t { Unchecked, Paired };

  bool at_end() const { return at_ == text_.size(); }
  bool take(char byte);
  void skip_whitespace();
  char peek_within(std::string_view what);
  [[noreturn]] void fail_at_next(std::string_view message);
  [[noreturn]] void fail_type(std::string_view expected);

  void open(char bracket, std::string_view expected);
  bool has_next(char closing, bool first);
  void expect_key();
  void take_colon();

  void take_word(std::string_view word);
  void take_digits();
  std::string_view take_number();
  void skip_scalar();
  std::string describe_value();
  std::int64_t integer_between(std::int64_t least, std::int64_t most, std::string_view expected);

  char take_string_byte();
  std::string_view take_literal_run();
  char32_t take_hex_unit();
  char32_t take_escape(Surrogates surrogates);
  void skip_string();
  void decode_string(std::string_view expected, FunctionRef<void(std::string_view)> piece);

  std::string_view text_;
  std::size_t at_ = 0;
  int depth_ = 0;
};

}  // namespace quarvel::support
