#include "core/support/unicode.h"

#include <algorithm>
#include <iterator>

namespace quarvel::support {
namespace {

// Runs of one class in ascending order, each as its first code point * 4 + its class.
constexpr std::uint32_t CLASS_RUNS[] = {
#include "core/support/unicode_runs.inc"
};

}  // namespace

CharacterClass character_class(char32_t code_point) {
  const auto* next_run = std::ranges::upper_bound(CLASS_RUNS, code_point << 2 | 3U);
  return static_cast<CharacterClass>(*std::prev(next_run) & 3U);
}

}  // namespace quarvel::support
