// generate(data, y = x + k), without groups.

#include <algorithm>
#include <optional>

#include "native/fast_paths/diagnostics.h"
#include "native/fast_paths/doubles.h"
#include "native/fast_paths/generate.h"
#include "native/fast_paths/routines.h"
#include "native/fast_paths/settings.h"
#include "native/fast_paths/syntax.h"
#include "native/fast_paths/tables.h"
#include "native/mutation/selection.h"

namespace quarvel::fast_paths {
namespace {

bool has_encoding(SEXP name) { return Rf_getCharCE(name) != CE_BYTES; }

std::optional<R_xlen_t> locate_gen_source(SEXP names, SEXP source, SEXP target) {
  const SEXP* const first = STRING_PTR_RO(names);
  const auto is_text = [](SEXP name) { return name != NA_STRING && has_encoding(name); };
  if (!std::all_of(first, first + XLENGTH(names), is_text) || !has_encoding(source) ||
      !has_encoding(target) || find_name(names, target, utf8_names_equal).any()) {
    return std::nullopt;
  }
  return find_name(names, source, utf8_names_equal).only();
}

bool has_no_placement(SEXP frame) {
  SEXP name = r_support::symbol<"placement">();
  return guards::is_unbound(frame, name) || guards::is_bound_to(frame, name, R_NilValue);
}

// All that the result depends on, by identity.
struct Request {
  guards::GenArguments call;
  SEXP dots;
  SEXP arguments;
  SEXP names;
  R_xlen_t width;
  R_xlen_t position;
  SEXP source;
  SEXP payload;

  bool operator==(const Request&) const = default;
};

std::optional<Request> read_request(SEXP frame, SEXP data, r_support::Protect& protect) {
  const auto call = read_generate_call(frame, data);
  SEXP dots = guards::held_value(frame, R_DotsSymbol);
  SEXP names = column_names(data);
  if (!call || !r_support::has_type(dots, DOTSXP) || !covers_all_rows_at_once(frame) ||
      !has_no_placement(frame) || !is_owned_table(data) || names == R_NilValue) {
    return std::nullopt;
  }
  const auto position = locate_gen_source(names, PRINTNAME(call->source), call->target);
  if (!position) return std::nullopt;
  SEXP source = VECTOR_ELT(data, *position);
  SEXP payload = canonical_double_payload(source, Exposed::Accepted);
  if (payload == R_NilValue || !may_bypass_methods(source)) return std::nullopt;

  SEXP arguments = guards::value_of<"arguments">(frame);
  for (SEXP part : {call->values_env, call->target, dots, arguments, names, source, payload}) {
    protect(part);
  }
  return Request{*call, dots, arguments, names, XLENGTH(data), *position, source, payload};
}

bool generate(SEXP data, const guards::GenGuardEnvs& envs, r_support::Protect& protect) {
  SEXP frame = R_GetCurrentEnv();
  const auto guard_holds = [&] {
    return guards::gen_public_guard(frame, envs, guards::GenBy::Null);
  };
  const auto request = read_request(frame, data, protect);
  if (!request || !mutation::can_select_data_columns(data, request->width + 1) || !guard_holds()) {
    return false;
  }
  const auto is_unchanged = [&] {
    return guard_holds() && read_request(frame, data, protect) == request;
  };
  return append_sum(direct_final, data, request->call, request->payload, is_unchanged, protect);
}

}  // namespace

SEXP C_quarvel_probe_direct_final(SEXP data, SEXP base_env, SEXP bypassed_env, SEXP extra_env,
                                  SEXP wrapper_env, SEXP namespace_env, SEXP s3_env) {
  return attempt_generate(direct_final, [&](r_support::Protect& protect) {
    return generate(data, {base_env, bypassed_env, extra_env, wrapper_env, namespace_env, s3_env},
                    protect);
  });
}

}  // namespace quarvel::fast_paths
