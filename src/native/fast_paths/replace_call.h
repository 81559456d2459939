// The one form of the replace verb that has a fast path: a whole column becomes itself plus a
// constant, or abs(-k).
// The folder's own header: no other folder includes it.
#pragma once

#include <array>
#include <optional>

#include "native/fast_paths/snapshots.h"
#include "native/fast_paths/syntax.h"
#include "native/support/protect.h"
#include "rapi/r.h"

namespace quarvel::fast_paths {

// What the quosures of the variable and of the values ask for, if they have that form.
std::optional<RightSide> parse_replace_syntax(SEXP variable, SEXP values);

// Such a call, as the frame of the verb shows it.
class ReplaceCall {
 public:
  // The frame's variables must be those very objects. Lasts until `protect` is released.
  static std::optional<ReplaceCall> read(SEXP frame, SEXP data, SEXP shared, SEXP values,
                                         r_support::Protect& protect);

  // An element of a character vector.
  SEXP target() const { return parts_.target; }
  const RightSide& right_side() const { return parts_.right_side; }

  bool is_unchanged() const;

 private:
  struct Parts {
    SEXP data;
    SEXP shared;
    SEXP fast_promote;
    SEXP arguments;
    SEXP variable;
    SEXP values;
    SEXP where;
    SEXP target;
    RightSide right_side;

    static std::optional<Parts> of(SEXP frame);
    bool operator==(const Parts&) const = default;
  };

  ReplaceCall(SEXP frame, const Parts& parts, r_support::Protect& protect)
      : frame_(frame), parts_(parts), shared_flags_(parts.shared, protect) {}

  SEXP frame_;
  Parts parts_;
  ElementSnapshot shared_flags_;
  std::array<AttributeSnapshot, 4> attributes_;  // of `arguments` and its elements
};

// Whether the replace path is on, and two quosures have one of its forms.
bool accepts_replace_syntax(SEXP variable, SEXP values);

}  // namespace quarvel::fast_paths
