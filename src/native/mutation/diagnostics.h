// The points at which tests step into the roads of this folder. A road calls them by name; they
// do nothing until a diagnostic routine of diagnostics.cpp arms them.
#pragma once

#include "rapi/r.h"

namespace quarvel::mutation {

// Where an append can be stepped into. The numbers are what R code passes.
enum class AppendStage { None, Opened, Resized, Named, Marking };

// Runs the function that a test set for every append, before the append changes anything.
void at_append_start();
// Runs, once, the function that a test set for `stage`.
void at_append_stage(AppendStage stage);
// Runs, once, the function that a test set for when the new names are in.
void after_append_names();
// Raises, once, the error or interrupt that a test injected at `stage`.
void fail_if_injected_at(AppendStage stage);

// A test's function to call, once, between staging a numeric replacement and writing it.
bool precommit_hook_armed();
void run_precommit_hook();

// What a test has asked of the next generation. The numbers are what R code passes.
enum class InjectedInterrupt { None, Raise, Await };

// Takes what the next generation is to do, so that it happens once.
InjectedInterrupt take_generation_interrupt();
// Reports the interrupt as a poll would, or waits for one, once the generation is done.
void generation_interrupt_point(InjectedInterrupt interruption);

// Calls the function that a test has set for each numeric and grouped generation. It stays set.
void run_grouped_output_hook();

}  // namespace quarvel::mutation
