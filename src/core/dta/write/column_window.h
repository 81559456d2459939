// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "core/dta/write/dataset.h"

namespace quarvel::dta {

struct RowRange {
  std::size_t begin;
  std::size_t end;

  std::size_t size() const { return end - begin; }
};

// The rows of a column that any thread can read: all of them when the column is in memory, else
// the region that was fetched last.
class ColumnWindow {
 public:
  ColumnWindow(const WriteVariable& variable, std::size_t rows, std::size_t region_rows);

  const WriteVariable& variable() const { return variable_; }
  bool is_fetched() const;

  // Brings a row into view, and gives the end of the rows in view. For the calling thread only.
  std::size_t move_to(std::size_t row);

  // Of a numeric column that is fetched.
  const double* numbers_from(std::size_t row) const { return &numbers_[row - view_.begin]; }

  std::string_view text(std::size_t row) const {
    return dictionary_ != nullptr ? dictionary_->text_at(row) : texts_[row - view_.begin];
  }
  // The same, refusing a fetched text that is not UTF-8.
  std::string_view utf8_text(std::size_t row) const;

 private:
  void fetch(RowRange region);

  const WriteVariable& variable_;
  const columns::DictStringStorage* dictionary_ = nullptr;
  std::size_t rows_;
  std::size_t region_rows_;
  RowRange view_{};
  std::vector<double> numbers_;
  std::vector<std::string_view> texts_;
};

// One for each variable, with regions small enough that all of them together take a few megabytes.
std::vector<ColumnWindow> open_column_windows(const WriteDataset& dataset);

}  // namespace quarvel::dta
