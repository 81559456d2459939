/*
 * Interns texts through an open-addressed index of hashes and codes, so that each distinct text is
 * stored once and a row needs only a 32-bit code. Single and batched lookups both probe with
 * slot_of(); when interning misses, add() appends the text, fills the slot and only then may grow
 * the index. finish() checks the number of rows pushed and hands over the codes with the table,
 * which is constant from then on.
 */
#include "core/columns/string_dictionary.h"

#include <fmt/core.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <limits>

#include "core/support/bytes.h"
#include "core/support/error.h"
#include "core/support/memory.h"

namespace quarvel::columns {
namespace {

constexpr std::size_t INITIAL_SLOTS = 16;
constexpr std::size_t PREFETCH_BATCH = 32;
constexpr std::size_t CACHED_SLOTS = 4'096;

// While an index stays in cache its cost is the mispredicted branch of a collision, so it is kept
// emptier.
constexpr std::size_t capacity_of(std::size_t slots) {
  // So 16 slots hold 2 texts and 4096 hold 512, but 8192 hold 4096. Some slots stay empty at any
  // size, which is what ends a probe.
  return slots <= CACHED_SLOTS ? slots / 8 : slots / 2;
}

[[noreturn]] void fail(std::string_view reason) {
  throw support::EngineError(support::output_failure_message(reason));
}

[[gnu::flatten]] inline std::uint32_t hash_of(std::string_view text) {
  return static_cast<std::uint32_t>(XXH3_64bits(text.data(), text.size()));
}

// For texts of one to two words.
template <class Word>
bool same_ends(const char* a, const char* b, std::size_t length) {
  // The two words may overlap and together cover the text: for 6 bytes, 4-byte words at 0 and 2.
  // Combining the differences with | leaves a single test.
  const std::size_t last = length - sizeof(Word);
  return ((support::load<Word>(a) ^ support::load<Word>(b)) |
          (support::load<Word>(a + last) ^ support::load<Word>(b + last))) == 0;
}

// Most texts are so short that calling memcmp would cost more than comparing them.
inline bool same_text(std::string_view a, std::string_view b) {
  const std::size_t length = a.size();
  if (length != b.size() || length < 4 || length > 16) return a == b;
  return length < 8 ? same_ends<std::uint32_t>(a.data(), b.data(), length)
                    : same_ends<std::uint64_t>(a.data(), b.data(), length);
}

}  // namespace

void StringTable::append(std::string_view text) {
  if (!arena_.append(text)) throw support::OutOfMemory(arena_.size() + text.size(), "R strings");
  const std::size_t end = arena_.size();
  // Only ends are stored, as a text begins where the one before it ends: "ab" and "c" give 2 and
  // 3.
  if (!ends_.append({&end, 1})) {
    // Else the next text would begin with this one.
    arena_.truncate(end - text.size());
    throw support::OutOfMemory((ends_.size() + 1) * sizeof(end), "R string views");
  }
  max_width_ = std::max(max_width_, text.size());
}

void StringTable::reserve(std::size_t texts, std::size_t bytes, std::size_t threads) {
  if (arena_.reserve(bytes, threads)) ends_.reserve(texts, threads);
}

void StringTable::shrink_to_fit() {
  arena_.shrink_to_fit();
  ends_.shrink_to_fit();
}

StringColumnBuilder::StringColumnBuilder(std::size_t rows)
    : codes_(support::allocate_array<std::uint32_t>(rows, "R string indices")) {
  // The index must have slots before the first lookup, as slot_of() takes its mask from the size.
  resize_index(INITIAL_SLOTS);
}

std::uint32_t StringColumnBuilder::intern(std::string_view text) {
  return intern(text, hash_of(text));
}

// The slot that holds the text, or else the empty one where it belongs.
inline std::size_t StringColumnBuilder::slot_of(std::string_view text, std::uint32_t hash) const {
  const std::size_t mask = index_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot slot = index_[at];
    if (slot.code_plus_one == 0) return at;
    // The stored hash is compared first, so the text is fetched from the table only when all 32
    // bits agree.
    if (slot.hash == hash && same_text(entries_[slot.code_plus_one - 1], text)) return at;
  }
}

inline std::uint32_t StringColumnBuilder::intern(std::string_view text, std::uint32_t hash) {
  Slot& slot = index_[slot_of(text, hash)];
  return slot.code_plus_one == 0 ? add(text, hash, slot) : slot.code_plus_one - 1;
}

