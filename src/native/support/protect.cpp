#include "native/support/protect.h"

#include "native/support/boundary.h"

namespace quarvel::r_support {

// The body runs as call_r() runs it, so that a jump out of it leaves as an RJump, which the
// cleanup lets pass on its way to call_engine() and R; a C++ failure of the body is undone alike,
// and raised as an R error once it is.
void unwind_protect(support::FunctionRef<void()> body, support::FunctionRef<void(bool)> cleanup) {
  const auto clean_up = [&](bool jumped) noexcept { cleanup(jumped); };
  call_engine([&] {
    try {
      call_r(body);
    } catch (...) {
      clean_up(true);
      throw;
    }
    clean_up(false);
  });
}

void PreservedSlot::set(SEXP object) {
  if (object != R_NilValue) R_PreserveObject(object);
  if (!empty()) R_ReleaseObject(object_);
  object_ = object == R_NilValue ? nullptr : object;
}

}  // namespace quarvel::r_support
