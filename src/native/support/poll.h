// Interrupt polls for loops that hold nothing but R's resources: an interrupt jumps out of them.
#pragma once

#include "core/support/interrupt.h"
#include "native/support/boundary.h"
#include "rapi/r.h"

namespace quarvel::r_support {

// The poll that the engine's code is given, inside call_engine(): R's interrupt leaves it as an
// RJump, so that C++ unwinds before R goes on.
inline void engine_poll() {
  call_r([] { R_CheckUserInterrupt(); });
}

// What R's poll does on finding an interrupt, for a test that injects one at a poll: it signals the
// interrupt, or, while R has interrupts suspended, leaves it pending for when they resume and
// returns, as R's poll would.
inline void report_interrupt() { Rf_onintr(); }

// For a loop that calls R for each item anyway.
inline void poll_at(R_xlen_t item) {
  if (support::is_poll_point(static_cast<std::size_t>(item))) R_CheckUserInterrupt();
}

// Runs body(begin, end) over [0, count), polling before each block.
template <class Body>
void for_each_polled_block(R_xlen_t count, Body&& body) {
  support::for_each_block(count, R_CheckUserInterrupt, body);
}

// Whether holds(begin, end) for every block, stopping at the first for which it does not.
template <class Test>
bool all_polled_blocks(R_xlen_t count, Test&& holds) {
  return support::all_blocks(count, R_CheckUserInterrupt, holds);
}

// Runs body(i) over [0, count), polling between blocks.
template <class Body>
void for_each_polled(R_xlen_t count, Body&& body) {
  for_each_polled_block(count, [&](R_xlen_t begin, R_xlen_t end) {
    for (R_xlen_t i = begin; i < end; ++i) body(i);
  });
}

}  // namespace quarvel::r_support
