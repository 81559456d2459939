/*
 * Builds small datasets in memory, writes them through write_dta to a temporary file and reads the
 * bytes back for a test to compare. A variable's source is either a column at hand or a fetched
 * reader over one. write returns the file's bytes with the replacement counts, while write_error
 * runs the same path and keeps just the message.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/dta/write/writer.h"
#include "core/fixtures.h"

namespace quarvel::dta::testing {

using quarvel::testing::error_of;

// The bytes of some numbers.
template <class Number>
std::string bytes_of(const std::vector<Number>& numbers) {
  // The bytes keep the machine's own order, so they match a file marked LSF on a little-endian
  // machine.
  return std::string(support::as_text(std::as_bytes(std::span(numbers))));
}

inline WriteVariable numeric_variable(std::string_view name, stata::NumericKind kind,
                                      WriteSource source) {
  return {name, stata::DtaStorageType::of(kind), "%9.0g", std::move(source)};
}

inline WriteVariable text_variable(std::string_view name, stata::DtaStorageType storage,
                                   WriteSource source) {
  return {name, storage, "%9s", std::move(source)};
}

inline columns::DictStringStorage dictionary_of(const std::vector<std::string_view>& texts) {
  columns::StringColumnBuilder builder(texts.size());
  builder.push(texts);
  return std::move(builder).finish();
}

// The same rows, as a column that has to be fetched.
inline TextRegionReader fetched(const columns::DictStringStorage& column) {
  // The reader holds the column by reference, so the column must outlive every dataset that uses
  // it.
  return [&column](std::size_t first, std::span<std::string_view> texts) {
    for (std::string_view& text : texts) text = column.text_at(first++);
  };
}

inline NumericRegionReader fetched(const std::vector<double>& column) {
  return [&column](std::size_t first, std::span<double> values) {
    std::ranges::copy(std::span(column).subspan(first, values.size()), values.begin());
  };
}

struct Written {
  std::string bytes;
  ReplacementCounts replaced;

  // What lies between <tag> and </tag>.
  std::string element(const std::string& tag) const {
    // Takes the first opening tag and the last closing one. The 2 steps over the angle brackets:
    // for `K`, the content starts 3 bytes after `<K>` does.
    const std::size_t begin = bytes.find("<" + tag + ">") + tag.size() + 2;
    return bytes.substr(begin, bytes.rfind("</" + tag + ">") - begin);
  }
};

inline Written write(const WriteDataset& dataset,
                     const support::InterruptPoll& poll = support::never_interrupted) {
  const quarvel::testing::TempFile path;
  support::File file = support::File::create_new(path.path());
  ReplacementCounts replaced = write_dta(file, dataset, poll);
  return {quarvel::testing::file_contents(path.path()), std::move(replaced)};
}

inline std::string write_error(const WriteDataset& dataset) {
  return error_of([&] { write(dataset); });
}

}  // namespace quarvel::dta::testing
