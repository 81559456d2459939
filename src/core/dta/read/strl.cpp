#include "core/dta/read/strl.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/dta/read/gso_index.h"
#include "core/dta/read/input.h"
#include "core/support/memory.h"
#include "core/support/quoting.h"
#include "core/support/utf8.h"
#include "core/support/workers.h"

namespace quarvel::dta {
namespace {

// A cell is the variable and then the observation, each in the file's byte order.
class PointerFormat {
 public:
  explicit PointerFormat(const DtaMetadata& metadata)
      : swap_(metadata.byte_order != std::endian::native),
        variable_bits_(8 * static_cast<int>(tagged_widths(metadata.release).strl_variable)) {}

  StrlPointer decode(std::uint64_t cell) const {
    if (swap_) cell = std::rotl(support::swap_bytes(cell), variable_bits_);
    const std::uint64_t observation = cell >> variable_bits_;
    return {static_cast<std::uint32_t>(cell ^ observation << variable_bits_), observation};
  }

 private:
  bool swap_;
  int variable_bits_;
};

// Goes through the largest blocks of rows, and through each column by column, so that the pointer
// reported does not depend on how the rows were shared out.
void check_pointers(const DtaMetadata& metadata, const ObservationPlan& plan,
                    std::span<const StrlColumn> columns, const support::InterruptPoll& poll) {
  const PointerFormat format(metadata);
  const std::size_t block_rows = std::max<std::size_t>(MAX_BLOCK_BYTES / metadata.row_width, 1);
  for (std::size_t first = 0; first < plan.rows; first += block_rows) {
    poll();
    for (const StrlColumn& column : columns) {
      for (std::size_t row = first; row < std::min(first + block_rows, plan.rows); ++row) {
        const StrlPointer pointer = format.decode(column.cells[row]);
        if (pointer.is_empty() || pointer.names_strl_cell(metadata)) continue;
        throw DtaReadError("invalid strL pointer ({}, {}) at byte offset {}", pointer.variable,
                           pointer.observation,
                           plan.row_offset(metadata, row) + column.variable->offset);
      }
    }
  }
}

// Gives a column's rows their texts in four passes: the record of each row, on every thread; the
// records in the order in which rows first point at them; their texts, read in the order of the
// file, which is the records' own; and the codes of those texts, interned in the order of first
// sight, so that they do not depend on the threads.
class StrlResolver {
 public:
  StrlResolver(const DtaReader& reader, const ObservationPlan& plan,
               const support::InterruptPoll& poll)
      : threads_(plan.workers),
        lookup_threads_(plan.strl_workers),
        first_observation_(plan.first_observation),
        poll_(poll),
        encoding_(reader.metadata.encoding),
        format_(reader.metadata),
        in_(reader.file, reader.metadata.byte_order, poll),
        records_(in_, reader.metadata),
        sight_(support::allocating(
            (records_.size() + 1) * sizeof(std::uint32_t), "the order of the file's strLs",
            [&] { return std::vector<std::uint32_t>(records_.size() + 1, UNSEEN); })) {}

  void resolve(const StrlColumn& column) {
    // Quoted while there is memory for it: a shortage must need none to be reported.
    const std::string name = support::debug_quoted(column.variable->name);
    try {
      resolve_rows(column);
    } catch (const support::OutOfMemory& shortage) {
      // Every block is guarded where it is asked for; the column says more than what it was for.
      if (!shortage.bytes()) throw;
      throw support::OutOfMemory(*shortage.bytes(), "the strLs of variable", name);
    }
  }

 private:
  static constexpr std::uint32_t UNSEEN = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::size_t DANGLING = std::numeric_limits<std::size_t>::max();

  void resolve_rows(const StrlColumn& column) {
    const support::RawArray<std::size_t> numbers = find_records(column.cells.span());
    const std::vector<std::size_t> seen = order_of_sight(numbers.span());
    const std::vector<std::uint32_t> codes = intern_texts(column, numbers.span(), seen);
    const std::span<std::uint32_t> rows = column.output->push_unset(numbers.size());
    support::for_each_block(rows.size(), poll_, [&](std::size_t begin, std::size_t end) {
      for (std::size_t row = begin; row < end; ++row) rows[row] = codes[sight_[numbers[row]]];
    });
    for (const std::size_t number : seen) sight_[number] = UNSEEN;
  }

  // An empty cell gets the number after the last record.
  std::size_t record_of(StrlPointer pointer) const {
    if (pointer.is_empty()) return records_.size();
    return records_.find(pointer).value_or(DANGLING);
  }

  support::RawArray<std::size_t> find_records(std::span<const std::uint64_t> cells) const {
    support::RawArray<std::size_t> numbers =
        support::allocate_array<std::size_t>(cells.size(), "the strL record of each row");
    std::atomic<bool> dangling{false};
    constexpr std::size_t ROWS_PER_TASK = support::STRL_LOOKUP_ROWS;
    const std::size_t tasks = support::ceil_div(cells.size(), ROWS_PER_TASK);
    support::run_tasks(
        tasks, lookup_threads_,
        [&](support::Task task) {
          const std::size_t end = std::min(cells.size(), (task.index + 1) * ROWS_PER_TASK);
          for (std::size_t row = task.index * ROWS_PER_TASK; row < end; ++row) {
            numbers[row] = record_of(format_.decode(cells[row]));
            if (numbers[row] == DANGLING) dangling.store(true, std::memory_order_relaxed);
          }
        },
        poll_);
    if (!dangling) return numbers;
    const auto row = std::ranges::find(numbers.span(), DANGLING) - numbers.span().begin();
    const StrlPointer pointer = format_.decode(cells[row]);
    throw DtaReadError("dangling strL pointer ({}, {})", pointer.variable, pointer.observation);
  }

