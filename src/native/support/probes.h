// The process-wide state behind the diagnostic routines: counters, switches and hooks. All of it
// belongs to R's main thread.
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <utility>

#include "native/support/objects.h"
#include "native/support/protect.h"
#include "rapi/r.h"

namespace quarvel::r_support {

// One counter for each enumerator of `Key` before its last, which is named Count. `Number` is int
// or double, as R is to see them.
template <class Key, class Number = int>
class Counters {
 public:
  // An int stops at its largest value.
  void add(Key key, Number amount = 1) {
    Number& value = (*this)[key];
    constexpr Number LARGEST = std::numeric_limits<Number>::max();
    value = amount > 0 && value > LARGEST - amount ? LARGEST : value + amount;
  }

  Number& operator[](Key key) { return values_[static_cast<std::size_t>(key)]; }
  void reset() { values_ = {}; }

  // The counters in order, as they stood before any reset.
  SEXP report(bool then_reset) {
    SEXP counts = R_NilValue;
    if constexpr (std::is_same_v<Number, int>) {
      counts = r_integers(values_);
    } else {
      counts = r_doubles(values_);
    }
    if (then_reset) reset();
    return counts;
  }

 private:
  std::array<Number, static_cast<std::size_t>(Key::Count)> values_{};
};

// A setting that R code can change.
template <class Value = bool>
class ModeSwitch {
 public:
  constexpr explicit ModeSwitch(Value initial) : value_(initial) {}

  Value get() const { return value_; }
  // Returns the previous value.
  Value set(Value value) { return std::exchange(value_, value); }

 private:
  Value value_;
};

// An R function that tests have the library call, without arguments, at a chosen point.
class Hook {
 public:
  static bool accepts(SEXP function) { return function == R_NilValue || Rf_isFunction(function); }

  // R's NULL disarms it.
  void arm(SEXP function) { function_.set(function); }
  bool armed() const { return !function_.empty(); }

  // Both do nothing when it is not armed, and let the function's errors pass.
  void run() const { call(function_.get()); }
  // Disarms it first, so the function may arm it again.
  void run_once() {
    if (!armed()) return;
    Protect protect;
    SEXP function = protect(function_.get());
    arm(R_NilValue);
    call(function);
    protect.release();
  }

 private:
  static void call(SEXP function) {
    if (function == R_NilValue) return;
    Protect protect;
    Rf_eval(protect(Rf_lang1(function)), R_GlobalEnv);
    protect.release();
  }

  PreservedSlot function_;
};

}  // namespace quarvel::r_support
