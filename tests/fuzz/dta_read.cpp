// Opens the input as a .dta file and reads all of it, then a part. A DtaReadError is a fine answer.
#include <cstdint>
#include <string>

#include "core/dta/read/memory_sink.h"
#include "core/dta/read/reader.h"
#include "core/support/utf8.h"
#include "fuzz/input.h"

namespace quarvel::dta {
namespace {

template <class Action>
void attempt(Action action) {
  // Used at two levels: around opening the file, and around each read of an opened one. A read
  // that is refused therefore does not stop the reads after it.
  try {
    action();
  } catch (const DtaReadError& error) {
    require(support::is_valid_utf8(error.message()));
  }
}

void check_tables(const std::vector<ValueLabelTable>& tables) {
  for (const ValueLabelTable& table : tables) {
    for (const ValueLabelEntry& entry : table.entries) {
      // A NUL is valid UTF-8, so it needs a check of its own.
      require(support::is_valid_utf8(entry.text) && !support::contains_nul(entry.text));
    }
  }
}

void read_and_check(const DtaReader& reader, const ReadRequest& request) {
  testing::MemorySink sink;
  ReadOutput output = read_dta_data(reader, request, sink);
  for (ColumnOutput& column : output.columns) {
    // Columns of other types hold no text and are passed over.
    auto* builder = std::get_if<columns::StringColumnBuilder>(&column.content);
    if (builder == nullptr) continue;
    // Finishing consumes the builder, which is why the loop takes the columns by mutable
    // reference.
    const columns::DictStringStorage strings = std::move(*builder).finish();
    for (std::size_t row = 0; row < output.rows; ++row) {
      require(support::is_valid_utf8(strings.text_at(row)));
    }
  }
  check_tables(output.value_labels);
}

void read_every_way(const DtaReader& reader) {
  // With 5 variables the partial read asks for columns 4 and 2, in descending order; with a single
  // one it asks for column 0 twice.
  const auto last = static_cast<std::uint32_t>(reader.metadata.variables.size() - 1);
  attempt([&] { check_tables(read_value_label_tables(reader)); });
  attempt([&] { read_and_check(reader, {std::nullopt, {}, 1, true}); });
  attempt([&] { read_and_check(reader, {std::vector{last, last / 2}, {1, 20}, 1, false}); });
}

}  // namespace
}  // namespace quarvel::dta

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarvel::dta;
  const std::string path = quarvel::path_holding(data, size);
  // The same bytes are opened twice, with the encoding given and then without it, because the
  // choice affects how text is decoded. Both go through one path, whose contents stay put until
  // the next input replaces them.
  attempt([&] { read_every_way(open_dta(path, TextEncoding::Utf8)); });
  attempt([&] { read_every_way(open_dta(path)); });
  return 0;
}
