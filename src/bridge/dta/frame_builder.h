// The folder's own header: no other folder includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "bridge/r_calls.h"
#include "bridge/r_objects.h"
#include "core/dta/read/reader.h"

namespace quarvel::bridge {

SEXP r_value_labels(PreservedVectors& tracked, const dta::ValueLabelTable& table);

// Gives a read R vectors to decode into, then makes a data frame of them. Its failures are the
// reader's output failures.
class FrameBuilder final : public dta::OutputSink {
 public:
  FrameBuilder(PreservedVectors& tracked, const dta::DtaMetadata& metadata)
      : tracked_(tracked), metadata_(metadata) {}

  void create_columns(std::span<const std::uint32_t> variables, std::size_t numeric_bytes) override;
  support::MutableBytes allocate_cells(std::size_t column, std::size_t bytes) override;
  std::span<double> allocate_doubles(std::size_t column, std::size_t rows) override;

  // The frame is tracked.
  SEXP finish(dta::ReadOutput output);

 private:
  SEXP allocate(std::size_t column, SEXPTYPE type, std::size_t length);
  void finish_columns(dta::ReadOutput& output);
  SEXP wrap(dta::ColumnOutput& output, SEXP allocated, std::size_t rows);

  PreservedVectors& tracked_;
  const dta::DtaMetadata& metadata_;
  SEXP frame_ = nullptr;  // holds each bare vector until finish() wraps it
};

}  // namespace quarvel::bridge
