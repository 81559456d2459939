// What a save and a read say when memory runs out, on the calling thread or on a worker.
#include "core/cache/files.h"
#include "core/support/memory.h"

namespace quarvel::cache {
namespace {

using namespace quarvel::testing;
using arrow::Compression;
using arrow::TypeId;

// Numbers that no codec can shrink, so that a compressed buffer is as large as a plain one.
template <class T>
std::vector<T> noise(std::size_t rows) {
  std::vector<T> values(rows);
  std::uint64_t state = 88'172'645'463'325'252;
  for (T& value : values) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    value = static_cast<T>(state);
  }
  return values;
}

// The same column several times, so that whichever thread fails first asks for the same size.
ArrowSaveAssembly frame_of(std::size_t columns, arrow::Array array) {
  ArrowSaveAssembly frame;
  for (std::size_t index = 0; index < columns; ++index) {
    frame.columns.push_back(column(std::string(index + 1, 'x'), array));
  }
  return frame;
}

ArrowSaveAssembly two_small_columns() {
  return frame_of(2, numbers(TypeId::Int16, noise<std::int16_t>(RECORD_BATCH_ROWS)));
}

// Large enough for the buffers of a read to be cut from one block.
ArrowSaveAssembly four_large_columns() {
  return frame_of(4, numbers(TypeId::Int32, noise<std::int32_t>(70'000)));
}

const std::string SIZED = "could not allocate [0-9]+ bytes for ";

TEST(CacheShortage, SavesSayHowMuchMemoryTheyCouldNotHave) {
  const ArrowSaveAssembly frame = four_large_columns();
  for (const Compression codec : {Compression::Lz4, Compression::Zstd}) {
    const TempFile file("old");
    const support::RefusedBlocks refused(200'000);
    EXPECT_THAT(error_of([&] {
                  write_arrow_file(file.path(), frame, {.compression = codec, .threads = 4},
                                   support::never_interrupted);
                }),
                ::testing::MatchesRegex(SIZED + "a compressed Arrow buffer"));
    EXPECT_EQ(file_contents(file.path()), "old");
  }
}

// A shortage is no fault of the file, whichever buffer meets it.
TEST(CacheShortage, ReadsSayHowMuchMemoryTheyCouldNotHave) {
  const struct {
    ArrowSaveAssembly frame;
    Compression codec;
    std::string message;
  } cases[] = {
      {two_small_columns(), Compression::Uncompressed,
       "could not allocate 131072 bytes for an Arrow buffer"},
      {two_small_columns(), Compression::Lz4,
       "could not allocate 131072 bytes for an Arrow buffer"},
      {frame_of(2, numbers(TypeId::Int16, std::vector<std::int16_t>(RECORD_BATCH_ROWS, 7))),
       Compression::Zstd, SIZED + "an Arrow buffer"},
      {four_large_columns(), Compression::Uncompressed,
       "could not allocate 2097152 bytes for a block of Arrow buffers"},
  };
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    const std::string bytes = saved(cases[index].frame, {.compression = cases[index].codec});
    const support::RefusedBlocks refused(100'000);
    EXPECT_THAT(read_error(bytes, {.threads = 4}), ::testing::MatchesRegex(cases[index].message))
        << "case " << index;
  }
}

}  // namespace
}  // namespace quarvel::cache
