// Metadata proxies: vectors with attributes of their own that read through to a compact or
// dictionary column, their target, until R asks for a data pointer.
//
// data1 lists the target, a token (see sharing.h) and, in a view of another column's cells, that
// column's storage pointer. Materialising puts a private copy in data2 and clears data1.
#pragma once

#include "rapi/r.h"

namespace quarvel::r_columns {

void register_proxy_classes();

bool is_metadata_real(SEXP x);
bool is_metadata_string(SEXP x);
inline bool is_metadata_proxy(SEXP x) { return is_metadata_real(x) || is_metadata_string(x); }

// A copy is independent of its source. A view sees what is written there in place.
enum class ProxyMode { Copy, View };

// Whether x is a compact column, a dictionary column or a proxy, materialised or not.
bool can_be_proxied(SEXP x);
// A proxy with the attributes of such an x.
SEXP make_metadata_proxy(SEXP x, ProxyMode mode);
// A view with x's attributes over the cells behind x, which must have some. Its target is a column
// of its own, so that materialising either leaves the other compact.
SEXP make_compact_view(SEXP x);

// These take a proxy.

// R's NULL once it is materialised.
SEXP metadata_proxy_target(SEXP proxy);
SEXP metadata_proxy_token(SEXP proxy);
void metadata_proxy_retarget(SEXP proxy, SEXP target, SEXP token);
// Whether the target is an unmaterialised compact column that the proxy's token owns.
bool metadata_proxy_owns_target(SEXP proxy);

}  // namespace quarvel::r_columns