std::uint32_t StringColumnBuilder::add(std::string_view text, std::uint32_t hash, Slot& slot) {
  // Codes stop at 2^32 - 2, so that code + 1 still fits in 32 bits and 0 is left to mean an empty
  // slot.
  if (entries_.size() == std::numeric_limits<std::uint32_t>::max()) {
    fail("too many distinct R strings");
  }
  const auto code = static_cast<std::uint32_t>(entries_.size());
  entries_.append(text);
  // Filled before any resize, which copies this slot along with the others and leaves the
  // reference dangling.
  slot = {hash, code + 1};
  // The third text outgrows 16 slots: the index goes to 64 if the column has more than 16 rows,
  // else to 32.
  if (entries_.size() > capacity_of(index_.size())) {
    // Larger steps save rehashing, as long as the rows could fill them.
    resize_index((index_.size() < codes_.size() ? 4 : 2) * index_.size());
  }
  return code;
}

void StringColumnBuilder::reserve(std::size_t texts, std::size_t bytes, std::size_t threads) {
  entries_.reserve(texts, bytes, threads);
  std::size_t slots = index_.size();
  // For 1000 texts the slots double from 16 past 4096, which holds only 512, and stop at 8192.
  while (capacity_of(slots) < texts && slots < std::numeric_limits<std::uint32_t>::max())
    slots *= 2;
  if (slots > index_.size()) resize_index(slots);
}

void StringColumnBuilder::resize_index(std::size_t slots) {
  // The new index is allocated before the old one is touched, so a failure here leaves the old one
  // usable.
  support::RawArray<Slot> index = support::allocate_array<Slot>(slots, "the R string cache");
  std::ranges::fill(index.span(), Slot{});
  for (const Slot slot : index_.span()) {
    if (slot.code_plus_one == 0) continue;
    // The entries are known to be distinct, so the first empty slot will do and no text is
    // compared.
    std::size_t at = slot.hash & (slots - 1);
    while (index[at].code_plus_one != 0) at = (at + 1) & (slots - 1);
    index[at] = slot;
  }
  index_ = std::move(index);
}

// Calls visit(position, hash) until it answers false, and returns the position reached.
template <class Visit>
std::size_t StringColumnBuilder::visit_hashed(std::span<const std::string_view> texts,
                                              Visit visit) const {
  std::uint32_t hashes[PREFETCH_BATCH];
  for (std::size_t first = 0; first < texts.size(); first += PREFETCH_BATCH) {
    const std::size_t count = std::min(texts.size() - first, PREFETCH_BATCH);
    for (std::size_t i = 0; i < count; ++i) {
      hashes[i] = hash_of(texts[first + i]);
      // The whole batch is hashed and its slots requested before the first probe, so the cache
      // misses overlap. If intern() grows the index within a batch, the hashes still hold, as
      // slot_of() masks them afresh; just the prefetches are wasted.
      __builtin_prefetch(&index_[hashes[i] & (index_.size() - 1)]);
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (!visit(first + i, hashes[i])) return first + i;
    }
  }
  return texts.size();
}

void StringColumnBuilder::intern(std::span<const std::string_view> texts, std::uint32_t* codes) {
  visit_hashed(texts, [&](std::size_t at, std::uint32_t hash) {
    codes[at] = intern(texts[at], hash);
    return true;
  });
}

std::size_t StringColumnBuilder::find(std::span<const std::string_view> texts,
                                      std::uint32_t* codes) const {
  return visit_hashed(texts, [&](std::size_t at, std::uint32_t hash) {
    const std::uint32_t code_plus_one = index_[slot_of(texts[at], hash)].code_plus_one;
    // For a new text this wraps to 2^32 - 1, which is never a code. It is written at the returned
    // position, so only the entries before that are to be used.
    codes[at] = code_plus_one - 1;
    return code_plus_one != 0;
  });
}

DictStringStorage StringColumnBuilder::finish() && {
  if (pushed_ != codes_.size()) {
    fail(fmt::format("string output row count mismatch: expected {}, got {}", codes_.size(),
                     pushed_));
  }
  // The index is needed only for interning, and freeing it first lowers the peak should shrinking
  // have to copy the texts.
  index_ = {};
  entries_.shrink_to_fit();
  return {std::move(codes_), std::make_shared<const StringTable>(std::move(entries_))};
}

}  // namespace quarvel::columns
