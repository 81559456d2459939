// Reading a cache file, or only its description, into R.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "bridge/r_calls.h"
#include "core/cache/reader.h"

namespace quarvel::bridge {

// As R code gives them. What is not a count of rows means no skip, or no limit.
struct RowBounds {
  double skip;
  double n_max;
};

struct ArrowReadRequest {
  std::optional<std::span<const int>> columns;  // from 0; absent for all
  RowBounds rows;
  bool verify;
  bool profile;
  bool numeric_altrep;
  bool datasig;
  bool source_rows;
  std::size_t threads;
};

// `path` is as the system takes it, which need not be UTF-8.
cache::ArrowSnapshot open_arrow(std::string_view path);

// Gives a data frame.
SEXP read_arrow(const cache::ArrowSnapshot& snapshot, const ArrowReadRequest& request);

// Gives a list of the columns' names, R types and value-label table names, and of the tables.
SEXP arrow_metadata(const cache::ArrowSnapshot& snapshot, bool profile, bool summaries,
                    RowBounds rows);

}  // namespace quarvel::bridge
