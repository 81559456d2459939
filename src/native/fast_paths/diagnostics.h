// What tests count, switch and step into on the fast paths. A path counts here, asks whether it
// is on, and calls the named points below; the routines that report and set all of it live in
// diagnostics.cpp.
// The folder's own header: no other folder includes it.
#pragma once

#include "native/fast_paths/stage_profile.h"
#include "native/support/probes.h"
#include "rapi/r.h"

namespace quarvel::fast_paths {

enum class ParserCounter { Parsed, Stored, Count };
inline r_support::Counters<ParserCounter> parser_counters;
// Whether the grouped bracket's parser is on. A test may switch it off.
bool grouped_parser_is_on();

enum class StepCounter { Batches, Appends, Commits, Count };
inline r_support::Counters<StepCounter> step_counters;

enum class BatchCounter { Attempts, Admitted, Commits, Count };
inline r_support::Counters<BatchCounter> batch_counters;
inline StageProfile grouped_bracket_profile;
// How many of its `steps` a grouped bracket batch may take: all, or fewer where a test has set a
// limit.
int grouped_bracket_step_limit(int steps);

enum class EntryCounter { Entries, Served, Count };
inline r_support::Counters<EntryCounter> entry_counters;
inline r_support::ModeSwitch<> grouped_mode(true);

enum class ReplaceCounter { Admitted, Targets, FlaggedTargets, Prepared, Writes, Commits, Count };
inline r_support::Counters<ReplaceCounter> replace_counters;
inline r_support::ModeSwitch<> unique_repl_mode(true);
// Whether `abs(-k)` may be written into a private column itself.
inline r_support::ModeSwitch<> abs_mode(true);

// What a generate path counts, whether it is on, and what runs between staging and appending.
struct GenerateProbes {
  enum class Counter { Attempts, Prepared, Commits, Count };

  r_support::ModeSwitch<> mode{true};
  r_support::Counters<Counter> counters;
  r_support::Hook stage_hook;
};

// generate() without groups, and with them.
inline GenerateProbes direct_final;
inline GenerateProbes grouped_gen;

// The functions that tests put in options, called where a path may be changed under it.
void at_bracket_generation();
void before_grouped_generation(SEXP env);
void after_grouped_bracket_step(SEXP env, SEXP step);
void at_group_plan_snapshot();
void at_group_plan_validation();

// Where the grouped mutate() entry can be stepped into. The numbers are what R code passes.
enum class CapacityStage { Admitted = 1, Built, Reserved };

// Runs, once, the function that a test set for `stage`.
void at_capacity_stage(CapacityStage stage);

}  // namespace quarvel::fast_paths