  // The records that the rows point at, in the order of their first rows.
  std::vector<std::size_t> order_of_sight(std::span<const std::size_t> numbers) {
    std::vector<std::size_t> seen;
    support::allocating((records_.size() + 1) * sizeof(std::size_t), "the strLs in sight",
                        [&] { seen.reserve(records_.size() + 1); });
    support::for_each_block(numbers.size(), poll_, [&](std::size_t begin, std::size_t end) {
      for (std::size_t row = begin; row < end; ++row) {
        std::uint32_t& sight = sight_[numbers[row]];
        if (sight != UNSEEN) continue;
        sight = static_cast<std::uint32_t>(seen.size());
        seen.push_back(numbers[row]);
      }
    });
    return seen;
  }

  // The code of each seen record's text, by its place in the order of sight.
  std::vector<std::uint32_t> intern_texts(const StrlColumn& column,
                                          std::span<const std::size_t> numbers,
                                          std::span<const std::size_t> seen) {
    columns::StringColumnBuilder& output = *column.output;
    std::vector<std::size_t> by_file =
        support::allocate_vector<std::size_t>(seen.size(), "the strLs in file order");
    std::ranges::copy(seen, by_file.begin());
    std::ranges::sort(by_file);
    // Their length, unless decoding changes it. Their pages are faulted in on every thread, since
    // one thread would take longer to do it than to fill them.
    std::size_t bytes = 0;
    for (const std::size_t number : by_file) {
      if (number < records_.size()) bytes += records_[number].length;
    }
    columns::StringTable texts;
    texts.reserve(seen.size(), bytes, threads_);
    output.reserve(seen.size(), bytes, threads_);
    std::vector<std::uint32_t> place =
        support::allocate_vector<std::uint32_t>(seen.size(), "the places of the strLs");
    std::size_t first_binary = seen.size();  // in the order of sight, so of rows
    for (const std::size_t number : by_file) {
      place[sight_[number]] = static_cast<std::uint32_t>(texts.size());
      const auto text = number < records_.size() ? read_text(records_[number])
                                                 : std::optional(std::string_view());
      if (!text) first_binary = std::min<std::size_t>(first_binary, sight_[number]);
      texts.append(text.value_or(""));
    }
    if (first_binary < seen.size()) throw binary_content(column, numbers, seen[first_binary]);
    std::vector<std::string_view> in_sight =
        support::allocate_vector<std::string_view>(seen.size(), "the strLs' texts in sight");
    for (std::size_t i = 0; i < seen.size(); ++i) in_sight[i] = texts[place[i]];
    std::vector<std::uint32_t> codes =
        support::allocate_vector<std::uint32_t>(seen.size(), "the strLs' codes");
    support::for_each_block(seen.size(), poll_, [&](std::size_t begin, std::size_t end) {
      output.intern(std::span(in_sight).subspan(begin, end - begin), codes.data() + begin);
    });
    return codes;
  }

  // A text ends at its first NUL, as Stata's own strings do. Binary content is a text only when
  // nothing of it would be lost, since R holds no NUL in a string.
  std::optional<std::string_view> read_text(const GsoIndex::Record& record) {
    std::string_view bytes =
        in_.read_at(record.offset, record.length, "reading selected GSO content");
    if (!record.binary) {
      bytes = support::until_nul(bytes);
    } else if (!is_lossless_text(encoding_, bytes)) {
      return std::nullopt;
    }
    return decode_text(encoding_, bytes, decoded_);
  }

  DtaReadError binary_content(const StrlColumn& column, std::span<const std::size_t> numbers,
                              std::size_t record) const {
    const auto row = std::ranges::find(numbers, record) - numbers.begin();
    return DtaReadError(
        "strL variable {} holds binary content in row {}, which cannot be read as text; leave "
        "the variable out to read the others",
        support::debug_quoted(column.variable->name),
        first_observation_ + static_cast<std::uint64_t>(row) + 1);
  }

  std::size_t threads_;  // the read's, for faulting in the pages of the texts
  std::size_t lookup_threads_;
  std::uint64_t first_observation_;
  const support::InterruptPoll& poll_;
  TextEncoding encoding_;
  PointerFormat format_;
  FileCursor in_;
  GsoIndex records_;
  std::vector<std::uint32_t> sight_;  // each record's place in the order of sight, or UNSEEN
  std::string decoded_;
};

}  // namespace

void resolve_strls(const DtaReader& reader, const ObservationPlan& plan,
                   std::span<const StrlColumn> columns, const support::InterruptPoll& poll) {
  if (columns.empty()) return;
  check_pointers(reader.metadata, plan, columns, poll);
  StrlResolver resolver(reader, plan, poll);
  for (const StrlColumn& column : columns) resolver.resolve(column);
}

}  // namespace quarvel::dta
