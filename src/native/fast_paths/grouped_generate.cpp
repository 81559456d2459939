// generate(data, y = x + k, by = g). The sums do not depend on the groups, so it is enough that R
// code would have accepted the keys.

#include <optional>

#include "native/fast_paths/diagnostics.h"
#include "native/fast_paths/doubles.h"
#include "native/fast_paths/generate.h"
#include "native/fast_paths/keys.h"
#include "native/fast_paths/routines.h"
#include "native/fast_paths/settings.h"
#include "native/fast_paths/snapshots.h"
#include "native/fast_paths/syntax.h"
#include "native/fast_paths/tables.h"
#include "native/guards/closures.h"
#include "native/guards/gen_extra.h"
#include "native/guards/s3_guard.h"
#include "native/mutation/reference_frame.h"
#include "native/mutation/selection.h"

namespace quarvel::fast_paths {
namespace {

// Longer sources are left to the R code.
constexpr R_xlen_t MAX_ROWS = 1'000'000;
constexpr int MAX_TABLE_ATTRIBUTES = 16;

const guards::PrimitiveAlias GROUPING_PRIMITIVES[] = {
    {"primitive_as_integer", "as.integer"}, {"primitive_as_character", "as.character"},
    {"primitive_is_symbol", "is.symbol"},   {"primitive_is_atomic", "is.atomic"},
    {"primitive_names", "names"},           {"primitive_seq_len", "seq_len"},
};

// Only once the guard of generate has found the dispatch lists well formed.
bool grouped_gen_environment_ok(SEXP caller, SEXP gen_env, const guards::S3Dispatch& dispatch) {
  using enum guards::Place;
  // A method for this generic could change how the keys are compared, so it must be missing from
  // all the places a dispatch could find it.
  SEXP method = r_support::symbol<"vec_proxy_equal.data.frame">();
  const auto lacks_method = [&](guards::Place place) {
    return guards::is_unbound(dispatch.at(place), method);
  };
  return guards::holds_base_primitives(gen_env, GROUPING_PRIMITIVES) &&
         guards::gen_extra_unchanged(gen_env) &&
         guards::method_absent_everywhere(caller, dispatch.at(BaseTable), method) &&
         std::ranges::all_of(std::array{VctrsTable, PackageTable, Vctrs, Package}, lacks_method);
}

// The call and the columns that it names.
struct Request {
  // Equality compares the symbol and the payload as pointers, so a second reading matches only if
  // it finds the same objects, at the same positions.
  guards::GenArguments call;
  SEXP by_symbol;
  R_xlen_t source_position;
  R_xlen_t by_position;
  SEXP payload;

  bool operator==(const Request&) const = default;
};

// Two columns are the least that can hold a source and a key beside it. As the names are distinct,
// a lookup by name finds one column at most, and the target must not be among them.
bool has_groupable_names(SEXP data, SEXP target) {
  SEXP names = column_names(data);
  return names != R_NilValue && XLENGTH(names) >= 2 &&
         XLENGTH(names) <= mutation::MAX_PHYSICAL_COLUMNS && are_distinct_ascii_names(names) &&
         mutation::is_ascii_name(target) && !find_name(names, target).any();
}

// Called twice for each attempt: first to find out what is asked, then after the hook to see that
// the same is still asked. It therefore only reads the frame and the table.
std::optional<Request> read_request(SEXP frame, SEXP data, r_support::Protect& protect) {
  const auto call = read_generate_call(frame, data);
  SEXP by_symbol = unevaluated_symbol(frame, r_support::symbol<"by">());
  if (!call || by_symbol == R_NilValue || !is_ungrouped_table(data) ||
      !has_groupable_names(data, call->target)) {
    return std::nullopt;
  }
  const auto source = find_name(column_names(data), PRINTNAME(call->source)).only();
  const auto by = find_name(column_names(data), PRINTNAME(by_symbol)).only();
  if (!source || !by) return std::nullopt;
  // An owned source that has handed out a writable pointer is refused here, by the default of
  // `exposed`.
  SEXP payload = canonical_double_payload(VECTOR_ELT(data, *source));
  if (payload == R_NilValue || XLENGTH(payload) == 0 || XLENGTH(payload) > MAX_ROWS ||
      !may_bypass_methods(VECTOR_ELT(data, *source))) {
    return std::nullopt;
  }
  // Protection keeps these alive even if the frame or the table lets go of them. Without it, a new
  // object could take an old address and pass the later comparison. Symbols are never collected,
  // so by_symbol needs none.
  for (SEXP part : {call->values_env, call->target, payload}) protect(part);
  return Request{*call, by_symbol, *source, *by, payload};
}

// Compares the columns by identity and not by value, so even an equal copy counts as a change.
bool has_columns(SEXP data, std::span<const SEXP> columns) {
  return XLENGTH(data) == std::ssize(columns) &&
         guards::all_positions(XLENGTH(data),
                               [&](R_xlen_t i) { return VECTOR_ELT(data, i) == columns[i]; });
}

bool generate(SEXP data, const guards::GenGuardEnvs& envs, SEXP gen_env,
              r_support::Protect& protect) {
  // The environment of the R function that made this call, where the arguments `data` and `by` are
  // looked up.
  SEXP frame = R_GetCurrentEnv();
  const auto request = read_request(frame, data, protect);
  if (!request) return false;
  const auto by = KeyColumn::read(VECTOR_ELT(data, request->by_position), protect);
  if (!by || by->rows() != XLENGTH(request->payload) || !by->may_be_read()) return false;

  // The keys, the columns and the attributes are recorded before the guards first run, so that
  // later checks have a state to compare with.
  const auto keys = by->copy_keys(protect);
  const auto columns = hold_columns(data, protect);
  AttributeSnapshot attributes;
  // The order matters: the test of the grouping environment relies on dispatch lists that the
  // public guard has already examined. The lists are read again at each call.
  const auto guards_hold = [&] {
    return guards::gen_public_guard(frame, envs, guards::GenBy::Symbol) &&
           grouped_gen_environment_ok(request->call.values_env, gen_env,
                                      guards::S3Dispatch::read(envs.s3)) &&
           by->may_be_read();
  };
  if (!attributes.take(data, MAX_TABLE_ATTRIBUTES, protect) ||
      !mutation::can_select_data_columns(data, XLENGTH(data) + 1) || !guards_hold()) {
    return false;
  }
  // append_sum() calls this after its hook, just before computing. The comparisons of pointers and
  // attributes go first, and the pass over all the keys runs only if they succeed.
  const auto is_unchanged = [&] {
    // A least key of NO_KEY means that some row has no usable key, for instance 2.5 or a missing
    // value. Zero and negative keys are accepted, unlike in a group plan, because no groups are
    // numbered here.
    return guards_hold() && read_request(frame, data, protect) == request &&
           attributes.is_unchanged() && has_columns(data, columns) && by->still_holds(keys) &&
           least_key(keys) != NO_KEY;
  };
  return append_sum(grouped_gen, data, request->call, request->payload, is_unchanged, protect);
}

}  // namespace

SEXP C_quarvel_probe_grouped_gen(SEXP data, SEXP base_env, SEXP bypassed_env, SEXP extra_env,
                                 SEXP wrapper_env, SEXP namespace_env, SEXP s3_env, SEXP gen_env) {
  return attempt_generate(grouped_gen, [&](r_support::Protect& protect) {
    return generate(data, {base_env, bypassed_env, extra_env, wrapper_env, namespace_env, s3_env},
                    gen_env, protect);
  });
}

}  // namespace quarvel::fast_paths
