// The data signature, "rows:columns:digest": the same for a data frame and for the file that is
// written from it with checksums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/arrow/type.h"
#include "core/cache/assembly.h"
#include "core/support/interrupt.h"

namespace quarvel::cache {

// Refuses the columns and documents that the writer would, but knows no limit on their size.
std::string compute_datasig(const ArrowSaveAssembly& assembly, std::size_t threads,
                            const support::InterruptPoll& poll);

struct SignedColumn {
  std::string_view name;
  const arrow::DataType& type;
  const std::optional<ArrowFieldProfile>& document;
};

std::string datasig_of(std::uint64_t rows, std::span<const SignedColumn> columns,
                       const DatasetDocument& dataset, const ChecksumsDocument& checksums);

// The checksum text of all that a schema says, in the signature's lines of its columns but with
// the whole dataset document, and with the documents' texts as the schema holds them: a byte of
// the footer that changes a name, a type or a document changes it.
std::string schema_checksum(const arrow::Schema& schema);

}  // namespace quarvel::cache
