#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace quarvel::support {

// The base of every failure that the engine reports on purpose. Its message reaches the user as
// it stands; any other exception is reported as a native panic.
class EngineError : public std::exception {
 public:
  explicit EngineError(std::string message) : message_(std::move(message)) {}

  // Whole, where what() would stop at a NUL quoted from a file.
  virtual std::string_view message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 protected:
  // For a failure that keeps its words itself, and overrides both.
  EngineError() = default;

 private:
  std::string message_;
};

// What the engine's caller throws through the engine on its own way out, such as an R condition or
// interrupt on its way to R's handlers. It is none of the engine's failures, and not a
// std::exception: a catch in the engine that sees one lets it pass as it is.
class ForeignUnwind {
 public:
  virtual ~ForeignUnwind() = default;
};

// How every reader reports that it could not build its result.
inline std::string output_failure_message(std::string_view reason) {
  return std::string("output materialization failed: ").append(reason);
}

}  // namespace quarvel::support
