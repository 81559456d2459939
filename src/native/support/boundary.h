// Where C++ exceptions end and R errors begin.
//
// An R error jumps without running destructors, and an exception must never reach R. So code that
// owns anything runs inside call_engine(), where it reaches R only through the bridge's services,
// and its failure is raised once every scope has ended.
#pragma once

#include "rapi/r.h"

namespace quarvel::r_support {
namespace detail {

// Only inside a catch block.
void remember_current_exception() noexcept;
[[noreturn]] void raise_engine_error(const char* interrupted_message);

}  // namespace detail

// Returns body(), or raises what it threw as an R error. With `interrupted_message`, an
// interruption is signalled as an R interrupt, and the message raised only if that returns.
template <class Body>
decltype(auto) call_engine(Body&& body, const char* interrupted_message = nullptr) {
  try {
    return body();
  } catch (...) {
    detail::remember_current_exception();
  }
  detail::raise_engine_error(interrupted_message);
}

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

// Signals the interrupt that a poll consumed. Raises `message` when interrupts are suspended.
[[noreturn]] void raise_interrupt(const char* message);

}  // namespace quarvel::r_support
