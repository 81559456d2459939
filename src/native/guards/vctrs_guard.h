// vctrs' vec_size and the package's proxy method, against their frozen copies.
// The folder's own header: no other folder includes it.
#pragma once

#include <optional>

#include "rapi/r.h"

namespace quarvel::guards {

// What both `proxy_namespace` and `proxy_table` of the guard environment hold as the proxy method,
// R's NULL included. Nothing when they differ or the global environment has its own.
std::optional<SEXP> registered_proxy_method(SEXP guard_env);

}  // namespace quarvel::guards
