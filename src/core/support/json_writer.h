// Compact JSON, streamed token by token. Data signatures hash these bytes, so the form must never
// change.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/support/function_ref.h"

namespace quarvel::support {

// Takes the next piece of a text, or throws.
using TextSink = FunctionRef<void(std::string_view)>;

// `text` between double quotes. Only the quote, the backslash and bytes below 0x20 are escaped.
void write_json_string(std::string_view text, TextSink sink);

// Supplies the commas; balancing the brackets is up to the caller.
class JsonWriter {
 public:
  explicit JsonWriter(TextSink sink) : sink_(sink) {}

  void begin_object() { open("{"); }
  void end_object() { close("}"); }
  void begin_array() { open("["); }
  void end_array() { close("]"); }

  // The name of the member whose value comes next.
  void key(std::string_view name);

  void string(std::string_view text);
  void integer(std::int64_t number);
  void boolean(bool flag);

 private:
  void separate();
  void open(std::string_view bracket);
  void close(std::string_view bracket);

  TextSink sink_;
  bool after_value_ = false;
};

}  // namespace quarvel::support
