#include "native/mutation/routines.h"

namespace quarvel::mutation {

RoutineTable routines() {
  static const R_CallMethodDef TABLE[] = {
      QUARVEL_ROUTINE(C_quarvel_mark_reference_data),
      QUARVEL_ROUTINE(C_quarvel_reference_state_valid),
      QUARVEL_ROUTINE(C_quarvel_mutation_shape),
      QUARVEL_ROUTINE(C_quarvel_fast_shape),
      QUARVEL_ROUTINE(C_quarvel_column_names_info),
      QUARVEL_ROUTINE(C_quarvel_mutation_name_location),
      QUARVEL_ROUTINE(C_quarvel_physical_column_count),
      QUARVEL_ROUTINE(C_quarvel_set_attribute),
      QUARVEL_ROUTINE(C_quarvel_reference_contents),
      QUARVEL_ROUTINE(C_quarvel_mutation_views),
      QUARVEL_ROUTINE(C_quarvel_mutation_column_view),
      QUARVEL_ROUTINE(C_quarvel_mutation_column_current),
      QUARVEL_ROUTINE(C_quarvel_release_mutation_views),
      QUARVEL_ROUTINE(C_quarvel_expose_mutation_column),
      QUARVEL_ROUTINE(C_quarvel_mutation_prototype),
      QUARVEL_ROUTINE(C_quarvel_ephemeral_altstring),
      QUARVEL_ROUTINE(C_quarvel_is_numeric_altrep),
      QUARVEL_ROUTINE(C_quarvel_is_altrep),
      QUARVEL_ROUTINE(C_quarvel_append_data_column),
      QUARVEL_ROUTINE(C_quarvel_probe_bracket_append_mark_reference),
      QUARVEL_ROUTINE(C_quarvel_can_select_data_columns),
      QUARVEL_ROUTINE(C_quarvel_select_data_columns),
      QUARVEL_ROUTINE(C_quarvel_column_capacity),
      QUARVEL_ROUTINE(C_quarvel_reserve_column_capacity),
      QUARVEL_ROUTINE(C_quarvel_shared_columns),
      QUARVEL_ROUTINE(C_quarvel_set_data_column),
      QUARVEL_ROUTINE(C_quarvel_probe_gen_append_hook),
      QUARVEL_ROUTINE(C_quarvel_probe_bracket_ordinary_append_hook),
      QUARVEL_ROUTINE(C_quarvel_probe_prepared_copy_after_names_hook),
      QUARVEL_ROUTINE(C_quarvel_inject_column_append_failure),
      QUARVEL_ROUTINE(C_quarvel_replacement_fits),
      QUARVEL_ROUTINE(C_quarvel_string_fits),
      QUARVEL_ROUTINE(C_quarvel_patch_slot),
      QUARVEL_ROUTINE(C_quarvel_patch_vector),
      QUARVEL_ROUTINE(C_quarvel_patch_scalar),
      QUARVEL_ROUTINE(C_quarvel_set_values_fast),
      QUARVEL_ROUTINE(C_quarvel_peek_promote),
      QUARVEL_ROUTINE(C_quarvel_mutation_info),
      QUARVEL_ROUTINE(C_quarvel_replace_reference_columns),
      QUARVEL_ROUTINE(C_quarvel_probe_precommit_hook),
      QUARVEL_ROUTINE(C_quarvel_generate_numeric),
      QUARVEL_ROUTINE(C_quarvel_generate_scalar),
      QUARVEL_ROUTINE(C_quarvel_generate_character),
      QUARVEL_ROUTINE(C_quarvel_inject_generation_interrupt),
      QUARVEL_ROUTINE(C_quarvel_probe_grouped_output_hook),
  };
  return TABLE;
}

}  // namespace quarvel::mutation
