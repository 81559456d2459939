// Keeping R objects alive, and undoing things when R jumps.
#pragma once

#include <type_traits>

#include "core/support/function_ref.h"
#include "rapi/r.h"

namespace quarvel::r_support {

// Counts its PROTECTs. It has no destructor: after a jump R resets the stack by itself.
class Protect {
 public:
  Protect() = default;
  Protect(const Protect&) = delete;
  Protect& operator=(const Protect&) = delete;

  SEXP operator()(SEXP x) {
    ++count_;
    return PROTECT(x);
  }

  // Unprotects everything, as in `return protect.release(result);`.
  template <class Result>
  Result release(Result result) {
    release();
    return result;
  }

  void release() {
    UNPROTECT(count_);
    count_ = 0;
  }

 private:
  int count_ = 0;
};

// Returns body(protect) and unprotects afterwards, for a body with several ways out.
template <class Body>
auto with_protection(Body&& body) {
  Protect protect;
  return protect.release(body(protect));
}

// Runs body(), then cleanup(jumped) whether the body returned or failed; a failure then goes on its
// way, R's own jump as it was and an exception as an R error. It and call_r() may each run inside
// the body of the other, or of itself. The cleanup must not fail. Results leave the body by
// reference, because R would count one that it passed along as shared for good.
void unwind_protect(support::FunctionRef<void()> body,
                    support::FunctionRef<void(bool jumped)> cleanup);

// An R object kept alive between calls, in a variable of static storage.
class PreservedSlot {
 public:
  bool empty() const { return object_ == nullptr; }
  // R's NULL when empty.
  SEXP get() const { return empty() ? R_NilValue : object_; }
  // R's NULL empties it.
  void set(SEXP object);

 private:
  SEXP object_ = nullptr;
};

// Uninitialised room for `count` items, which R frees when the routine ends, however it ends.
template <class T>
T* r_scratch(std::size_t count) {
  static_assert(std::is_trivially_destructible_v<T> && alignof(T) <= alignof(double));
  return reinterpret_cast<T*>(R_alloc(count, sizeof(T)));
}

}  // namespace quarvel::r_support
