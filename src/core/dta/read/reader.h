// The reader of .dta files, releases 105 to 119. Its failures are DtaReadErrors.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/dta/read/error.h"
#include "core/dta/read/metadata.h"
#include "core/dta/read/request.h"
#include "core/dta/read/sink.h"
#include "core/dta/read/value_label_table.h"
#include "core/support/file.h"
#include "core/support/interrupt.h"

namespace quarvel::dta {

// An open file and its metadata. Reading does not change it.
struct DtaReader {
  support::File file;
  DtaMetadata metadata;
};

struct ReadOutput {
  std::size_t rows = 0;
  std::vector<ColumnOutput> columns;  // each with all its rows
  // In file order: all tables, or under a projection those that its variables name.
  std::vector<ValueLabelTable> value_labels;
};

// Without an encoding, the release decides.
DtaReader open_dta(const std::string& path, std::optional<TextEncoding> encoding = std::nullopt);

// Every table of the file, in its order.
std::vector<ValueLabelTable> read_value_label_tables(const DtaReader& reader);

// The numeric columns of the result lie in the sink's memory. Only the calling thread polls.
ReadOutput read_dta_data(const DtaReader& reader, const ReadRequest& request, OutputSink& sink,
                         const support::InterruptPoll& poll = support::never_interrupted);

}  // namespace quarvel::dta
