// What stands between brackets: a call of `:=`, and the list of (name, values) pairs made from it.
// The folder's own header: no other folder includes it.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "native/support/protect.h"
#include "rapi/r.h"

namespace quarvel::fast_paths {

// The paths take one new column at a time, or exactly this many.
inline constexpr int BATCH_SIZE = 5;

inline bool is_batch(SEXP list) {
  return TYPEOF(list) == VECSXP && (XLENGTH(list) == 1 || XLENGTH(list) == BATCH_SIZE);
}

struct Assignment {
  SEXP name;  // an element of a character vector
  SEXP expression;
};

class AssignmentCall {
 public:
  // From a quosure of `name := expression`, or of `:=` with five distinct argument names. The
  // quosure keeps the result alive.
  static std::optional<AssignmentCall> parse(SEXP quosure);

  std::span<const Assignment> items() const { return std::span(items_).first(count_); }

  // The list of pairs, with copies of the expressions as quosures.
  SEXP to_list() const;

 private:
  bool add(SEXP name, SEXP expression);

  SEXP env_ = R_NilValue;
  std::array<Assignment, BATCH_SIZE> items_{};
  int count_ = 0;
};

// What the values of a pair must be.
enum class ValuesAs { Quosure, Formula };

// The pair at a position of a list, if its name is not NA and its values were written in `env`.
std::optional<Assignment> read_assignment(SEXP assignments, R_xlen_t position, SEXP env,
                                          ValuesAs values_as = ValuesAs::Quosure);

// One or five new columns, each the same `source + constant`.
struct NewSums {
  SEXP assignments;
  SEXP env;
  ValuesAs values_as;
  SEXP source;
  double constant;
  SEXP targets;  // the new names

  // Nothing unless the names are not empty, and differ from each other and from `taken`.
  static std::optional<NewSums> read(SEXP assignments, SEXP env, ValuesAs values_as, SEXP taken,
                                     bool (*same_name)(SEXP, SEXP), r_support::Protect& protect);

  int count() const { return LENGTH(targets); }
  SEXP target(int step) const { return STRING_ELT(targets, step); }

  // Whether the list still says the same about that step.
  bool still_asks_for(int step) const;

  // For R code to finish a step from: its number, name, row count and column, and then
  // `generated` if there is one. The caller protects both objects.
  SEXP describe_step(int step, R_xlen_t rows, SEXP column, SEXP generated = nullptr) const;
};

}  // namespace quarvel::fast_paths
