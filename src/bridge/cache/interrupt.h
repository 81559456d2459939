// The cache's roads poll as its engine does. Each entry point words the interruption for R.
#pragma once

#include "bridge/r_services.h"
#include "core/cache/error.h"

namespace quarvel::bridge {

inline void check_cache_interrupt() {
  if (interrupt_pending()) throw cache::ArrowCacheError::interrupted();
}

}  // namespace quarvel::bridge
