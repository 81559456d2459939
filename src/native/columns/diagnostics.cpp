/*
 * Keeps the counts and switches by which R code can observe the native code at work, and one that
 * interrupts a write on purpose. Other code reports events through the small functions and shared
 * counters here, and the C_ routines read them. Starting the row-read counter or the aggregate
 * mask clears it, and stopping it returns what was gathered in between.
 */
#include "native/columns/diagnostics.h"

#include <atomic>

#include "core/columns/compact_numeric.h"
#include "native/columns/routines.h"
#include "native/support/poll.h"

namespace quarvel::r_columns {
namespace {

r_support::ModeSwitch<> write_interrupt_armed{false};

// The bits are joined with a bitwise or, so the mask tells which aggregates were noted, not how
// often.
struct AggregateMask {
  bool recording = false;
  int bits = 0;
};

AggregateMask proxy_aggregates;

// Storages may go on a worker that a read of the engine's ran.
std::atomic<std::int64_t> owned_storages{0};

bool switch_argument(SEXP on, const char* invalid) {
  // What cannot be read as TRUE or FALSE comes out as NA and raises the caller's message.
  const int value = Rf_asLogical(on);
  if (value == NA_LOGICAL) Rf_error("%s", invalid);
  return value != FALSE;
}

}  // namespace

void start_counting_owned_storages() {
  columns::count_owned_storages([](int change) { owned_storages += change; });
}

std::int64_t live_owned_storages() { return owned_storages; }

void note_proxy_aggregate(ProxyAggregate which) {
  if (proxy_aggregates.recording) proxy_aggregates.bits |= static_cast<int>(which);
}

void maybe_inject_write_interrupt() {
  // Disarming yields the former state, so one arming interrupts a single write and later ones run
  // normally.
  if (write_interrupt_armed.set(false)) r_support::report_interrupt();
}

SEXP C_quarvel_inject_reference_write_interrupt(SEXP on) {
  const bool arm = switch_argument(on, "invalid reference write-interrupt state");
  return r_support::r_flag(write_interrupt_armed.set(arm));
}

SEXP C_quarvel_reference_row_reads(SEXP on) {
  reference_row_reads.counting = switch_argument(on, "invalid reference row-read counter state");
  if (reference_row_reads.counting) reference_row_reads.reads = 0;
  return Rf_ScalarReal(reference_row_reads.reads);
}

SEXP C_quarvel_owned_scan_stats(SEXP reset) {
  // Only TRUE resets the counts; NA reads them and leaves them alone.
  return owned_string_scans.report(Rf_asLogical(reset) == TRUE);
}

SEXP C_quarvel_native_copy_stats(SEXP reset) {
  // Names are matched to counters by position, so a new counter needs its name at the same place
  // in this list.
  return r_support::with_names(
      native_copy_counters.report(Rf_asLogical(reset) == TRUE),
      {"owned_capture", "compact_copy", "staged_new", "old_journal", "native_scratch_allocated",
       "mutation_target_copy", "combine_copied_payload_bytes", "combine_root_r_bytes",
       "combine_partition_r_bytes"});
}

SEXP C_quarvel_metadata_proxy_aggregate_mask(SEXP start) {
  if (!r_support::is_one_flag(start)) Rf_error("internal aggregate-mask state must be logical");
  proxy_aggregates.recording = LOGICAL_ELT(start, 0) != FALSE;
  if (proxy_aggregates.recording) proxy_aggregates.bits = 0;
  return Rf_ScalarInteger(proxy_aggregates.bits);
}

}  // namespace quarvel::r_columns
