/*
 * Decodes the planned batches column by column, sharing the work among threads. The headers are
 * measured first, and that size decides how many workers run and whether the columns get arenas,
 * memory set aside in one piece for a column's buffers. Each batch is then cut into tasks of
 * neighbouring columns, which workers claim in any order. Each task keeps its own arrays, and
 * these are moved into the result once all tasks are done, so the workers share no output.
 */
#include "core/cache/decode.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

#include "core/support/workers.h"

namespace quarvel::cache {
namespace {

// Several tasks a thread, so that one that draws large columns does not leave the others idle.
constexpr std::size_t TASKS_PER_WORKER = 4;
constexpr std::uint64_t SATURATED = std::numeric_limits<std::uint64_t>::max();

struct ReadSize {
  std::uint64_t cells;
  std::uint64_t stored_bytes;

  // However well it was compressed, a cell takes about a byte or more.
  std::uint64_t least_bytes() const { return std::max(stored_bytes, cells); }
};

// Both counts saturate, so an absurd claim in a header reads as very large and does not wrap to a
// small one. Only entry lengths are added up; no body is read.
ReadSize measure(const OpenArrowFile& open) {
  ReadSize size{support::checked_mul(open.window.selected, open.columns.size()).value_or(SATURATED),
                0};
  for (const BatchPlan& plan : open.window.batches) {
    for (const arrow::FieldLayout& column : open.columns) {
      // Decoding will stop here.
      if (!column.has_buffers_in(plan.batch.header)) return size;
      for (const arrow::BufferEntry& entry : column.buffers_in(plan.batch.header)) {
        size.stored_bytes =
            support::checked_add(size.stored_bytes, entry.length).value_or(SATURATED);
      }
    }
  }
  return size;
}

// Cells count as bytes here when they outnumber the stored bytes, so a file that compressed very
// well is not taken for a small job.
std::size_t decode_worker_count(std::size_t threads, std::size_t arrays, ReadSize size) {
  const support::Workload work{.tasks = arrays, .cells = size.cells, .pieces = size.least_bytes()};
  return support::worker_count(support::CACHE_DECODE_WORKERS, threads, work);
}

// 0 unless each batch's claim is credible, and their sum within `credit`.
std::uint64_t arena_size(const support::File& file, const OpenArrowFile& open,
                         const arrow::FieldLayout& column, std::uint64_t credit) {
  std::uint64_t total = 0;
  for (const BatchPlan& plan : open.window.batches) {
    const auto size = arrow::credible_array_size(file, plan.batch, open.field_of(column), column);
    // The total never passes the credit, so the subtraction cannot wrap. One batch that fails
    // leaves the whole column without an arena.
    if (!size || *size > credit - total) return 0;
    total += *size;
  }
  return total;
}

// A column without room in an arena allocates its buffers one by one.
arrow::ColumnArenas plan_arenas(const support::File& file, const OpenArrowFile& open,
                                ReadSize size) {
  if (size.least_bytes() < arrow::MIN_ARENA_BYTES) return {};
  // The entries may claim more bytes than the file holds, so the file's size caps them. The
  // columns draw on this one credit in turn, and what an earlier one takes is gone for the later
  // ones.
  std::uint64_t credit = arrow::CREDIBLE_EXPANSION * std::min(size.stored_bytes, file.size());
  std::vector<std::size_t> sizes;
  for (const arrow::FieldLayout& column : open.columns) {
    sizes.push_back(arena_size(file, open, column, credit));
    credit -= sizes.back();
  }
  return arrow::ColumnArenas(sizes);
}

// Writes to each page once, so that the threads share the cost of the first touch. It has to run
// before any decoding, since the zeros would overwrite decoded values. A single worker gains
// nothing from it.
void touch_pages(std::span<std::byte* const> pages, std::size_t workers,
                 support::FunctionRef<void()> poll) {
  if (workers == 1 || pages.empty()) return;
  support::run_tasks(
      pages.size(), workers, [&](support::Task task) { *pages[task.index] = std::byte{0}; }, poll);
}

// Neighbouring columns of one batch.
struct DecodeTask {
  // Refers into the open file's window, whose batches must stay in place while tasks exist.
  const BatchPlan& plan;
  std::size_t first_column;
  std::size_t end_column;
  std::vector<arrow::Array> arrays = {};
};

// In the order of the file.
std::vector<DecodeTask> plan_tasks(const OpenArrowFile& open, std::size_t workers) {
  const std::size_t columns = open.columns.size();
  const std::size_t groups =
      support::ceil_div(TASKS_PER_WORKER * workers, open.window.batches.size());
  // With 4 workers, 3 batches and 10 columns there are 6 groups (16 over 3, rounded up), so 2
  // columns a group and 15 tasks in all. The caller rules out zero batches and zero columns,
  // either of which would divide by zero.
  const std::size_t group_size = support::ceil_div(columns, groups);
  std::vector<DecodeTask> tasks;
  for (const BatchPlan& plan : open.window.batches) {
    for (std::size_t first = 0; first < columns; first += group_size) {
      tasks.push_back({plan, first, std::min(first + group_size, columns)});
    }
  }
  return tasks;
}

// The buffers are guarded where they are allocated; this is for the small records around them.
void decode_task(DecodeTask& task, const OpenArrowFile& open, arrow::BodyReader& reader,
                 arrow::ColumnArenas& arenas) try {
  // A task that ran out of memory on a worker runs again on another.
  task.arrays.clear();
  task.arrays.reserve(task.end_column - task.first_column);
  for (std::size_t column = task.first_column; column < task.end_column; ++column) {
    // One reader serves many tasks, so its arena is set anew for each column.
    reader.draw_from(arenas.of(column));
    task.arrays.push_back(open.decode_batch_column(reader, task.plan, open.columns[column]));
  }
} catch (const std::bad_alloc&) {
  throw support::OutOfMemory("the arrays of a record batch");
}

}  // namespace

std::vector<std::vector<arrow::Array>> decode_columns(const support::File& file,
                                                      const OpenArrowFile& open,
                                                      const ArrowReadOptions& options,
                                                      const support::InterruptPoll& poll) {
  std::vector<std::vector<arrow::Array>> chunks(open.columns.size());
  const std::size_t arrays = open.window.batches.size() * open.columns.size();
  if (arrays == 0) return chunks;

  const ReadSize size = measure(open);
  const support::KeptRoom for_caller(
      support::checked_mul(size.cells, options.kept_bytes_per_cell).value_or(SATURATED));
  const std::size_t workers = decode_worker_count(options.threads, arrays, size);
  arrow::ColumnArenas arenas = plan_arenas(file, open, size);
  touch_pages(arenas.pages(), workers, poll);

  std::vector<arrow::BodyReader> readers;
  while (readers.size() < workers) readers.emplace_back(file);
  std::vector<DecodeTask> tasks = plan_tasks(open, workers);
  // Each participant has its own reader, so no two threads use the same one.
  const auto work = [&](support::Task claim) {
    decode_task(tasks[claim.index], open, readers[claim.participant], arenas);
  };
  support::run_tasks(tasks.size(), workers, work, poll);

  for (auto& column : chunks) column.reserve(open.window.batches.size());
  // Tasks stand in file order whoever ran them, so each column receives its arrays batch by batch.
  for (DecodeTask& task : tasks) {
    std::size_t column = task.first_column;
    for (arrow::Array& array : task.arrays) chunks[column++].push_back(std::move(array));
  }
  return chunks;
}

}  // namespace quarvel::cache
