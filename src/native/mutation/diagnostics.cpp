// The hooks, injected failures and switches that tests arm, and the routines that arm them.
#include "native/mutation/diagnostics.h"

#include <ctime>
#include <optional>

#include "native/mutation/append.h"
#include "native/mutation/routines.h"
#include "native/support/objects.h"
#include "native/support/poll.h"
#include "native/support/probes.h"

namespace quarvel::mutation {
namespace {

// Called through run(), not run_once(), so it stays set for later appends until another call
// replaces it.
r_support::Hook append_start_hook;
r_support::Hook after_names_hook;
r_support::Hook staged_hook;
// Belongs to staged_hook: the two are set together, and the hook runs only when an append reaches
// this stage.
AppendStage hooked_stage = AppendStage::None;
AppendStage failing_stage = AppendStage::None;
bool fails_by_interrupt = false;

r_support::Hook precommit_hook;

r_support::ModeSwitch<InjectedInterrupt> next_interruption(InjectedInterrupt::None);
r_support::Hook grouped_output_hook;

std::optional<AppendStage> as_stage(SEXP stage) {
  // Accepts 0 to 4, from None to Marking. NA converts to a negative int and is refused.
  const int number = Rf_asInteger(stage);
  if (number < 0 || number > static_cast<int>(AppendStage::Marking)) return std::nullopt;
  return static_cast<AppendStage>(number);
}

// Prints a line that tells the test to send its signal, then polls until R jumps out with the
// interrupt. It never returns: if no signal comes, it ends in an error.
[[noreturn]] void await_interrupt() {
  constexpr std::clock_t PATIENCE = 10 * CLOCKS_PER_SEC;
  constexpr auto UNAVAILABLE = static_cast<std::clock_t>(-1);
  Rprintf("[quarvel-test-generation-ready]\n");
  const std::clock_t start = std::clock();
  if (start == UNAVAILABLE) Rf_error("generation interrupt clock unavailable");
  // std::clock measures processor time, which this loop uses up by never sleeping, so the wait is
  // ten seconds of computing and not of the wall clock. A clock that fails on the way ends the
  // wait too.
  for (auto now = start; now != UNAVAILABLE && now - start < PATIENCE; now = std::clock()) {
    R_CheckUserInterrupt();
  }
  Rf_error("generation interrupt signal was not delivered");
}

}  // namespace

void at_append_start() { append_start_hook.run(); }

void at_append_stage(AppendStage stage) {
  if (hooked_stage == stage) staged_hook.run_once();
}

void after_append_names() { after_names_hook.run_once(); }

void fail_if_injected_at(AppendStage stage) {
  if (failing_stage != stage) return;
  // Disarmed before raising, since Rf_error does not come back. An injection at stage 2 thus fails
  // one append, and the next one passes.
  failing_stage = AppendStage::None;
  if (fails_by_interrupt) r_support::report_interrupt();
  Rf_error("injected column append failure at stage %d", static_cast<int>(stage));
}

bool precommit_hook_armed() { return precommit_hook.armed(); }

void run_precommit_hook() { precommit_hook.run_once(); }

InjectedInterrupt take_generation_interrupt() {
  // Reads the request and clears it in one step, so a generation that fails later does not leave
  // it to the next.
  return next_interruption.set(InjectedInterrupt::None);
}

void generation_interrupt_point(InjectedInterrupt interruption) {
  if (interruption == InjectedInterrupt::Raise) r_support::report_interrupt();
  if (interruption == InjectedInterrupt::Await) await_interrupt();
}

void run_grouped_output_hook() { grouped_output_hook.run(); }

SEXP C_quarvel_probe_bracket_append_mark_reference(SEXP data, SEXP name, SEXP column, SEXP state,
                                                   SEXP classes) {
  const BracketAppend outcome = append_bracket_column(data, name, column, state, classes);
  // No room is reported as FALSE, and every other outcome as its integer number, so the type of
  // the result tells them apart.
  if (outcome == BracketAppend::NoRoom) return r_support::r_flag(false);
  return Rf_ScalarInteger(static_cast<int>(outcome));
}

SEXP C_quarvel_probe_gen_append_hook(SEXP function, SEXP stage) {
  const std::optional<AppendStage> chosen = as_stage(stage);
  // Both arguments are checked before either variable changes, so a refused call leaves the
  // earlier hook in force.
  if (!chosen || !r_support::Hook::accepts(function)) Rf_error("invalid gen append hook");
  staged_hook.arm(function);
  hooked_stage = *chosen;
  return r_support::r_flag(true);
}

SEXP C_quarvel_probe_bracket_ordinary_append_hook(SEXP function) {
  if (!r_support::Hook::accepts(function)) Rf_error("invalid ordinary append hook");
  append_start_hook.arm(function);
  return R_NilValue;
}

SEXP C_quarvel_probe_prepared_copy_after_names_hook(SEXP function) {
  // Takes closures only, so a builtin such as `sum` is refused here.
  if (function != R_NilValue && TYPEOF(function) != CLOSXP) {
    Rf_error("after-names hook must be a function or NULL");
  }
  after_names_hook.arm(function);
  return R_NilValue;
}

SEXP C_quarvel_inject_column_append_failure(SEXP stage, SEXP interrupt) {
  const std::optional<AppendStage> chosen = as_stage(stage);
  const int by_interrupt = Rf_asLogical(interrupt);
  if (!chosen || by_interrupt == NA_LOGICAL) Rf_error("invalid column append failure injection");
  failing_stage = *chosen;
  fails_by_interrupt = by_interrupt != FALSE;
  return R_NilValue;
}

SEXP C_quarvel_probe_precommit_hook(SEXP function) {
  if (!r_support::Hook::accepts(function)) Rf_error("precommit hook must be a function or NULL");
  precommit_hook.arm(function);
  return r_support::r_flag(true);
}

SEXP C_quarvel_inject_generation_interrupt(SEXP mode) {
  // Cleared before the mode is checked, so that even a refused call leaves no earlier request
  // waiting.
  next_interruption.set(InjectedInterrupt::None);
  // Only an integer vector of length one will do: the double 1 becomes NA, which is negative and
  // so refused.
  const int code = r_support::is_vector_of(mode, INTSXP, 1) ? INTEGER_ELT(mode, 0) : NA_INTEGER;
  if (code < 0 || code > static_cast<int>(InjectedInterrupt::Await)) {
    Rf_error("invalid generation interrupt injection");
  }
  next_interruption.set(static_cast<InjectedInterrupt>(code));
  return R_NilValue;
}

SEXP C_quarvel_probe_grouped_output_hook(SEXP function) {
  if (!r_support::Hook::accepts(function)) Rf_error("invalid grouped output hook");
  grouped_output_hook.arm(function);
  return R_NilValue;
}

}  // namespace quarvel::mutation
