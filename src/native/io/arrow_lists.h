// The list in which R code describes a data frame to save or to sign:
//
//   list(label, metadata, columns, tables, output container)
//
// inst/examples/cache.R shows how to lay one out.
// The folder's own header: no other folder includes it.
#pragma once

#include "bridge/cache/descriptors.h"
#include "native/io/string_holder.h"
#include "native/support/protect.h"
#include "rapi/r.h"

namespace quarvel::io {

// Checks the shape of the list, and gives a holder with room for all that it refers to.
StringHolder arrow_spec_holder(SEXP spec, r_support::Protect& protect);

// The result lasts as long as the holder, whatever R code runs meanwhile. Nothing is materialised.
bridge::ArrowSpec build_arrow_spec(SEXP spec, StringHolder& holder);

}  // namespace quarvel::io
