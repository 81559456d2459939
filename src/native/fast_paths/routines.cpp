#include "native/fast_paths/routines.h"

namespace quarvel::fast_paths {

r_support::RoutineTable routines() {
  static const R_CallMethodDef TABLE[] = {
      QUARVEL_ROUTINE(C_quarvel_probe_bracket_raw_five_parser),
      QUARVEL_ROUTINE(C_quarvel_probe_bracket_raw_parser_into_frame),
      QUARVEL_ROUTINE(C_quarvel_probe_bracket_raw_parser_stats),
      QUARVEL_ROUTINE(C_quarvel_probe_bracket_general_descriptor),
      QUARVEL_ROUTINE(C_quarvel_probe_bracket_general_batch),
      QUARVEL_ROUTINE(C_quarvel_probe_bracket_step_stats),
      QUARVEL_ROUTINE(C_quarvel_probe_bracket_generation_hook),
      QUARVEL_ROUTINE(C_quarvel_probe_bracket_pre_generation_hook),
      QUARVEL_ROUTINE(C_quarvel_probe_grouped_bracket_raw),
      QUARVEL_ROUTINE(C_quarvel_probe_grouped_bracket_selection),
      QUARVEL_ROUTINE(C_quarvel_probe_grouped_bracket_batch),
      QUARVEL_ROUTINE(C_quarvel_probe_grouped_bracket_profile),
      QUARVEL_ROUTINE(C_quarvel_probe_grouped_bracket_mode),
      QUARVEL_ROUTINE(C_quarvel_probe_grouped_bracket_rebind_live),
      QUARVEL_ROUTINE(C_quarvel_probe_grouped_bracket_stats),
      QUARVEL_ROUTINE(C_quarvel_probe_direct_final),
      QUARVEL_ROUTINE(C_quarvel_probe_direct_final_mode),
      QUARVEL_ROUTINE(C_quarvel_probe_direct_final_stats),
      QUARVEL_ROUTINE(C_quarvel_probe_gen_after_stage),
      QUARVEL_ROUTINE(C_quarvel_probe_grouped_gen),
      QUARVEL_ROUTINE(C_quarvel_probe_grouped_gen_mode),
      QUARVEL_ROUTINE(C_quarvel_probe_grouped_gen_stats),
      QUARVEL_ROUTINE(C_quarvel_probe_grouped_gen_after_stage),
      QUARVEL_ROUTINE(C_quarvel_canonical_generate_attributes),
      QUARVEL_ROUTINE(C_quarvel_grouped_begin_context),
      QUARVEL_ROUTINE(C_quarvel_grouped_entry),
      QUARVEL_ROUTINE(C_quarvel_grouped_mode),
      QUARVEL_ROUTINE(C_quarvel_grouped_stats),
      QUARVEL_ROUTINE(C_quarvel_grouped_disable),
      QUARVEL_ROUTINE(C_quarvel_grouped_active_mutate),
      QUARVEL_ROUTINE(C_quarvel_probe_grouped_capacity_hook),
      QUARVEL_ROUTINE(C_quarvel_probe_unique_repl),
      QUARVEL_ROUTINE(C_quarvel_probe_unique_repl_mode),
      QUARVEL_ROUTINE(C_quarvel_probe_abs_mode),
      QUARVEL_ROUTINE(C_quarvel_probe_repl_syntax),
      QUARVEL_ROUTINE(C_quarvel_probe_unique_repl_stats),
      QUARVEL_ROUTINE(C_quarvel_probe_owned_write_first),
      QUARVEL_ROUTINE(C_quarvel_probe_owned_set_storage),
      QUARVEL_ROUTINE(C_quarvel_probe_grouped_owned_write_first),
      QUARVEL_ROUTINE(C_quarvel_probe_grouped_set_column_label),
      QUARVEL_ROUTINE(C_quarvel_probe_grouped_set_column_attr),
      QUARVEL_ROUTINE(C_quarvel_probe_grouped_set_table_attr),
      QUARVEL_ROUTINE(C_quarvel_probe_plan_key_change),
  };
  return TABLE;
}

}  // namespace quarvel::fast_paths
