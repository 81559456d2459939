#include "native/support/boundary.h"

#include <array>
#include <csetjmp>
#include <exception>
#include <new>
#include <string_view>
#include <utility>

#include "core/support/error.h"
#include "core/support/utf8.h"

namespace quarvel::r_support {
namespace {

constexpr std::size_t MAX_MESSAGE_BYTES = 4095;
constexpr std::string_view PANIC_PHRASE = "a native panic occurred";
// For an allocation that no road guarded, so that nobody knows its size or purpose.
constexpr std::string_view UNGUARDED_SHORTAGE = "could not allocate memory";

// A failure on its way from a catch block to Rf_error. It needs no allocation, so it also serves
// when memory has run out.
class Failure {
 public:
  void begin() { size_ = 0; }

  void append(std::string_view text) {
    for (const char byte : text.substr(0, text_.size())) {
      if (byte == '\0') put('\\');
      put(byte == '\0' ? '0' : byte);
    }
  }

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
};

Failure last_failure;

// R's jump that waits for the boundary to let it go on.
SEXP pending_jump = nullptr;

// Two preserved continuations, so that none is made where R could not jump, and a poll allocates
// nothing. R writes into the one that it is given whenever a call ends, so a jump takes the ready
// one away, and any call made while C++ unwinds gets the other. A call inside another's body
// shares its continuation: a jump writes the same into it at each call that it passes, and is read
// between them only to go on.
class Continuations {
 public:
  bool prepared() const { return pair_ != nullptr; }

  void prepare() {
    SEXP pair = PROTECT(Rf_allocVector(VECSXP, 2));
    for (R_xlen_t i = 0; i < 2; ++i) SET_VECTOR_ELT(pair, i, R_MakeUnwindCont());
    R_PreserveObject(pair);
    UNPROTECT(1);
    pair_ = pair;
  }

  SEXP ready() const { return VECTOR_ELT(pair_, ready_); }

  void take(SEXP jumped) {
    if (jumped == ready()) ready_ = 1 - ready_;
  }

 private:
  SEXP pair_ = nullptr;
  R_xlen_t ready_ = 0;
};

Continuations continuations;

struct RCall {
  support::FunctionRef<void()> body;
  std::exception_ptr failure;
};

// A jump out of a call_r() inside the body goes on at once, so that this call's own unwinding
// records it, as if R had jumped straight through.
SEXP run_r_call(void* data) {
  auto& call = *static_cast<RCall*>(data);
  SEXP inner_jump = nullptr;
  try {
    call.body();
  } catch (const RJump& jump) {
    inner_jump = jump.continuation();
  } catch (...) {
    call.failure = std::current_exception();
  }
  if (inner_jump != nullptr) R_ContinueUnwind(inner_jump);
  return R_NilValue;
}

// The frame that R's jump comes back to, so that C++ can unwind from here. Nothing in it, and
// nothing between it and the cleanup, has a destructor.
bool jumped_out(RCall& call, SEXP continuation) {
  std::jmp_buf back;
  if (setjmp(back) != 0) return true;
  const auto come_back = [](void* data, Rboolean jumped) {
    if (jumped == TRUE) std::longjmp(*static_cast<std::jmp_buf*>(data), 1);
  };
  R_UnwindProtect(run_r_call, &call, come_back, &back, continuation);
  return false;
}

void remember_panic(std::string_view text) {
  last_failure.begin();
  last_failure.append(PANIC_PHRASE);
  last_failure.append(": ");
  last_failure.append(text);
}

}  // namespace

void call_r(support::FunctionRef<void()> body) {
  RCall call{body, nullptr};
  const SEXP continuation = continuations.ready();
  if (jumped_out(call, continuation)) {
    continuations.take(continuation);
    throw RJump(continuation);
  }
  if (call.failure) std::rethrow_exception(call.failure);
}

// Where R may jump: nothing is owned yet.
void detail::prepare_r_calls() {
  if (!continuations.prepared()) continuations.prepare();
}

void detail::remember_current_exception() noexcept {
  try {
    throw;
  } catch (const RJump& jump) {
    pending_jump = jump.continuation();
  } catch (const support::EngineError& error) {
    last_failure.begin();
    last_failure.append(error.message());
  } catch (const std::bad_alloc&) {
    last_failure.begin();
    last_failure.append(UNGUARDED_SHORTAGE);
  } catch (const std::exception& error) {
    remember_panic(error.what());
  } catch (...) {
    remember_panic(PANIC_PHRASE);
  }
}

void collect_r_garbage() noexcept { R_gc(); }

void raise_warning(SEXP message) {
  if (message != R_NilValue) Rf_warning("%s", reinterpret_cast<const char*>(RAW(message)));
}

void detail::raise_engine_error() {
  if (pending_jump != nullptr) R_ContinueUnwind(std::exchange(pending_jump, nullptr));
  Rf_error("%s", last_failure.message());
}

}  // namespace quarvel::r_support
