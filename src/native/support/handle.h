// C++ objects that R owns through an external pointer.
#pragma once

#include <memory>

#include "native/support/protect.h"
#include "rapi/r.h"

namespace quarvel::r_support {

template <class T>
class Handle {
 public:
  // An empty handle that already has its finaliser. Make it first and fill it afterwards, so that
  // no R error can fall between creating the object and R owning it.
  static SEXP make(SEXP tag = R_NilValue, SEXP kept_alive = R_NilValue) {
    Protect protect;
    SEXP handle = protect(R_MakeExternalPtr(nullptr, tag, kept_alive));
    R_RegisterCFinalizerEx(handle, close, TRUE);
    return protect.release(handle);
  }

  static bool is_tagged(SEXP x, SEXP tag) {
    return TYPEOF(x) == EXTPTRSXP && R_ExternalPtrTag(x) == tag;
  }

  // The rest take a handle that make() made, and never raise.

  // Null when it is empty or closed.
  static T* get(SEXP handle) { return static_cast<T*>(R_ExternalPtrAddr(handle)); }

  static void fill(SEXP handle, std::unique_ptr<T> object) {
    close(handle);
    R_SetExternalPtrAddr(handle, object.release());
  }

  static std::unique_ptr<T> take(SEXP handle) {
    std::unique_ptr<T> object(get(handle));
    R_ClearExternalPtr(handle);
    return object;
  }

  static void close(SEXP handle) noexcept { take(handle); }
};

}  // namespace quarvel::r_support
