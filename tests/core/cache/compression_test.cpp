/*
 * Writes one-column Arrow files whose stored buffers may contradict their row count or length
 * prefix, and checks what the cache reader makes of them. file_with_buffer passes the claims
 * straight to the writer, frame_of makes real compressed data, and the results come back through
 * read_bytes or read_error. The suite runs once for LZ4 and once for zstd.
 */
#include "core/arrow/file_writer.h"
#include "core/cache/files.h"

namespace quarvel::cache {
namespace {

using namespace quarvel::testing;
using arrow::Compression;

// A file of one byte column that claims `rows` rows and stores them as given.
std::string file_with_buffer(Compression codec, std::uint64_t rows,
                             std::optional<arrow::LengthPrefix> prefix, std::string data) {
  const TempFile temp;
  support::File file = support::File::create(temp.path());
  arrow::FileWriter writer(file, {{{"x", arrow::TypeId::Int8}}, {}}, codec);
  // The empty first buffer is the validity bitmap, which a column with 0 nulls can omit. The
  // second holds the data exactly as given, so the row count, prefix and bytes need not agree.
  const arrow::StoredArray array{{rows, 0}, {{}, {prefix, arrow::Buffer::adopt(std::move(data))}}};
  writer.write_batch({&array, 1});
  writer.finish({});
  return file_contents(temp.path());
}

std::string frame_of(Compression codec, std::string_view plain) {
  return std::string(
      support::as_text(arrow::Compressor().compress(codec, support::text_bytes(plain))));
}

class CompressedBuffer : public ::testing::TestWithParam<Compression> {};

// Or more, as other writers pad buffers and keep the whole buffers of a table that they slice.
TEST_P(CompressedBuffer, MustHoldAtLeastWhatItsFieldNeeds) {
  const std::string frame = frame_of(GetParam(), std::string(100, 'x'));
  const std::string codec = GetParam() == Compression::Lz4 ? "LZ4" : "zstd";
  constexpr std::int64_t TERABYTE = std::int64_t{1} << 40;
  // A prefix of -1 marks raw bytes, another value states the decompressed length, and none goes
  // with an empty buffer. With 100 rows, a stated 99 is too small before the frame is even opened.
  // With 99 rows, a stated 99 passes that check but the frame yields 100 bytes, so it fails
  // afterwards. The terabyte claim must end in the same mismatch, not in a failed allocation.
  const struct {
    std::uint64_t rows;
    std::optional<arrow::LengthPrefix> prefix;
    std::string data;
    std::string message;
  } cases[] = {
      {100, 100, frame, "(no error)"},
      {0, std::nullopt, "", "(no error)"},
      {3, -1, "abc", "(no error)"},
      {3, -1, std::string(64, 'a'), "(no error)"},
      {99, 100, frame, "(no error)"},
      {0, 100, frame, "(no error)"},
      {0, -1, std::string(1000, 'a'), "(no error)"},
      {1, std::nullopt, "", "compressed buffer is too short"},
      {3, -1, "ab", "uncompressed buffer length mismatch"},
      {100, -2, frame, "bad compressed length"},
      {100, 99, frame, "declared decompressed buffer length mismatch"},
      {99, 129, frame, ": decompressed buffer length mismatch"},
      {99, 99, frame, ": decompressed buffer length mismatch"},
      {100, 101, frame, ": decompressed buffer length mismatch"},
      {101, 101, frame, ": decompressed buffer length mismatch"},
      {TERABYTE, TERABYTE, frame, ": decompressed buffer length mismatch"},
      {100, 100, frame.substr(0, frame.size() - 1), codec + " decompression failed: incomplete"},
      {100, 100, "no frame at all", codec + " decompression failed: "},
  };
  for (const auto& [rows, prefix, data, message] : cases) {
    // The leading colon in some messages matters: without it they would also match the error about
    // the declared length, which ends in the same words.
    EXPECT_THAT(read_error(file_with_buffer(GetParam(), rows, prefix, data)),
                ::testing::HasSubstr(message));
  }
}

TEST_P(CompressedBuffer, MayHoldFarMoreThanIsTakenOnTrust) {
  std::string plain(5'000'000, 'x');
  // A different byte at every 100'003rd place would expose pieces that were lost or put in the
  // wrong order.
  for (std::size_t at = 0; at < plain.size(); at += 100'003) plain[at] = 'y';
  const ArrowReadResult result = read_bytes(
      file_with_buffer(GetParam(), plain.size(), std::ssize(plain), frame_of(GetParam(), plain)));
  // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of five million bytes.
  EXPECT_TRUE(support::as_text(result.columns[0].chunks[0].values.bytes()) == plain);
}

TEST_P(CompressedBuffer, KeepsOnlyTheBytesOfItsFieldFromPadding) {
  std::string padded(1000, 'x');
  // Byte 49 is the last of the 50 that the field needs, so a cut one byte short would show.
  padded[49] = 'y';
  const std::pair<Compression, std::optional<arrow::LengthPrefix>> framings[] = {
      {Compression::Uncompressed, std::nullopt}, {GetParam(), -1}, {GetParam(), 1000}};
  for (const auto& [codec, prefix] : framings) {
    const std::string data = prefix == 1000 ? frame_of(codec, padded) : padded;
    const ArrowReadResult result = read_bytes(file_with_buffer(codec, 50, prefix, data));
    EXPECT_EQ(support::as_text(result.columns[0].chunks[0].values.bytes()), padded.substr(0, 50));
  }
}

// A window of one row costs what a read of its whole batch would, and is refused for no more.
TEST_P(CompressedBuffer, AWindowIsJudgedAsItsWholeBatchIs) {
  constexpr std::int64_t ROWS = std::int64_t{1} << 30;
  const std::string bytes = file_with_buffer(GetParam(), ROWS, ROWS, "no frame");
  // First makes sure that the full read gets as far as decompression. Otherwise the two equal
  // messages below could both be about size.
  EXPECT_THAT(read_error(bytes), ::testing::HasSubstr("decompression failed"));
  EXPECT_EQ(read_error(bytes, {.window = {0, 1}}), read_error(bytes));
}

TEST_P(CompressedBuffer, IsStoredRawUnlessThatIsLonger) {
  const arrow::Array array = strings({std::string(1000, 'x')});
  arrow::Compressor compressor;
  // The three buffers are validity, offsets and text. The array has no nulls, so the first is
  // empty and gets no prefix. The two offsets take 8 bytes, which a frame would only lengthen, so
  // they stay raw. The 1000 equal letters shrink, and their prefix states the original length.
  const auto stored = store_array(array, canonical_buffers(array), GetParam(), compressor).buffers;
  EXPECT_EQ(stored[0].prefix, std::nullopt);
  EXPECT_EQ(stored[1].prefix, -1);
  EXPECT_EQ(stored[2].prefix, 1000);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CompressedBuffer,
                         ::testing::Values(Compression::Lz4, Compression::Zstd));

}  // namespace
}  // namespace quarvel::cache
