#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>

namespace quarvel::support {

// Long loops ask about an interrupt before items 0, 16,384, 32,768 and so on.
inline constexpr std::size_t POLL_PERIOD = 16'384;

// The caller's check for an interrupt. It returns when there is none, and otherwise leaves by the
// caller's own exception, a ForeignUnwind (R's interrupt on its way to R), which every catch in the
// engine lets pass as it is. So code that must stop at an interrupt only polls, and lets go of what
// it holds as on any other failure. Only the thread that called into the engine may poll.
using InterruptPoll = std::function<void()>;

constexpr void never_interrupted() {}

constexpr bool is_poll_point(std::size_t item) { return item % POLL_PERIOD == 0; }

// Runs body(begin, end) over [0, count) in blocks, and poll() before each. A poll ends the loop by
// not returning, so the loops inside the body stay free of calls.
template <class Index, class Poll, class Body>
void for_each_block(Index count, Poll&& poll, Body&& body) {
  for (Index begin = 0; begin < count;) {
    const Index end = begin + std::min(count - begin, static_cast<Index>(POLL_PERIOD));
    poll();
    body(begin, end);
    begin = end;
  }
}

}  // namespace quarvel::support
