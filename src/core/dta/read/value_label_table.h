// The folder's own header: no other folder includes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/stata/missing.h"

namespace quarvel::dta {

struct ValueLabelEntry {
  std::string_view text;  // UTF-8 without a NUL, inside its table's `texts`
  std::int32_t value = 0;
  stata::CellMissingCode missing = stata::NOT_MISSING;
};

struct ValueLabelTable {
  std::string name;
  std::vector<ValueLabelEntry> entries;  // as in the file: unsorted, and with any duplicates
  // One block for all entries, since any number of them may share one long text.
  std::unique_ptr<const std::string> texts;
};

}  // namespace quarvel::dta
