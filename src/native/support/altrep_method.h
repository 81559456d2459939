// ALTREP classes and methods as R calls them.
#pragma once

#include "native/support/boundary.h"
#include "rapi/r.h"

namespace quarvel::r_support {

// One of R's method setters. Only set_method() can call it, and this is the only file that names
// one: `make lint` refuses a setter mentioned anywhere else, so that none can be called, or held
// in a variable, past the boundary.
template <auto Setter>
struct MethodSlot {};

namespace slot {
inline constexpr MethodSlot<&R_set_altrep_Length_method> altrep_Length{};
inline constexpr MethodSlot<&R_set_altrep_Duplicate_method> altrep_Duplicate{};
inline constexpr MethodSlot<&R_set_altrep_Serialized_state_method> altrep_Serialized_state{};
inline constexpr MethodSlot<&R_set_altrep_Unserialize_method> altrep_Unserialize{};
inline constexpr MethodSlot<&R_set_altvec_Dataptr_method> altvec_Dataptr{};
inline constexpr MethodSlot<&R_set_altvec_Dataptr_or_null_method> altvec_Dataptr_or_null{};
inline constexpr MethodSlot<&R_set_altvec_Extract_subset_method> altvec_Extract_subset{};
inline constexpr MethodSlot<&R_set_altreal_Elt_method> altreal_Elt{};
inline constexpr MethodSlot<&R_set_altreal_Get_region_method> altreal_Get_region{};
inline constexpr MethodSlot<&R_set_altreal_No_NA_method> altreal_No_NA{};
inline constexpr MethodSlot<&R_set_altreal_Sum_method> altreal_Sum{};
inline constexpr MethodSlot<&R_set_altreal_Min_method> altreal_Min{};
inline constexpr MethodSlot<&R_set_altreal_Max_method> altreal_Max{};
inline constexpr MethodSlot<&R_set_altinteger_Elt_method> altinteger_Elt{};
inline constexpr MethodSlot<&R_set_altinteger_Get_region_method> altinteger_Get_region{};
inline constexpr MethodSlot<&R_set_altinteger_No_NA_method> altinteger_No_NA{};
inline constexpr MethodSlot<&R_set_altlogical_Elt_method> altlogical_Elt{};
inline constexpr MethodSlot<&R_set_altlogical_Get_region_method> altlogical_Get_region{};
inline constexpr MethodSlot<&R_set_altlogical_No_NA_method> altlogical_No_NA{};
inline constexpr MethodSlot<&R_set_altstring_Elt_method> altstring_Elt{};
inline constexpr MethodSlot<&R_set_altstring_Set_elt_method> altstring_Set_elt{};
inline constexpr MethodSlot<&R_set_altstring_No_NA_method> altstring_No_NA{};
}  // namespace slot

// Registers `Method` in one of R's slots, behind the exception boundary that QUARVEL_ROUTINE gives
// a routine: as in `set_method<numeric_elt>(slot::altreal_Elt, numeric_class)`. Every method goes
// in this way, so that none can let an exception reach R.
template <auto Method, auto Setter>
void set_method(MethodSlot<Setter>, R_altrep_class_t altrep_class) {
  Setter(altrep_class, guarded<Method>);
}

// A new ALTREP class of this package, of `type` REALSXP, INTSXP, LGLSXP or STRSXP. It belongs to
// no library: R resets the methods of a library's classes when it unloads the library, which would
// leave every vector that outlives the unloading without its methods. The library stays mapped
// instead (R_init_quarvel), so that the methods stay valid for as long as R may call them.
R_altrep_class_t new_altrep_class(SEXPTYPE type, const char* name);

}  // namespace quarvel::r_support
