#include "native/support/protect.h"

#include "native/support/boundary.h"

namespace quarvel::r_support {

void unwind_protect(support::FunctionRef<void()> body, support::FunctionRef<void(bool)> cleanup) {
  const auto run_body = [](void* data) {
    call_engine(*static_cast<decltype(body)*>(data));
    return R_NilValue;
  };
  const auto run_cleanup = [](void* data, Rboolean jumped) noexcept {
    (*static_cast<decltype(cleanup)*>(data))(jumped == TRUE);
  };
  SEXP continuation = PROTECT(R_MakeUnwindCont());
  R_UnwindProtect(run_body, &body, run_cleanup, &cleanup, continuation);
  UNPROTECT(1);
}

void PreservedSlot::set(SEXP object) {
  if (object != R_NilValue) R_PreserveObject(object);
  if (!empty()) R_ReleaseObject(object_);
  object_ = object == R_NilValue ? nullptr : object;
}

}  // namespace quarvel::r_support
