// The bridge's only R header. The bridge calls into R itself only where no call can jump: R's types
// and constants, a string's bytes and encoding, and the data and elements of the vectors that it
// allocated itself, which are never ALTREP. The table under "The bridge's own calls into R" in
// docs/architecture.md names each call and the vectors it may be given; `make rules` refuses any
// other. Everything else, however cheap it looks, goes through r_services.h.
#pragma once

#include "rapi/r.h"
