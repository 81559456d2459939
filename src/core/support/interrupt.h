#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>

namespace quarvel::support {

// Long loops ask about an interrupt before items 0, 16,384, 32,768 and so on.
inline constexpr std::size_t POLL_PERIOD = 16'384;

// Answers whether the user has interrupted, or leaves by an exception of its own, which the engine
// lets pass. Only the thread that called into the engine may ask, and it must act on the first
// yes: asking consumes the interrupt.
using InterruptPoll = std::function<bool()>;

constexpr bool never_interrupted() { return false; }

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
