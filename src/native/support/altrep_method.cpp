/*
 * Performs the actual registration with R, for classes and for their methods.
 */
#include "native/support/altrep_method.h"

namespace quarvel::r_support {

namespace detail {

void set_erased_method(SlotName slot, R_altrep_class_t altrep_class, ErasedMethod method) {
  switch (slot) {
// Each case casts the method back to the exact type that its setter takes, which it must have
// before R calls it. SlotName expands the same list, so every slot has its case.
#define QUARVEL_SET(name, setter)                                                \
  case SlotName::name:                                                           \
    setter(altrep_class, reinterpret_cast<method_of<decltype(setter)>>(method)); \
    return;
    QUARVEL_ALTREP_SLOTS(QUARVEL_SET)
#undef QUARVEL_SET
  }
}

}  // namespace detail

R_altrep_class_t new_altrep_class(SEXPTYPE type, const char* name) {
  constexpr const char* PACKAGE = "quarvel";
  constexpr DllInfo* NO_LIBRARY = nullptr;
  switch (type) {
    case REALSXP: return R_make_altreal_class(name, PACKAGE, NO_LIBRARY);
    case INTSXP: return R_make_altinteger_class(name, PACKAGE, NO_LIBRARY);
    case LGLSXP: return R_make_altlogical_class(name, PACKAGE, NO_LIBRARY);
    // Any other type also ends up here, so callers must pass one of the four.
    default: return R_make_altstring_class(name, PACKAGE, NO_LIBRARY);
  }
}

}  // namespace quarvel::r_support
