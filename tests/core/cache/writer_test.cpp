/*
 * Saves frames built in memory and checks the result byte for byte, by reading it back, or by the
 * error text. The signature computed straight from a frame is held against the one a read returns,
 * and for one small frame against a hash of text written out by hand. Refusals run over an
 * existing file whose old contents must survive. Many row counts lie just around 65,536, where one
 * record batch ends and the next begins, since nulls, windows and chunks that cross that border
 * are the hard cases.
 */
#include <xxhash.h>

#include "core/cache/files.h"
#include "core/cache/footer_size.h"
#include "core/cache/signature.h"
#include "core/heap_refused.h"

namespace quarvel::cache {
namespace {

using namespace quarvel::testing;
using arrow::Array;
using arrow::Compression;
using arrow::DataType;
using arrow::TypeId;

constexpr Compression CODECS[] = {Compression::Uncompressed, Compression::Lz4, Compression::Zstd};

// Steps by 31 so that neighbouring rows differ: a period of 100 gives 0, 31, 62, 93, 24. The
// period must not exceed what T can hold plus one, or the cast changes the values.
template <class T>
std::vector<T> sequence(std::size_t rows, std::size_t period) {
  std::vector<T> values(rows);
  for (std::size_t row = 0; row < rows; ++row) values[row] = static_cast<T>(row * 31 % period);
  return values;
}

// One of each kind of array. The first has nulls in the second batch alone.
std::vector<Array> sample_arrays(std::size_t rows) {
  // True for rows 3, 10, 17 and so on. A stride of 7 never lines up with the 8 bits of a bitmap
  // byte, so the null pattern shifts from byte to byte.
  const auto sometimes = [](std::size_t row) { return row % 7 == 3; };
  Texts texts;
  for (const int number : sequence<int>(rows, 1000)) texts.push_back(fmt::format("é{}", number));
  // Row 65,540 is the fifth row of the second batch, so the first column has no nulls at all when
  // there are 65,536 rows or fewer. The last factor has no nulls, unlike the one before it, so
  // dictionary columns are covered both ways.
  return {
      with_nulls(numbers(TypeId::Int32, sequence<std::int32_t>(rows, 1 << 30)),
                 [](std::size_t row) { return row == 65'540; }),
      with_nulls({TypeId::Boolean, rows, bits(rows, [](std::size_t row) { return row % 3 == 0; })},
                 sometimes),
      numbers(TypeId::Int8, sequence<std::int8_t>(rows, 100)),
      numbers(TypeId::Float64, sequence<double>(rows, 999)),
      numbers(DataType::timestamp(arrow::TimeUnit::Microsecond, "Europe/Paris"),
              sequence<std::int64_t>(rows, 77)),
      with_nulls(strings(texts), sometimes),
      strings<std::int64_t>(texts),
      with_nulls(factor(sequence<std::int32_t>(rows, 3), {"lo", "mid", "hi"}), sometimes),
      factor(sequence<std::int32_t>(rows, 2), {"no", "yes"}),
  };
}

// Needs at least one array, because front() on an empty frame is undefined. Columns are named x,
// xx, xxx by position. The first alone gets a document, so a test that compares profiles sees both
// a present and an absent one.
ArrowSaveAssembly frame_of(const std::vector<Array>& arrays) {
  ArrowSaveAssembly frame;
  frame.dataset.label = "Sample";
  frame.dataset.output_container = "tibble";
  for (const Array& array : arrays) {
    frame.columns.push_back(column(std::string(frame.columns.size() + 1, 'x'), array));
  }
  frame.columns.front().field_document.emplace().label = "First";
  return frame;
}

// Works from the frame in memory and writes no file, so it can serve as the expected value for a
// signature that a read returns.
std::string signature(const ArrowSaveAssembly& frame, std::size_t threads = 0) {
  return compute_datasig(frame, threads, support::never_interrupted);
}

// Also that the old file is left alone.
std::string refusal_of(const ArrowSaveAssembly& frame) {
  const TempFile file("old");
  std::string message =
      error_of([&] { write_arrow_file(file.path(), frame, {}, support::never_interrupted); });
  EXPECT_EQ(file_contents(file.path()), "old");
  return message;
}

TEST(CacheWriter, EveryKindOfArraySurvivesEachCodec) {
  const std::vector<Array> arrays = sample_arrays(70'000);
  const ArrowSaveAssembly frame = frame_of(arrays);
  for (const Compression codec : CODECS) {
    // The save on one thread is the reference, and the number of threads must not change a byte.
    // Comparing inside EXPECT_TRUE keeps a failure from printing both files.
    const std::string bytes = saved(frame, {.compression = codec, .threads = 1});
    EXPECT_TRUE(bytes == saved(frame, {.compression = codec, .threads = 3}));
    const ArrowReadResult whole = read_bytes(bytes, {.threads = 3, .datasig = true});
    // The window starts at row 65,533 and takes 11 rows: the last three of the first batch and the
    // first eight of the second. The expected texts are therefore the half-open range from 65,533
    // to 65,544.
    const ArrowReadResult window = read_bytes(bytes, {.window = {65'533, 11}});
    EXPECT_EQ(whole.dataset, frame.dataset);
    EXPECT_EQ(whole.datasig, signature(frame));
    for (std::size_t index = 0; index < arrays.size(); ++index) {
      const Texts expected = texts_of({arrays[index]});
      EXPECT_EQ(whole.columns[index].type, arrays[index].type);
      EXPECT_EQ(whole.columns[index].profile, frame.columns[index].field_document);
      EXPECT_TRUE(texts_of(whole.columns[index].chunks) == expected) << index;
      EXPECT_EQ(texts_of(window.columns[index].chunks),
                Texts(&expected[65'533], &expected[65'544]));
    }
  }
}

// 70 full batches and one more row make 71 batches. With a period of 101, batch k starts with the
// value k, because 65,536 * 31 leaves a remainder of 1. No two batches start alike, so batches
// written out of order would change the bytes.
TEST(CacheWriter, ManyWavesOfBatchesKeepTheirOrder) {
  const ArrowSaveAssembly frame =
      frame_of({numbers(TypeId::Int8, sequence<std::int8_t>(70 * RECORD_BATCH_ROWS + 1, 101))});
  EXPECT_TRUE(saved(frame, {.threads = 2}) == saved(frame, {.threads = 1}));
}

// The thread that prepares the next wave while the calling one writes may run short at any point:
// the writing thread then prepares that wave itself, and the file is the same.
TEST(CacheWriter, AWaveThatRanShortInTheBackgroundIsPreparedByTheWriter) {
  const ArrowSaveAssembly frame =
      frame_of({numbers(TypeId::Int8, sequence<std::int8_t>(70 * RECORD_BATCH_ROWS + 1, 101))});
  const ArrowWriteOptions options{.compression = Compression::Zstd, .threads = 3};
  const std::string expected = saved(frame, {.compression = Compression::Zstd, .threads = 1});
  for (const std::size_t period : {1, 3, 17}) {
    std::string bytes;
    std::size_t refusals = 0;
    {
      // The refusals last for this block alone, so the expectations below can allocate again.
      // Their count has to be copied out before the guard goes.
      const HeapRefusedElsewhere refused(period);
      bytes = saved(frame, options);
      refusals = refused.refusals();
    }
    // Without a refusal the comparison below would pass and prove nothing about the fallback.
    EXPECT_GT(refusals, 0U) << "every " << period;
    EXPECT_TRUE(bytes == expected) << "every " << period;
  }
}

TEST(CacheWriter, ChunkingLeavesNoTraceInTheFile) {
  const std::vector<Array> arrays = sample_arrays(70'000);
  ArrowSaveAssembly frame = frame_of(arrays);
  const std::string expected = saved(frame);
  for (std::size_t index = 0; index < arrays.size(); ++index) {
    const auto part = [&](std::size_t start, std::size_t end) {
      return arrow::slice(arrays[index], start, end - start);
    };
    // The chunks hold 0, 3, 39,998, 0 and 29,999 rows, 70,000 together. Two are empty, the cuts at
    // 3 and 40,001 fall inside a bitmap byte, and the border between batches falls inside the last
    // chunk. The expected bytes were saved before the sources were replaced.
    frame.columns[index].source = ArrowWriteSource::from_chunks(
        {part(0, 0), part(0, 3), part(3, 40'001), part(5, 5), part(40'001, 70'000)});
  }
  EXPECT_TRUE(saved(frame) == expected);
}

TEST(CacheWriter, ChunksMustAgree) {
  const auto error_for = [](std::vector<Array> chunks) {
    // The error comes from building the source, so chunks that disagree never reach a save.
    return error_of([&] { ArrowWriteSource::from_chunks(chunks); });
  };
  EXPECT_EQ(error_for({}), "Arrow write source requires a typed array");
  EXPECT_EQ(error_for({strings({"a"}), strings<std::int64_t>({"a"})}),
            "Arrow write source chunks have different types");
  EXPECT_EQ(error_for({strings({"\xFF"})}),
            "invalid Arrow write source: strings are not valid UTF-8");
  // The two dictionaries are built separately and accepted because their values are equal. The
  // next case differs in one value and is refused.
  EXPECT_EQ(error_for({factor({0}, {"a", "b"}), factor({1}, {"a", "b"})}), "(no error)");
  EXPECT_EQ(error_for({factor({0}, {"a", "b"}), factor({1}, {"a", "c"})}),
            "Arrow write source dictionary values change between chunks");
}

TEST(CacheWriter, BatchesAreCanonicalAndTheFooterSizeIsPredictedExactly) {
  // Each frame is paired with its number of batches. A lone string column without rows has none,
  // while the samples without rows still have one. 65,536 rows fill one batch exactly; 65,541
  // leave five for a second, the last of them being the null of the first column.
  const std::pair<ArrowSaveAssembly, std::size_t> cases[] = {
      {{}, 0},
      {frame_of({strings({})}), 0},
      {frame_of(sample_arrays(0)), 1},
      {frame_of(std::vector(12, factor({0}, {"a"}))), 1},
      {frame_of(sample_arrays(65'536)), 1},
      {frame_of(sample_arrays(65'541)), 2},
  };
  for (const auto& [frame, batches] : cases) {
    for (const bool checksums : {false, true}) {
      const std::string bytes = saved(frame, {.checksums = checksums});
      const arrow::Footer footer = footer_of(bytes);
      EXPECT_EQ(footer.batch_blocks.size(), batches);
      EXPECT_EQ(footer.metadata.empty(), !checksums);
      // The prediction uses the schema, the plan and the checksum choice, and must match to the
      // byte; an upper bound would fail here.
      EXPECT_EQ(predict_footer_size(footer.schema, SavePlan(frame.columns), checksums),
                footer_length(bytes));
      for (const arrow::IpcBlock& block : footer.batch_blocks) {
        // The OR keeps each low bit set in any of the three numbers, so the remainder is 0 only if
        // all three are multiples of 64: 128 | 64 | 32 is 224, which leaves 32.
        EXPECT_EQ((block.offset | block.metadata_length | block.body_length) % 64, 0U);
      }
    }
    EXPECT_EQ(read_bytes(saved(frame), {.datasig = true}).datasig, signature(frame));
  }
}

TEST(CacheWriter, RefusesColumnsBeforeTouchingTheFile) {
  const Array one = numbers<double>(TypeId::Float64, {1});
  ArrowFieldProfile payload;
  payload.missing = MissingEncoding::Payload;
  ArrowFieldProfile labelled;
  labelled.value_labels = "none";
  // The bad column always comes second, after a valid one of one row. That is why a column without
  // rows is told that 1 was expected.
  const std::pair<ArrowSaveColumn, std::string> cases[] = {
      {column("b", strings({})), "column `b` has 0 rows; expected 1"},
      {column("b", numbers<std::uint16_t>(TypeId::UInt16, {1})),
       "column `b` has unsupported Arrow type UInt16"},
      {column("b", with_nulls(one, [](std::size_t) { return true; }), payload),
       "profiled column `b` is non-nullable but contains 1 nulls"},
      {column("b", one, labelled),
       "the data frame's quarvel Arrow profile metadata is invalid: field `b` refers to missing "
       "value-label table `none`"},
  };
  for (const auto& [second, message] : cases) {
    const ArrowSaveAssembly frame{{}, {column("a", one), second}};
    EXPECT_THAT(refusal_of(frame), ::testing::HasSubstr(message));
    // Signing applies the same column checks as saving and must give the same text, so neither may
    // gain a check that the other lacks.
    EXPECT_EQ(error_of([&] { signature(frame); }), refusal_of(frame));
  }
}

TEST(CacheWriter, RefusesWhatNoReaderWouldAcceptButStillSignsIt) {
  ArrowSaveAssembly tables;
  // The bound is inclusive, which makes one table more than the limit. Indexing the map is enough
  // to create an empty table.
  for (std::size_t index = 0; index <= MAX_VALUE_LABEL_TABLES; ++index) {
    tables.dataset.value_labels[fmt::format("t{}", index)];
  }
  EXPECT_EQ(refusal_of(tables), "value-label registry may contain at most 120,000 tables");
  EXPECT_NO_THROW(signature(tables));

  // Names count against the limit as documents do.
  const ArrowSaveAssembly long_name{{},
                                    {column(std::string(MAX_METADATA_BYTES, 'x'), strings({}))}};
  EXPECT_EQ(refusal_of(long_name), ArrowCacheError::footer_limit().message());
  EXPECT_NO_THROW(signature(long_name));
}

// Where one column's document alone is too large, the refusal names that column, whether a
// preflight measured it or the writer renders it.
TEST(CacheWriter, AColumnWhoseDocumentAloneIsTooLargeIsNamed) {
  ArrowFieldProfile document;
  document.label.assign(MAX_METADATA_BYTES, 'x');
  const ArrowFieldProfile none;
  const std::string named(ArrowCacheError::footer_limit("big").message());
  EXPECT_EQ(named,
            "the metadata of column `big` alone exceeds the 64 MiB reader safety limit of an Arrow "
            "footer");
  const std::vector<PreflightColumn> columns{{"small", none}, {"big", document}};
  // The preflight sees names and documents but no arrays. The save below carries no preflight
  // result, so there the writer has to find the same column itself.
  EXPECT_EQ(error_of([&] { preflight_arrow_metadata({}, columns); }), named);
  const Array one = numbers<double>(TypeId::Float64, {1});
  EXPECT_EQ(refusal_of({{}, {column("small", one), column("big", one, document)}}), named);
}

TEST(CacheWriter, PreflightRefusesAFooterOfTooManyTables) {
  ArrowFieldProfile document;
  document.label = "x";
  // Three tables for each column, and four besides.
  std::vector<PreflightColumn> columns(333'332, {"", document});
  EXPECT_NO_THROW(preflight_arrow_metadata({}, columns));
  columns.push_back({"", document});
  EXPECT_EQ(error_of([&] { preflight_arrow_metadata({}, columns); }),
            ArrowCacheError::footer_limit().message());
}

TEST(CacheWriter, ALongDatasetDocumentIsRenderedAgain) {
  ArrowSaveAssembly frame;
  frame.dataset.label.assign(70'000, 'x');
  frame.preflight = preflight_arrow_metadata(frame.dataset, {});
  EXPECT_EQ(read_bytes(saved(frame)).dataset, frame.dataset);
  // The preflight result still describes the label of 70,000 characters. One more character makes
  // it stale, and the save must refuse rather than rely on it.
  frame.dataset.label += 'x';
  EXPECT_EQ(refusal_of(frame), "dataset metadata changed after Arrow preflight");
}

TEST(CacheWriter, AFailedWriteIsReportedAndLeavesTheOldFileAsItWas) {
  const ArrowSaveAssembly frame = frame_of(sample_arrays(70'000));
  const TempFolder folder;
  const std::string path = folder / "old";
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // first save.
  std::ofstream(path) << "old";
  for (const std::size_t threads : {1, 3}) {
    int polls = 0;
    EXPECT_EQ(error_of([&] {
                write_arrow_file(path, frame, {.threads = threads}, interrupt_at_poll(2, polls));
              }),
              INTERRUPTED);
    EXPECT_EQ(file_contents(path), "old");
    // The folder must hold the old file and nothing else, so an interrupted save may not leave a
    // partial file beside it.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"old"});
    polls = 0;
    EXPECT_EQ(error_of([&] { compute_datasig(frame, threads, interrupt_at_poll(1, polls)); }),
              INTERRUPTED);
  }
  const std::string nowhere = folder / "missing/file";
  EXPECT_EQ(
      error_of([&] { write_arrow_file(nowhere, frame, {}, support::never_interrupted); }),
      fmt::format("Arrow file I/O error on `{}`: No such file or directory (os error 2)", nowhere));
  // A device has no contents to replace, and no save writes into one.
  EXPECT_EQ(error_of([&] { write_arrow_file("/dev/full", frame, {}, support::never_interrupted); }),
            "`path` is not a regular file");
}

TEST(DataSignature, HashesTheCanonicalText) {
  // Padding to 16 digits keeps leading zeros. The view carries a length, so bytes that contain
  // zeros can be hashed when that length is given.
  const auto hash = [](std::string_view bytes) {
    return fmt::format("{:016x}", XXH64(bytes.data(), bytes.size(), 0));
  };
  ArrowSaveAssembly frame =
      frame_of({numbers<std::int8_t>(TypeId::Int8, {65, 66}),
                with_nulls(factor({0, 0}, {"k"}), [](auto row) { return row; })});
  frame.columns[1].name = "q\"";
  const std::string zeros(8, '\0');
  const std::string text = fmt::format(
      "quarvel-datasig:2\nrows:2\ncolumns:2\n"
      R"(dataset:{{"version":0,"label":"Sample"}}
name:"x"
type:Int8
field:{{"version":0,"label":"First"}}
name:"q\""
type:Dictionary(Int32, Utf8)
field:
checksums:{{"version":0,"algorithm":"xxh64","batches":[{{"columns":[["{}"],["{}","{}"]]}}],)"
      R"("dictionaries":{{"1":["{}","{}"]}}}})",
      hash("AB"), hash("\1"), hash(zeros), hash({"\0\0\0\0\1\0\0\0", 8}), hash("k"));
  EXPECT_EQ(signature(frame), "2:2:" + hash(text));
  EXPECT_EQ(signature({}), "0:0:69e2aad174637289");
}

}  // namespace
}  // namespace quarvel::cache
