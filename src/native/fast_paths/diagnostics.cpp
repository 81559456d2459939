// The counters, switches and hooks of the fast paths, and the routines that report and set them;
// also changes that R code could not make in place, for tests to make from a hook.
#include "native/fast_paths/diagnostics.h"

#include <algorithm>

#include "native/columns/compact.h"
#include "native/columns/owned.h"
#include "native/columns/vectors.h"
#include "native/fast_paths/replace_call.h"
#include "native/fast_paths/routines.h"
#include "native/fast_paths/settings.h"
#include "native/guards/closures.h"
#include "native/guards/grouped_pins.h"
#include "native/support/objects.h"
#include "native/support/plain.h"

namespace quarvel::fast_paths {
namespace {

// The grouped bracket path has this one mode; R code asks for it by number, and another is refused.
constexpr int QUALIFIED_MODE = 5;

r_support::Hook capacity_hook;
CapacityStage hooked_stage = CapacityStage::Admitted;

// Does nothing unless `hook` is a function. The caller protects the argument, if there is one.
void call_hook(SEXP hook, SEXP env, SEXP argument = nullptr) {
  if (!Rf_isFunction(hook)) return;
  r_support::Protect protect;
  Rf_eval(protect(argument == nullptr ? Rf_lang1(hook) : Rf_lang2(hook, argument)), env);
  protect.release();
}

SEXP bracket_generation_hook() { return option<"quarvel.probe_bracket_generation_hook">(); }
SEXP pre_generation_hook() { return option<"quarvel.probe_grouped_pre_generation_hook">(); }

bool asks_for_reset(SEXP reset) { return Rf_asLogical(reset) != FALSE; }

// Gives the previous mode.
SEXP switch_mode(r_support::ModeSwitch<>& mode, SEXP flag, const char* refusal) {
  const int value = Rf_asLogical(flag);
  if (value == NA_LOGICAL) Rf_error("%s", refusal);
  return r_support::r_flag(mode.set(value != FALSE));
}

// The same for a mode given as 0L or 1L, which it returns.
SEXP set_mode(r_support::ModeSwitch<>& mode, SEXP value, const char* refusal) {
  const int number = r_support::is_vector_of(value, INTSXP, 1) ? INTEGER_ELT(value, 0) : NA_INTEGER;
  if (number != 0 && number != 1) Rf_error("%s", refusal);
  mode.set(number == 1);
  return Rf_ScalarInteger(number);
}

SEXP arm_stage_hook(GenerateProbes& path, SEXP function, const char* refusal) {
  if (!r_support::Hook::accepts(function)) Rf_error("%s", refusal);
  path.stage_hook.arm(function);
  return r_support::r_flag(true);
}

// The numbers are what R code passes.
enum class KeyChange { Length, Pointer, Storage, AskOwner };

constexpr const char* INVALID_REPLACEMENT_KEY = "invalid scratch plan replacement key";

bool has_first_value(SEXP column) {
  return r_columns::is_owned_real(column) && XLENGTH(column) > 0;
}

SEXP set_named_attribute(SEXP x, SEXPTYPE type, SEXP name, SEXP value, const char* refusal) {
  if (!r_support::has_type(x, type) || !r_support::is_one_string(name)) Rf_error("%s", refusal);
  r_support::Protect protect;
  Rf_setAttrib(x, Rf_installTrChar(protect(STRING_ELT(name, 0))), value);
  return protect.release(R_NilValue);
}

SEXP compact_key(SEXP x, const char* refusal = "invalid scratch plan key change") {
  SEXP compact = r_columns::unwrap_compact_numeric(x);
  if (compact == R_NilValue) Rf_error("%s", refusal);
  return compact;
}

std::size_t cell_count(SEXP compact) {
  const columns::CompactNumeric& record = r_columns::numeric_altrep_record(compact);
  if (record.owner != nullptr) return record.owner->length();
  return r_columns::data_bytes(r_columns::compact_payload(compact)) / record.width();
}

void set_length(SEXP x, SEXP value) {
  const int length = r_support::is_vector_of(value, INTSXP, 1) ? INTEGER_ELT(value, 0) : NA_INTEGER;
  SEXP compact = compact_key(x);
  if (length < 0 || static_cast<std::size_t>(length) > cell_count(compact)) {
    Rf_error("invalid scratch plan key extent");
  }
  columns::CompactNumeric& record = r_columns::numeric_altrep_record(compact);
  record.length = length;
  record.missing = columns::count_missing_cells(record, 0, record.size());
}

void set_pointer(SEXP compact, SEXP pointer) {
  if (R_ExternalPtrAddr(pointer) != nullptr && !r_columns::is_compact_pointer(pointer)) {
    Rf_error("%s", INVALID_REPLACEMENT_KEY);
  }
  R_set_altrep_data1(compact, pointer);
}

}  // namespace

bool grouped_parser_is_on() {
  SEXP setting = option<"quarvel.probe_grouped_bracket_raw">();
  return setting == R_NilValue ||
         (r_support::is_ordinary(setting, LGLSXP, 1) && LOGICAL_ELT(setting, 0) == TRUE);
}

int grouped_bracket_step_limit(int steps) {
  SEXP setting = option<"quarvel.probe_grouped_bracket_limit">();
  const int limit = r_support::is_vector_of(setting, INTSXP, 1) ? INTEGER_ELT(setting, 0) : steps;
  return limit >= 0 ? std::min(limit, steps) : steps;
}

void at_bracket_generation() {
  if (SEXP hook = bracket_generation_hook(); guards::is_closure(hook)) call_hook(hook, R_GlobalEnv);
}

void before_grouped_generation(SEXP env) { call_hook(pre_generation_hook(), env); }

void after_grouped_bracket_step(SEXP env, SEXP step) {
  call_hook(option<"quarvel.probe_grouped_bracket_after_step">(), env, step);
}

void at_group_plan_snapshot() {
  call_hook(option<"quarvel.probe_grouped_plan_snapshot_hook">(), R_GlobalEnv);
}

void at_group_plan_validation() {
  call_hook(option<"quarvel.probe_grouped_plan_validation_hook">(), R_GlobalEnv);
}

void at_capacity_stage(CapacityStage stage) {
  if (hooked_stage == stage) capacity_hook.run_once();
}

SEXP C_quarvel_probe_bracket_raw_parser_stats(SEXP reset) {
  return parser_counters.report(Rf_asLogical(reset) == TRUE);
}

SEXP C_quarvel_probe_bracket_step_stats(SEXP reset) {
  return step_counters.report(asks_for_reset(reset));
}

SEXP C_quarvel_probe_bracket_generation_hook(SEXP) {
  call_hook(bracket_generation_hook(), R_GlobalEnv);
  return R_NilValue;
}

SEXP C_quarvel_probe_bracket_pre_generation_hook(SEXP x) {
  call_hook(pre_generation_hook(), R_GlobalEnv, x);
  return R_NilValue;
}

SEXP C_quarvel_probe_grouped_bracket_profile(SEXP enable) {
  return grouped_bracket_profile.restart(Rf_asLogical(enable) == TRUE);
}

SEXP C_quarvel_probe_grouped_bracket_mode(SEXP mode) {
  if (Rf_asInteger(mode) != QUALIFIED_MODE) {
    Rf_error("only the qualified grouped bracket mode is available");
  }
  return Rf_ScalarInteger(QUALIFIED_MODE);
}

SEXP C_quarvel_probe_grouped_bracket_rebind_live(SEXP) {
  return r_support::r_flag(guards::grouped_rebind_pins_hold());
}

SEXP C_quarvel_probe_grouped_bracket_stats(SEXP reset) {
  return batch_counters.report(asks_for_reset(reset));
}

SEXP C_quarvel_probe_direct_final_mode(SEXP flag) {
  return switch_mode(direct_final.mode, flag, "gen probe mode must be TRUE or FALSE");
}

SEXP C_quarvel_probe_direct_final_stats(SEXP reset) {
  return direct_final.counters.report(asks_for_reset(reset));
}

SEXP C_quarvel_probe_gen_after_stage(SEXP function) {
  return arm_stage_hook(direct_final, function, "after-stage hook must be a function or NULL");
}

SEXP C_quarvel_probe_grouped_gen_mode(SEXP flag) {
  return switch_mode(grouped_gen.mode, flag, "grouped gen mode must be TRUE or FALSE");
}

SEXP C_quarvel_probe_grouped_gen_stats(SEXP reset) {
  return grouped_gen.counters.report(asks_for_reset(reset));
}

SEXP C_quarvel_probe_grouped_gen_after_stage(SEXP function) {
  return arm_stage_hook(grouped_gen, function, "grouped gen stage hook must be a function or NULL");
}

SEXP C_quarvel_grouped_mode(SEXP flag) {
  return switch_mode(grouped_mode, flag, "grouped mode must be TRUE or FALSE");
}

SEXP C_quarvel_grouped_stats(SEXP reset) { return entry_counters.report(asks_for_reset(reset)); }

SEXP C_quarvel_probe_grouped_capacity_hook(SEXP function, SEXP stage) {
  if (function != R_NilValue) {
    const int number = r_support::is_vector_of(stage, INTSXP, 1) ? INTEGER_ELT(stage, 0) : 0;
    if (!guards::is_closure(function) || number < static_cast<int>(CapacityStage::Admitted) ||
        number > static_cast<int>(CapacityStage::Reserved)) {
      Rf_error("invalid grouped capacity hook");
    }
    hooked_stage = static_cast<CapacityStage>(number);
  }
  capacity_hook.arm(function);
  return R_NilValue;
}

SEXP C_quarvel_probe_unique_repl_mode(SEXP mode) {
  return set_mode(unique_repl_mode, mode, "invalid repl mode");
}

SEXP C_quarvel_probe_abs_mode(SEXP mode) {
  return set_mode(abs_mode, mode, "invalid scratch abs mode");
}

SEXP C_quarvel_probe_repl_syntax(SEXP variable, SEXP values) {
  return r_support::r_flag(accepts_replace_syntax(variable, values));
}

SEXP C_quarvel_probe_unique_repl_stats(SEXP reset) {
  return replace_counters.report(asks_for_reset(reset));
}

SEXP C_quarvel_probe_owned_write_first(SEXP column, SEXP value) {
  if (!has_first_value(column) || !r_support::is_vector_of(value, REALSXP, 1)) {
    Rf_error("invalid owned write probe");
  }
  const double number = REAL_ELT(value, 0);
  REAL(column)[0] = number;
  return column;
}

SEXP C_quarvel_probe_owned_set_storage(SEXP column, SEXP storage) {
  if (!r_columns::is_owned_real(column) || !r_support::is_vector_of(storage, STRSXP, 1)) {
    Rf_error("invalid owned metadata probe");
  }
  Rf_setAttrib(column, r_support::symbol<"stata.storage">(), storage);
  return column;
}

SEXP C_quarvel_probe_grouped_owned_write_first(SEXP column, SEXP value) {
  if (!has_first_value(column) || Rf_xlength(value) != 1) {
    Rf_error("invalid scratch direct source write");
  }
  const double number = Rf_asReal(value);
  REAL(r_columns::owned_backing(column))[0] = number;
  return R_NilValue;
}

SEXP C_quarvel_probe_grouped_set_column_label(SEXP column, SEXP label) {
  if (!r_support::has_type(column, REALSXP) || !r_support::is_vector_of(label, STRSXP, 1)) {
    Rf_error("invalid scratch column metadata write");
  }
  Rf_setAttrib(column, r_support::symbol<"label">(), label);
  return R_NilValue;
}

SEXP C_quarvel_probe_grouped_set_column_attr(SEXP column, SEXP name, SEXP value) {
  return set_named_attribute(column, REALSXP, name, value,
                             "invalid scratch column attribute write");
}

SEXP C_quarvel_probe_grouped_set_table_attr(SEXP table, SEXP name, SEXP value) {
  return set_named_attribute(table, VECSXP, name, value, "invalid scratch table metadata write");
}

SEXP C_quarvel_probe_plan_key_change(SEXP x, SEXP mode, SEXP value) {
  if (!r_support::is_vector_of(mode, INTSXP, 1)) Rf_error("invalid scratch plan key change");
  const auto change = static_cast<KeyChange>(INTEGER_ELT(mode, 0));
  SEXP compact = compact_key(x);
  if (change == KeyChange::AskOwner)
    return r_support::r_flag(r_columns::numeric_altrep_record(compact).owner != nullptr);
  if (change == KeyChange::Length) {
    set_length(x, value);
  } else if (change == KeyChange::Pointer && r_support::has_type(value, EXTPTRSXP)) {
    set_pointer(compact, value);
  } else if (change == KeyChange::Storage) {
    R_set_altrep_data1(compact, R_altrep_data1(compact_key(value, INVALID_REPLACEMENT_KEY)));
  } else {
    Rf_error("invalid scratch plan key change mode");
  }
  return R_NilValue;
}

}  // namespace quarvel::fast_paths
