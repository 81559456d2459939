// Where C++ exceptions end and R errors begin.
//
// An R error jumps without running destructors, and an exception must never reach R. So code that
// owns anything runs inside call_engine(), where it reaches R only through call_r(), and its
// failure is raised once every scope has ended.
#pragma once

#include "core/support/error.h"
#include "core/support/function_ref.h"
#include "rapi/r.h"

namespace quarvel::r_support {

// R's jump out of a call that call_r() ran, held while C++ unwinds. The continuation is R's own
// record of the jump: the condition, the restart or the interrupt, and where it is going.
class RJump final : public support::ForeignUnwind {
 public:
  explicit RJump(SEXP continuation) : continuation_(continuation) {}
  SEXP continuation() const { return continuation_; }

 private:
  SEXP continuation_;
};

// Runs body(), which calls R, inside call_engine(). Where R jumps out of it, the jump leaves as an
// RJump, and call_engine() lets R go on with it once every C++ scope has ended. An exception that
// body() throws is rethrown after R's frames are gone. Nothing that body() owns may live across
// its calls into R.
void call_r(support::FunctionRef<void()> body);

namespace detail {

void prepare_r_calls();
// Only inside a catch block.
void remember_current_exception() noexcept;
[[noreturn]] void raise_engine_error();

}  // namespace detail

// Returns body(), or raises what it threw as an R error; R's own jump, an interrupt among them,
// goes on as it was.
template <class Body>
decltype(auto) call_engine(Body&& body) {
  detail::prepare_r_calls();
  try {
    return body();
  } catch (...) {
    detail::remember_current_exception();
  }
  detail::raise_engine_error();
}

// R's thread's relief from a shortage of the library's own (support::relieve_shortages_with()): R
// frees what it holds as garbage, as it does before it refuses an allocation of its own. It asks
// for no memory itself, and the finalisers that it runs may jump only inside the top-level context
// that R gives each of them, so nothing jumps out of it.
void collect_r_garbage() noexcept;

// What an engine's call that has succeeded had to say, as an R warning: R's NULL, or a raw vector
// that holds the words up to a NUL, which the engine could fill once nothing might fail any more.
// Where warnings are errors, as under options(warn = 2), that is R's own condition, and it goes to
// the caller as R raised it.
void raise_warning(SEXP message);

namespace detail {

template <auto Function>
struct Guarded;

template <class Result, class... Args, Result (*Function)(Args...)>
struct Guarded<Function> {
  static constexpr int ARITY = sizeof...(Args);

  static Result call(Args... args) {
    return call_engine([&] { return Function(args...); });
  }
};

}  // namespace detail

// `Function` as R may call it: for ALTREP methods and callbacks that can throw, if only bad_alloc.
template <auto Function>
inline constexpr auto guarded = &detail::Guarded<Function>::call;

}  // namespace quarvel::r_support
