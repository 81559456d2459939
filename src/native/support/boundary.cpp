#include "native/support/boundary.h"

#include <array>
#include <exception>
#include <string_view>

#include "core/support/error.h"
#include "core/support/utf8.h"

namespace quarvel::r_support {
namespace {

constexpr std::size_t MAX_MESSAGE_BYTES = 4095;
constexpr std::string_view PANIC_PHRASE = "a native panic occurred";

// A failure on its way from a catch block to Rf_error. It needs no allocation, so it also serves
// when memory has run out.
class Failure {
 public:
  void begin(bool interruption) {
    interruption_ = interruption;
    size_ = 0;
  }

  void append(std::string_view text) {
    for (const char byte : text.substr(0, text_.size())) {
      if (byte == '\0') put('\\');
      put(byte == '\0' ? '0' : byte);
    }
  }

  bool is_interruption() const { return interruption_; }

  const char* message() {
    if (size_ == 0) return "native quarvel call failed";
    text_[support::cut_at_character({text_.data(), size_}, MAX_MESSAGE_BYTES).size()] = '\0';
    return text_.data();
  }

 private:
  void put(char byte) {
    if (size_ < text_.size()) text_[size_++] = byte;
  }

  // One byte more than fits tells whether the cut falls inside a character.
  std::array<char, MAX_MESSAGE_BYTES + 1> text_{};
  std::size_t size_ = 0;
  bool interruption_ = false;
};

Failure last_failure;

void remember_panic(std::string_view text) {
  last_failure.begin(false);
  last_failure.append(PANIC_PHRASE);
  last_failure.append(": ");
  last_failure.append(text);
}

}  // namespace

void detail::remember_current_exception() noexcept {
  try {
    throw;
  } catch (const support::EngineError& error) {
    last_failure.begin(error.is_interruption());
    last_failure.append(error.message());
  } catch (const std::exception& error) {
    remember_panic(error.what());
  } catch (...) {
    remember_panic(PANIC_PHRASE);
  }
}

void detail::raise_engine_error(const char* interrupted_message) {
  if (interrupted_message != nullptr && last_failure.is_interruption()) {
    raise_interrupt(interrupted_message);
  }
  Rf_error("%s", last_failure.message());
}

void raise_interrupt(const char* message) {
  Rf_onintr();
  Rf_error("%s", message);
}

}  // namespace quarvel::r_support
