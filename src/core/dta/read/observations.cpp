// The threads share out the rows: each reads a block into a buffer of its own and decodes every
// column from it while it is in that core's cache.
#include "core/dta/read/observations.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <new>
#include <vector>

#include "core/dta/read/cell_decoder.h"
#include "core/dta/read/input.h"
#include "core/dta/read/shared_strings.h"
#include "core/dta/read/string_cells.h"
#include "core/dta/read/strl.h"
#include "core/support/checked.h"
#include "core/support/memory.h"
#include "core/support/pages.h"
#include "core/support/quoting.h"
#include "core/support/workers.h"

namespace quarvel::dta {
namespace {

// A column of fixed-width strings, whose blocks of texts come from several threads.
struct StringColumn {
  StringColumn(const DtaVariable& source, columns::StringColumnBuilder& builder,
               const ObservationPlan& plan)
      : variable(source), output(builder, plan.rows, plan.block_count(), 2 * plan.workers) {}

  const DtaVariable& variable;
  SharedStringColumn output;
};

// The outputs by the way in which they are filled.
struct Destinations {
  std::vector<CellColumn> cells;
  // A deque builds its elements in place and does not move them as it grows, so StringColumn need
  // not be movable.
  std::deque<StringColumn> strings;
  std::vector<StrlColumn> strls;
};

// A strL column's cells, each the pointer to its text, until the texts are resolved.
support::RawArray<std::uint64_t> allocate_pointers(const DtaVariable& variable, std::size_t rows) {
  // Quoted while there is memory for it: a shortage must need none to be reported.
  const std::string name = support::debug_quoted(variable.name);
  return support::allocating(rows * sizeof(std::uint64_t), "the strL pointers of variable", name,
                             [&] { return support::RawArray<std::uint64_t>(rows); });
}

// Compact and double outputs are told apart by their content. The other two kinds both fill a
// string builder, so there the variable's type decides.
Destinations sort_outputs(const DtaMetadata& metadata, const ObservationPlan& plan,
                          std::span<ColumnOutput> outputs) {
  Destinations to;
  for (std::size_t index = 0; index < outputs.size(); ++index) {
    const DtaVariable& variable = metadata.variables[outputs[index].variable];
    auto& content = outputs[index].content;
    if (const auto* compact = std::get_if<CompactOutput>(&content)) {
      to.cells.push_back(CellColumn::compact(metadata, variable, compact->cells));
      // The position in `outputs`, by which read_observations later asks for the count of missing
      // cells.
      to.cells.back().index = index;
    } else if (const auto* doubles = std::get_if<DoubleOutput>(&content)) {
      to.cells.push_back(CellColumn::doubles(metadata, variable, doubles->values));
    } else if (variable.type.kind == stata::StorageKind::Str) {
      to.strings.emplace_back(variable, std::get<columns::StringColumnBuilder>(content), plan);
    } else {
      // A strL column is entered twice: here for resolving its texts at the end, and below as raw
      // cells that the row pass fills with pointers. The span taken below must survive the growth
      // of `strls`, so moving a column has to leave its pointers where they are.
      to.strls.push_back({&variable, allocate_pointers(variable, plan.rows),
                          &std::get<columns::StringColumnBuilder>(content)});
      to.cells.push_back(CellColumn::raw(variable, to.strls.back().cells.span()));
    }
  }
  return to;
}

std::vector<support::MutableBytes> output_blocks(const Destinations& to, std::size_t rows) {
  std::vector<support::MutableBytes> blocks;
  for (const CellColumn& column : to.cells) {
    // 1000 rows of 8 bytes make a block of 8000. Pointers of strL columns are included,
    // fixed-width strings are not.
    blocks.emplace_back(column.output, rows * column.output_width);
  }
  return blocks;
}

// Runs the pass over the rows: every task is one block, which goes through decode_block to
// decode_rows. It holds references to the reader, the plan and the destinations, which must
// outlive it.
class RowReader {
 public:
  RowReader(const DtaReader& reader, const ObservationPlan& plan, Destinations& to)
      : reader_(reader),
        plan_(plan),
        strings_(to.strings),
        cells_(to.cells),
        workers_(plan.workers) {}

