// Building R objects from the bridge. A failure of its own is an EngineError with a fixed message;
// R's own leaves as the services of r_services.h say.
#pragma once

#include <fmt/core.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string_view>
#include <utility>

#include "bridge/r_calls.h"
#include "core/columns/compact_numeric.h"
#include "core/columns/string_dictionary.h"
#include "core/support/file.h"
#include "core/support/function_ref.h"
#include "core/support/utf8.h"

namespace quarvel::bridge {

// Keeps the objects of one engine call alive. The call's result is among them, so nothing may
// allocate between the end of this scope and the return to R.
class PreservedVectors {
 public:
  PreservedVectors();
  PreservedVectors(const PreservedVectors&) = delete;
  PreservedVectors& operator=(const PreservedVectors&) = delete;
  ~PreservedVectors();

  // Takes what a service of r_services.h made.
  SEXP track(SEXP made);

 private:
  SEXP keep_list_;
};

// Numbers and bytes are left unfilled: see prepare_pages().
SEXP alloc_tracked_vector(PreservedVectors& tracked, SEXPTYPE type, std::size_t length);

[[noreturn]] void fail_nul(std::string_view what);

// Throws "{what} holds a NUL byte, which an R string cannot hold" where the text holds one. The
// words of `what` are formatted only then.
template <class... Args>
void require_no_nul(std::string_view text, fmt::format_string<Args...> what, Args&&... args) {
  if (support::contains_nul(text)) fail_nul(fmt::format(what, std::forward<Args>(args)...));
}

// Not tracked: store it at once. Throws for a text with a NUL byte, which no R string can hold; a
// caller that can name the text checks it first with require_no_nul().
SEXP r_char_utf8(std::string_view text);

SEXP r_string_scalar(PreservedVectors& tracked, std::string_view text);
SEXP r_integer_scalar(PreservedVectors& tracked, int value);
SEXP r_double_scalar(PreservedVectors& tracked, double value);

SEXP r_character_vector(PreservedVectors& tracked, std::size_t count,
                        support::FunctionRef<std::string_view(std::size_t)> text_at);

// One element for each item of an indexable range: the item itself, or a member of it.
template <class Items = std::initializer_list<std::string_view>, class Text = std::identity>
SEXP r_texts(PreservedVectors& tracked, const Items& items, Text text = {}) {
  return r_character_vector(tracked, std::size(items), [&](std::size_t i) -> std::string_view {
    return std::invoke(text, std::begin(items)[i]);
  });
}

struct LabelledValue {
  double value;  // a code, or R's NA with or without a tag
  std::string_view text;
};

// A value-label table as R holds it: the codes, named by their texts. Each text must stay where it
// is until the call ends.
SEXP r_value_labels(PreservedVectors& tracked, std::size_t count,
                    support::FunctionRef<LabelledValue(std::size_t)> entry_at);

// The warning that a file may not be durable, made before the file takes its place: once it has, a
// shortage would tell of a failure for a file that was saved. So its words, with room for any
// reason, and the raw vector that is to hold them are made first, and R makes its string from those
// bytes only as it warns (r_support::raise_warning()).
class DurabilityWarning {
 public:
  DurabilityWarning(PreservedVectors& tracked, std::string_view path);

  // R's NULL for 0, where the folder's sync succeeded, and otherwise the raw vector, holding the
  // words for the sync's errno up to a NUL. Asks for no memory.
  SEXP after_sync(int code) && noexcept;

 private:
  support::NotDurable words_;
  SEXP bytes_;
};

void attach_attribute(SEXP object, SEXP symbol, SEXP value);
void set_named_attribute(SEXP object, const char* name, SEXP value);

// The column classes around finished storage. An ordinary vector's attributes move to its wrapper.
SEXP adopt_atomic_vector(PreservedVectors& tracked, SEXP ordinary);
SEXP r_owned_numeric_vector(PreservedVectors& tracked, const columns::CompactRecord& column);
SEXP r_dictstring_vector(PreservedVectors& tracked, columns::DictStringStorage storage);

}  // namespace quarvel::bridge
