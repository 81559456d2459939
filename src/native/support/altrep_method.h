// ALTREP classes and methods as R calls them.
#pragma once

#include "native/support/boundary.h"
#include "rapi/r.h"

namespace quarvel::r_support {

// R's method setters, each beside the name of the slot that it fills. Only set_method() reaches
// them, and this is the only file that names one: `make lint` refuses a setter mentioned anywhere
// else, so that none can be called, or held in a variable, past the boundary. altrep_method.cpp
// alone calls them, so that its object is the one whose symbols show where methods are set.
#define QUARVEL_ALTREP_SLOTS(SLOT)                                    \
  SLOT(altrep_Length, R_set_altrep_Length_method)                     \
  SLOT(altrep_Duplicate, R_set_altrep_Duplicate_method)               \
  SLOT(altrep_Serialized_state, R_set_altrep_Serialized_state_method) \
  SLOT(altrep_Unserialize, R_set_altrep_Unserialize_method)           \
  SLOT(altvec_Dataptr, R_set_altvec_Dataptr_method)                   \
  SLOT(altvec_Dataptr_or_null, R_set_altvec_Dataptr_or_null_method)   \
  SLOT(altvec_Extract_subset, R_set_altvec_Extract_subset_method)     \
  SLOT(altreal_Elt, R_set_altreal_Elt_method)                         \
  SLOT(altreal_Get_region, R_set_altreal_Get_region_method)           \
  SLOT(altreal_No_NA, R_set_altreal_No_NA_method)                     \
  SLOT(altreal_Sum, R_set_altreal_Sum_method)                         \
  SLOT(altreal_Min, R_set_altreal_Min_method)                         \
  SLOT(altreal_Max, R_set_altreal_Max_method)                         \
  SLOT(altinteger_Elt, R_set_altinteger_Elt_method)                   \
  SLOT(altinteger_Get_region, R_set_altinteger_Get_region_method)     \
  SLOT(altinteger_No_NA, R_set_altinteger_No_NA_method)               \
  SLOT(altlogical_Elt, R_set_altlogical_Elt_method)                   \
  SLOT(altlogical_Get_region, R_set_altlogical_Get_region_method)     \
  SLOT(altlogical_No_NA, R_set_altlogical_No_NA_method)               \
  SLOT(altstring_Elt, R_set_altstring_Elt_method)                     \
  SLOT(altstring_Set_elt, R_set_altstring_Set_elt_method)             \
  SLOT(altstring_No_NA, R_set_altstring_No_NA_method)

enum class SlotName {
#define QUARVEL_SLOT_NAME(name, setter) name,
  QUARVEL_ALTREP_SLOTS(QUARVEL_SLOT_NAME)
#undef QUARVEL_SLOT_NAME
};

namespace detail {

// The type of method that a setter takes.
template <class Setter>
struct MethodOf;

template <class Method>
struct MethodOf<void(R_altrep_class_t, Method)> {
  using type = Method;
};

template <class Setter>
using method_of = typename MethodOf<Setter>::type;

// Any method, as set_method() hands it to the one function that calls the setters. That function
// casts it back to the type that the slot's setter takes, which set_method() has checked it has.
using ErasedMethod = void (*)();

void set_erased_method(SlotName slot, R_altrep_class_t altrep_class, ErasedMethod method);

}  // namespace detail

// One of R's method slots, with the type of method that it takes.
template <SlotName Name, class Method>
struct MethodSlot {};

namespace slot {
#define QUARVEL_SLOT(name, setter) \
  inline constexpr MethodSlot<SlotName::name, detail::method_of<decltype(setter)>> name{};
QUARVEL_ALTREP_SLOTS(QUARVEL_SLOT)
#undef QUARVEL_SLOT
}  // namespace slot

// Registers `Method` in one of R's slots, behind the exception boundary that QUARVEL_ROUTINE gives
// a routine: as in `set_method<numeric_elt>(slot::altreal_Elt, numeric_class)`. Every method goes
// in this way, so that none can let an exception reach R.
template <auto Method, SlotName Name, class SlotMethod>
void set_method(MethodSlot<Name, SlotMethod>, R_altrep_class_t altrep_class) {
  // Of the slot's own type, or it does not compile.
  const SlotMethod method = guarded<Method>;
  detail::set_erased_method(Name, altrep_class, reinterpret_cast<detail::ErasedMethod>(method));
}

// A new ALTREP class of this package, of `type` REALSXP, INTSXP, LGLSXP or STRSXP. It belongs to
// no library: R resets the methods of a library's classes when it unloads the library, which would
// leave every vector that outlives the unloading without its methods. The library stays mapped
// instead (R_init_quarvel), so that the methods stay valid for as long as R may call them.
R_altrep_class_t new_altrep_class(SEXPTYPE type, const char* name);

}  // namespace quarvel::r_support
