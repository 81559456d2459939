// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quarvel::cache {

struct RowWindow {
  std::uint64_t skip = 0;
  std::optional<std::uint64_t> n_max = std::nullopt;
};

struct ArrowReadOptions {
  RowWindow window = {};
  // A window of more rows is refused.
  std::optional<std::uint64_t> max_rows = std::nullopt;
  // Positions in the schema, in the order wanted and with any repeats; absent for all.
  std::optional<std::vector<std::size_t>> projection = std::nullopt;
  std::size_t threads = 0;  // 0 is automatic
  // Compare what is decoded with the checksums, which are part of the profile.
  bool verify = true;
  // Interpret the documents.
  bool profile = true;
  // Derive the whole file's signature from its footer.
  bool datasig = false;
  // Count the rows beyond the window too.
  bool source_rows = false;
  // Room kept beside the decode's workers for each cell read, for what the caller allocates once
  // they are done (support::KeptRoom).
  std::uint64_t kept_bytes_per_cell = 0;
};

}  // namespace quarvel::cache
