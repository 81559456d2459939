#include "core/cache/body_writer.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "core/cache/checksums.h"
#include "core/support/memory.h"
#include "core/support/workers.h"

namespace quarvel::cache {
namespace {

// Enough to even out columns of different costs and to repay starting the threads.
constexpr std::size_t WAVE_ARRAYS_PER_WORKER = 16;

using Wave = std::vector<arrow::StoredArray>;

// Works in waves of a few batches. While the calling thread writes one wave, the other threads of
// the count cut, hash and compress the next, so no more than two are ever held in memory.
class BodyWriter {
 public:
  BodyWriter(arrow::FileWriter& writer, const SavePlan& plan, const ArrowWriteOptions& options,
             const support::InterruptPoll& poll)
      : writer_(writer),
        plan_(plan),
        options_(options),
        poll_(poll),
        threads_(thread_count()),
        compressors_(std::max<std::size_t>(threads_ - 1, 1)),
        checksums_(options.checksums ? plan.array_count() : 0) {}

  void write_dictionaries() {
    std::int64_t id = 0;
    for (const auto& values :
         prepare(plan_.first_array_of(plan_.batch_count()), plan_.array_count())) {
      writer_.write_dictionary(id++, values);
    }
  }

  void write_batches() {
    Wave wave = prepare_wave(0);
    for (std::size_t next = wave_batches(); !wave.empty(); next += wave_batches()) {
      wave = write_and_prepare(wave, next);
    }
  }

  std::optional<ChecksumsDocument> take_manifest() {
    if (!options_.checksums) return std::nullopt;
    return plan_.assemble_checksums_document(std::move(checksums_));
  }

 private:
  // All of them: the one that writes and those that prepare.
  std::size_t thread_count() const {
    const bool has_work =
        options_.checksums || options_.compression != arrow::Compression::Uncompressed;
    return has_work ? plan_.checksum_worker_count(options_.threads) : 1;
  }

  bool is_parallel() const { return threads_ > 1; }

  std::size_t wave_batches() const {
    if (!is_parallel()) return 1;
    return support::ceil_div(WAVE_ARRAYS_PER_WORKER * compressors_.size(), plan_.column_count());
  }

  Wave write_and_prepare(const Wave& wave, std::size_t next_batch) {
    if (!is_parallel()) {
      write(wave);
      return prepare_wave(next_batch);
    }
    Wave next;
    bool prepared = false;
    support::WorkerGroup background;
    const bool started = background.spawn([&] {
      next = prepare_wave(next_batch);
      prepared = true;
    });
    write(wave);
    if (started) join_preparation(background);
    // Where the background ran short, or never started, the writing thread prepares the wave
    // itself, as the only thread whose shortage fails the save.
    return prepared ? std::move(next) : prepare_wave(next_batch);
  }

  // Preparing a wave again gives the same arrays and checksums, so a shortage of the thread that
  // prepared it in the background leaves nothing to undo.
  static void join_preparation(support::WorkerGroup& background) {
    try {
      background.join();
    } catch (const support::OutOfMemory&) {
    } catch (const std::bad_alloc&) {
    }
  }

  void write(std::span<const arrow::StoredArray> wave) {
    for (; !wave.empty(); wave = wave.subspan(plan_.column_count())) {
      poll_();
      writer_.write_batch(wave.first(plan_.column_count()));
    }
  }

  // Empty past the last batch.
  Wave prepare_wave(std::size_t first_batch) {
    const auto first_array_of = [&](std::size_t batch) {
      return plan_.first_array_of(std::min(batch, plan_.batch_count()));
    };
    return prepare(first_array_of(first_batch), first_array_of(first_batch + wave_batches()));
  }

  // The buffers are guarded where they are allocated; this is for the small records around them,
  // on whichever thread they were wanted.
  Wave prepare(std::size_t first, std::size_t end) try {
    Wave wave(end - first);
    const auto work = [&](support::Task task) {
      if (!is_parallel() && options_.checksums) poll_();
      wave[task.index] = prepare_array(first + task.index, compressors_[task.participant]);
    };
    support::run_tasks(wave.size(), compressors_.size(), work);
    return wave;
  } catch (const std::bad_alloc&) {
    throw support::OutOfMemory("the records of the arrays being saved");
  }

  arrow::StoredArray prepare_array(std::size_t number, arrow::Compressor& compressor) {
    const arrow::Array array = plan_.array(number);
    const std::vector<arrow::Buffer> buffers = arrow::canonical_buffers(array);
    if (options_.checksums) checksums_[number] = checksums_of(buffers);
    return arrow::store_array(array, buffers, options_.compression, compressor);
  }

  arrow::FileWriter& writer_;
  const SavePlan& plan_;
  const ArrowWriteOptions& options_;
  const support::InterruptPoll& poll_;
  std::size_t threads_;
  std::vector<arrow::Compressor> compressors_;  // one for each thread that prepares
  std::vector<ChecksumList> checksums_;         // one for each array
};

}  // namespace

std::optional<ChecksumsDocument> write_body(arrow::FileWriter& writer, const SavePlan& plan,
                                            const ArrowWriteOptions& options,
                                            const support::InterruptPoll& poll) {
  BodyWriter body(writer, plan, options, poll);
  body.write_dictionaries();
  body.write_batches();
  return body.take_manifest();
}

}  // namespace quarvel::cache
