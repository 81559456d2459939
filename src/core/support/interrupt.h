#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>

namespace quarvel::support {

// Long loops ask about an interrupt before items 0, 16,384, 32,768 and so on.
inline constexpr std::size_t POLL_PERIOD = 16'384;
// A thread that waits for workers asks as often, while it waits, as this: short enough that an
// interrupt feels at once, long enough that the waiting costs nothing.
inline constexpr std::chrono::milliseconds POLL_WAIT{1};

// The caller's check for an interrupt. It returns when there is none, and otherwise leaves by the
// caller's own exception, a ForeignUnwind (R's interrupt on its way to R), which every catch in the
// engine lets pass as it is. So code that must stop at an interrupt only polls, and lets go of what
// it holds as on any other failure. Only the thread that called into the engine may poll.
using InterruptPoll = std::function<void()>;

constexpr void never_interrupted() {}

constexpr bool is_poll_point(std::size_t item) { return item % POLL_PERIOD == 0; }

// Whether holds(begin, end) for every block of [0, count), with poll() before each, stopping at the
// first for which it does not. A poll ends the loop by not returning, so the loops inside the test
// stay free of calls.
template <class Index, class Poll, class Test>
bool all_blocks(Index count, Poll&& poll, Test&& holds) {
  for (Index begin = 0; begin < count;) {
    const Index end = begin + std::min(count - begin, static_cast<Index>(POLL_PERIOD));
    poll();
    if (!holds(begin, end)) return false;
    begin = end;
  }
  return true;
}

// Runs body(begin, end) over [0, count) in blocks, and poll() before each.
template <class Index, class Poll, class Body>
void for_each_block(Index count, Poll&& poll, Body&& body) {
  all_blocks(count, poll, [&](Index begin, Index end) {
    body(begin, end);
    return true;
  });
}

}  // namespace quarvel::support