  void run(const support::InterruptPoll& poll) {
    const auto work = [&](support::Task task) {
      // A participant uses the Worker of its own number, so buffers and counts need no lock.
      decode_block(task, workers_[task.participant], [&] {
        // Other threads get a callback that does nothing, since the interrupt check belongs to the
        // calling thread.
        if (task.on_calling_thread()) poll();
      });
    };
    try {
      support::run_tasks(plan_.block_count(), plan_.workers, work, poll);
    } catch (const support::ForeignUnwind&) {
      // Passed on untouched, ahead of the general handler, so that a recorded failure cannot take
      // its place.
      throw;
    } catch (...) {
      // Whichever thread failed first, the earliest block has the say.
      const Worker& earliest = *std::ranges::min_element(workers_, {}, &Worker::failed_block);
      // Workers without a failure keep SIZE_MAX and lose the comparison: if blocks 7 and 3 failed,
      // block 3 is reported. With no failure recorded, as when the poll of run_tasks itself
      // throws, the current exception goes on.
      if (earliest.failure) std::rethrow_exception(earliest.failure);
      throw;
    }
  }

  std::uint64_t missing_count(std::size_t column) const {
    std::uint64_t count = 0;
    for (const Worker& worker : workers_) {
      // The counts stay empty for a worker that never got as far as decoding a block.
      if (!worker.missing_counts.empty()) count += worker.missing_counts[column];
    }
    return count;
  }

 private:
  // What one participant keeps from block to block, so that its buffers are reused.
  struct Worker {
    support::RawArray<std::byte> buffer;
    StringCells strings;
    std::vector<std::uint64_t> missing_counts;
    std::vector<std::uint64_t> block_missing_counts;
    std::size_t failed_block = SIZE_MAX;
    std::exception_ptr failure;
  };

  // A shortage on another thread leaves no failure behind, as the block can still be done
  // elsewhere. On the calling thread a shortage is final, like every other error.
  void decode_block(support::Task task, Worker& worker, support::FunctionRef<void()> poll) {
    try {
      decode_rows(task.index, worker, poll);
    } catch (const support::OutOfMemory&) {
      // A worker's shortage hands the block back to the others, which must not wait on it.
      if (!task.on_calling_thread()) {
        for (StringColumn& column : strings_) column.output.release_waiting(task.index);
        throw;
      }
      fail(task.index, worker);
    } catch (...) {
      fail(task.index, worker);
    }
  }

  // Call it from within a handler: both std::current_exception and the bare throw need an
  // exception in flight.
  [[noreturn]] void fail(std::size_t number, Worker& worker) {
    worker.failed_block = number;
    worker.failure = std::current_exception();
    for (StringColumn& column : strings_) column.output.abandon();
    throw;
  }

  // Can run again where a shortage cut it short, on another thread: the rows' counts of missing
  // cells are added only once nothing more can fail. The buffers are guarded where they are
  // allocated; this is for the small records around them.
  void decode_rows(std::size_t number, Worker& worker, support::FunctionRef<void()> poll) try {
    const RowBlock block = read_block(number * plan_.block_rows, worker.buffer);
    // Resizing keeps the sums of earlier blocks, while the counts of this block start from zero,
    // also when it is tried again.
    worker.missing_counts.resize(plan_.variables.size());
    worker.block_missing_counts.assign(plan_.variables.size(), 0);
    cells_.decode(block, worker.block_missing_counts);
    for (StringColumn& column : strings_) {
      const auto texts = worker.strings.texts(block, column.variable, reader_.metadata.encoding);
      column.output.put(number, block.first_row, texts);
    }
    // The waiting starts once every column has this block's texts, so no column lacks them while
    // this thread waits for another.
    for (StringColumn& column : strings_) column.output.catch_up(poll);
    for (StringColumn& column : strings_) column.output.await_room(poll);
    std::ranges::transform(worker.missing_counts, worker.block_missing_counts,
                           worker.missing_counts.begin(), std::plus{});
  } catch (const std::bad_alloc&) {
    // decode_block hands a block back for support::OutOfMemory alone; a bare std::bad_alloc would
    // end the whole read.
    throw support::OutOfMemory("the records of a block of rows");
  }

