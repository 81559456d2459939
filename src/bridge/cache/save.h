// Saving a data frame as a cache file, and signing it.
#pragma once

#include <cstddef>
#include <string_view>

#include "bridge/cache/descriptors.h"
#include "bridge/r_calls.h"

namespace quarvel::bridge {

struct ArrowSaveRequest {
  std::string_view path;  // as the system takes it, which need not be UTF-8
  std::string_view compression;
  std::size_t threads;
  bool checksums;
};

// What a save gives back. Neither is protected: the caller protects both before anything else.
struct ArrowSaveResult {
  SEXP counts;   // for each column, the number of values that its Stata storage could not hold
  SEXP warning;  // the words that the file may not be durable (DurabilityWarning), or R's NULL
};

ArrowSaveResult save_arrow(const ArrowSpec& spec, const ArrowSaveRequest& request);

// Refuses a frame in which a save would replace any value.
SEXP frame_datasig(const ArrowSpec& spec, std::size_t threads);

}  // namespace quarvel::bridge
