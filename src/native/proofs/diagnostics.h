// What tests count and switch in the proofs. A proof counts here and asks here whether it is on;
// the routines that report and set all of it live in diagnostics.cpp.
// The folder's own header: no other folder includes it.
#pragma once

#include "native/support/probes.h"
#include "rapi/r.h"

namespace quarvel::proofs {

// Functions, and closures among them, that matched a profile.
enum class ProfileMatch { Functions, Closures, Count };
inline r_support::Counters<ProfileMatch, double> profile_matches;

// The calls that did a numeric helper's work.
enum class NumericEntry { Construct, Computed, Scalar, Holds, Count };
inline r_support::Counters<NumericEntry, double> numeric_entries;

enum class AttributePlan { Answered, Count };
inline r_support::Counters<AttributePlan, double> attribute_plans;

// What the size gate found of a helper's vector.
enum SizeOutcome { Small, Unknown, Continue, SizeOutcomeCount };

// One counter for each outcome of each helper, in the order of the paths' bits.
inline constexpr int SIZE_GATED_HELPERS = 4;
enum class GateCounter { Count = SIZE_GATED_HELPERS * SizeOutcomeCount };
inline r_support::Counters<GateCounter, double> gate_outcomes;

// The size gate's minimum, in rows. At 0 there is no gate, and nothing is counted.
inline r_support::ModeSwitch<int> size_minimum(2048);

// Which of the two captures of a wide data frame are on, by bit.
enum CaptureMode { ShellCapture = 1, InitialCapture = 2, BothCaptures = 3 };
inline r_support::ModeSwitch<int> capture_mode(BothCaptures);

enum class CaptureCounter {
  ShellAttempts,
  ShellAdmitted,
  BatchAttempts,
  BatchAdmitted,
  Generations,
  Owned,
  Compact,
  FrameDecline,
  DependencyDecline,
  ShapeDecline,
  StateDecline,
  CommitDecline,
  LastDependency,  // not a count, but a Checkpoint
  Count
};
inline r_support::Counters<CaptureCounter, double> capture_counters;

}  // namespace quarvel::proofs