  RowBlock read_block(std::size_t first_row, support::RawArray<std::byte>& buffer) const {
    const std::size_t width = reader_.metadata.row_width;
    // The last block may be shorter: of 2500 rows in blocks of 1000, block 2 starts at row 2000
    // and has 500.
    const std::size_t rows = std::min(plan_.block_rows, plan_.rows - first_row);
    // The slack lies in the buffer but outside `bytes`, so the file is not asked for bytes behind
    // the rows.
    const support::MutableBytes bytes =
        read_buffer(buffer, rows * width + RowBlock::SLACK).first(rows * width);
    const std::uint64_t offset = plan_.row_offset(reader_.metadata, first_row);
    // read_cells fills a single row, so the plan must give blocks of one row when rows are this
    // wide.
    if (width > MAX_BLOCK_BYTES) {
      read_cells(offset, bytes);
    } else {
      read_exact_at(reader_.file, offset, bytes, "reading observation rows");
    }
    return {bytes.data(), width, first_row, rows};
  }

  // Of a very wide row, only the cells that are wanted.
  void read_cells(std::uint64_t row_offset, support::MutableBytes row) const {
    // Each cell lands at its usual offset, so decoding works as for a full row. The bytes between
    // are not filled, so `plan_.variables` must name every column that is decoded.
    for (const std::uint32_t index : plan_.variables) {
      const DtaVariable& variable = reader_.metadata.variables[index];
      read_exact_at(reader_.file, row_offset + variable.offset,
                    row.subspan(variable.offset, variable.type.cell_width()),
                    variable.type.kind == stata::StorageKind::Str
                        ? "reading fixed-string observation"
                        : "reading observation cell");
    }
  }

  const DtaReader& reader_;
  const ObservationPlan& plan_;
  std::deque<StringColumn>& strings_;
  CellDecoder cells_;
  std::vector<Worker> workers_;
};

// The offset of the closing tag, worked out from the counts: 10 rows of 14 bytes behind a payload
// offset of 500 end at 640. Both steps are checked because a wrapped result could point at a
// plausible place.
std::uint64_t data_end(const DtaMetadata& metadata) {
  const auto length = support::checked_mul(metadata.observation_count, metadata.row_width);
  if (!length) throw DtaReadError::overflow("observation data length");
  const auto end = support::checked_add(metadata.payload_offset(Section::Data), *length);
  if (!end) throw DtaReadError::overflow("data close offset");
  return *end;
}

}  // namespace

void check_data_section(const DtaReader& reader) {
  const DtaMetadata& metadata = reader.metadata;
  // Without tags there is nothing to compare; locate_data has already held the legacy rows against
  // the file's length.
  if (!is_tagged(metadata.release)) return;
  const SectionMap& map = metadata.sections;
  // Tags are compared as bytes, so the file's byte order does not matter here.
  FileCursor in(reader.file);
  const auto expect = [&](std::uint64_t offset, std::string_view tag, std::string_view context) {
    in.seek(offset);
    in.expect_tag(tag, tag, context);
  };
  expect(map[Section::Data], opening_tag(Section::Data), "reading <data>");
  // Finding the tag at the computed offset confirms that the row width and observation count fit
  // the file.
  expect(data_end(metadata), closing_tag(Section::Data), "reading </data>");
  // The cursor now stands right behind the closing tag, where the map must place the next section.
  if (in.position() != map[Section::Strls]) {
    throw DtaReadError::section_mismatch(section_name(Section::Strls), map[Section::Strls],
                                         in.position());
  }
  expect(map[Section::Strls], opening_tag(Section::Strls), "reading tag");
  const std::string closing = closing_tag(Section::Strls);
  expect(map[Section::ValueLabels] - closing.size(), closing, "reading tag");
}

void read_observations(const DtaReader& reader, const ObservationPlan& plan,
                       std::span<ColumnOutput> outputs, const support::InterruptPoll& poll) {
  if (outputs.empty()) return;
  // Owns the strL pointers, which the row pass fills and resolve_strls still needs afterwards.
  Destinations destinations = sort_outputs(reader.metadata, plan, outputs);
  support::prepare_pages(output_blocks(destinations, plan.rows));
  RowReader rows(reader, plan, destinations);
  rows.run(poll);
  for (std::size_t column = 0; column < outputs.size(); ++column) {
    // The counts are complete once run has returned, as workers add to them up to their last
    // block.
    if (auto* compact = std::get_if<CompactOutput>(&outputs[column].content)) {
      compact->missing_count = rows.missing_count(column);
    }
  }
  // Comes last because a strL cell holds just a pointer until its row has been read.
  resolve_strls(reader, plan, destinations.strls, poll);
}

}  // namespace quarvel::dta
