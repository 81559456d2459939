/*
 * Checks what the Arrow cache reader returns, and the text of the errors it raises, on intact,
 * edited and damaged files. Many tests start from one shared file of two batches and change a copy
 * of its data, its footer or its checksum manifest before reading it. The reads vary three
 * requests, for the profile, for verification and for the signature, because these need different
 * parts of the footer and so fail, and advise, differently. Later tests cover input that is no
 * Arrow file, interrupts, a file that shrinks during the read, and the metadata read that gives
 * each column's R type.
 */
#include <limits>

#include "core/cache/document_parsers.h"
#include "core/cache/document_writers.h"
#include "core/cache/files.h"

namespace quarvel::cache {
namespace {

using namespace quarvel::testing;
using arrow::Footer;
using arrow::TypeId;
using Positions = std::vector<std::size_t>;

// ArrowCacheError builds this expected text itself, so its users pin the detail and the part that
// are reported, while the tests that spell a message out pin its wording.
std::string malformed(std::string_view detail, ProfilePart part = ProfilePart::Documents) {
  return std::string(ArrowCacheError::malformed_profile(detail, part).message());
}

constexpr std::string_view UNVERIFIED = "pass `verify = FALSE` to read it unverified";
constexpr std::string_view UNSIGNED = "pass `datasig = FALSE` to read it without its signature";

// Two batches of a number and a factor. In the second, the number's last row is null.
const std::string& sample_file() {
  // With 65,536 rows to a batch this makes 65,539, so the second batch holds three rows and the
  // null is its row 2.
  constexpr std::size_t ROWS = RECORD_BATCH_ROWS + 3;
  // Built on the first call and shared by the tests that follow, so a test that damages bytes must
  // do it in a copy.
  static const std::string bytes =
      saved({{},
             {column("number", with_nulls(numbers(TypeId::Int8, std::vector<std::int8_t>(ROWS)),
                                          [](std::size_t row) { return row == ROWS - 1; })),
              column("group", factor(std::vector<std::int32_t>(ROWS), {"apple", "pear"}))}});
  return bytes;
}

// The manifest is JSON in the file's metadata, not in the schema's, so editing it leaves the
// schema checksum as it was. Parsing and rendering it again lets a test drop or alter single
// entries.
template <class Edit>
std::string with_manifest(Edit edit) {
  return with_footer(sample_file(), [&](Footer& footer) {
    std::string& json = footer.metadata.at(std::string(CHECKSUMS_KEY));
    ChecksumsDocument manifest = parse_checksums_document(json);
    edit(manifest);
    json = render_checksums_document(manifest);
  });
}

TEST(CacheReader, ReadsTheWindowOfTheProjection) {
  // A window is an offset and a count, paired here with the lengths of the chunks it yields.
  // {65'535, 2} straddles the batch boundary and gives one row from each side. The largest count
  // must be cut to the rows left: added to 65,536 in 64 bits it would wrap to 65,535. An offset
  // equal to the row count is valid and gives nothing.
  const std::pair<RowWindow, std::vector<std::size_t>> cases[] = {
      {{0, 0}, {}},          {{0, 65'536}, {65'536}},
      {{65'535, 2}, {1, 1}}, {{65'536, std::numeric_limits<std::uint64_t>::max()}, {3}},
      {{65'539}, {}},
  };
  for (const auto& [window, lengths] : cases) {
    // Columns come back in the order of the projection, and a repeated index gives a repeated
    // column: here `group`, `number`, `group`.
    const ArrowReadResult result = read_bytes(
        sample_file(), {.window = window, .projection = Positions{1, 0, 1}, .source_rows = true});
    // The count of the whole file, whatever the window selects.
    EXPECT_EQ(result.source_rows, 65'539U);
    ASSERT_EQ(result.columns.size(), 3U);
    EXPECT_EQ(result.columns[1].name, "number");
    EXPECT_EQ(texts_of({*result.columns[2].dictionary}), (Texts{"apple", "pear"}));
    std::vector<std::size_t> found;
    for (const arrow::Array& chunk : result.columns[2].chunks) found.push_back(chunk.length);
    EXPECT_EQ(found, lengths);
  }
  // The file has columns 0 and 1, so 2 is the first index out of range.
  EXPECT_EQ(read_error(sample_file(), {.projection = Positions{2}}),
            invalid("projected column index is out of range"));
  // Without a count the window runs to the end: 65,539 - 65,536 = 3 rows, one over the limit. The
  // limit applies to the window, not to the file.
  EXPECT_EQ(read_error(sample_file(), {.window = {65'536}, .max_rows = 2}),
            invalid("selected row window contains 3 rows; the maximum is 2"));
}

TEST(CacheReader, ReportsDamageWithItsColumnAndBatchButOnlyWhereItReads) {
  const Footer footer = footer_of(sample_file());
  // The body of the second batch opens with the validity bitmap of `number`. Rows 0 and 1 are
  // valid and row 2 is null, so its first byte is binary 011. Flipping the bits of 6 (110) gives
  // 101: now row 1 is null, yet the null count is still one, so a check of the count alone would
  // miss it.
  const std::size_t second_body = footer.batch_blocks[1].body_start();
  // The column and batch are those that the error must name. Damage in a dictionary, as at `pear`,
  // is reported for batch 0, although the dictionary serves both batches.
  const struct {
    std::size_t position;
    char flipped_bits;
    std::size_t column;
    std::uint64_t batch;
  } cases[] = {
      {footer.batch_blocks[0].body_start() + 9, 1, 0, 0},
      {second_body, 6, 0, 1},  // moves the null to another row
      {second_body + 128, 1, 1, 1},
      {sample_file().find("pear"), 1, 1, 0},
  };
  for (const auto& [position, flipped_bits, damaged, batch] : cases) {
    std::string bytes = sample_file();
    bytes[position] ^= flipped_bits;
    const std::string message(
        ArrowCacheError::checksum_mismatch(footer.schema.fields[damaged].name, batch).message());
    // The report must not depend on how many threads share the work, nor on whether the profile is
    // read.
    EXPECT_EQ(read_error(bytes, {.threads = 1}), message);
    EXPECT_EQ(read_error(bytes, {.threads = 4}), message);
    EXPECT_EQ(read_error(bytes, {.profile = false}), message);
    // The file has two columns, so 1 - damaged is the other one. Its buffers are intact, and those
    // of the damaged column are neither read nor checked.
    EXPECT_NO_THROW(read_bytes(bytes, {.projection = Positions{1 - damaged}}));
    EXPECT_NO_THROW(read_bytes(bytes, {.projection = Positions{1 - damaged}, .profile = false}));
    // A signature is taken from the checksums in the footer, not from the data, so it can be had
    // even where the data is damaged and unchecked.
    EXPECT_NO_THROW(read_bytes(bytes, {.verify = false, .datasig = true}));
    EXPECT_NO_THROW(read_bytes(bytes, {.verify = false, .profile = false}));
  }
}

TEST(CacheReader, RefusesAFooterThatDoesNotHoldTogether) {
  // Each edit breaks one agreement between the footer and the blocks. An offset of all ones is -1
  // when read as signed. The last batch's body may grow by 8 bytes but not by 9, which marks where
  // the file body ends. Errors about bad UTF-8 count from one where the name itself is unreadable,
  // so fields[1] is `field 2`, and use the name `group` where it can be shown.
  const std::pair<void (*)(Footer&), std::string> cases[] = {
      {[](Footer& f) { f.batch_blocks[0].offset = ~0ULL; }, invalid("negative block offset")},
      {[](Footer& f) { f.batch_blocks[0].offset = 7; },
       invalid("IPC block extends outside the file body")},
      {[](Footer& f) { f.batch_blocks[1].body_length += 9; },
       invalid("IPC block extends outside the file body")},
      {[](Footer& f) { f.batch_blocks[1].body_length += 8; }, "(no error)"},
      {[](Footer& f) { f.batch_blocks[1].body_length = 1; },
       invalid("buffer extends past the record batch body")},
      {[](Footer& f) { f.batch_blocks[0].metadata_length = 3; },
       invalid("record batch header is too short")},
      {[](Footer& f) { f.batch_blocks[0] = f.dictionary_blocks[0]; },
       invalid("block does not contain a record batch")},
      {[](Footer& f) { f.dictionary_blocks[0] = f.batch_blocks[0]; },
       invalid("dictionary block does not contain a dictionary")},
      {[](Footer& f) { f.dictionary_blocks.clear(); },
       invalid("a dictionary-encoded column has no dictionary")},
      {[](Footer& f) { f.schema.fields[1].name = std::string(1, '\xFF'); },
       invalid("bad footer: the name of field 2 is not valid UTF-8")},
      {[](Footer& f) { f.schema.fields[1].metadata["k"] = "\xFF"; },
       invalid("bad footer: the value of `k` in the metadata of field `group` is not valid UTF-8")},
      {[](Footer& f) { f.schema.metadata["\x01\xFF"] = "v"; },
       invalid("bad footer: key 1 of the schema's metadata is not valid UTF-8")},
      {[](Footer& f) { f.metadata["k"] = "\xFF"; },
       invalid("bad footer: the value of `k` in the file's metadata is not valid UTF-8")},
      {[](Footer& f) { f.schema.fields[0].nullable = false; },
       invalid("non-nullable field contains nulls")},
      {[](Footer& f) { f.schema.fields[0].type.id = TypeId::Int16; },
       invalid("buffer length does not match its field layout")},
      {[](Footer& f) {
         // The batch headers were written for two fields, so a third finds no node to describe it.
         f.schema.fields.push_back({"more", TypeId::Int8});
       },
       invalid("record batch header is missing a field node")},
  };
  // A read that verifies meets some of these first, in the coverage of the manifest.
  for (const auto& [edit, message] : cases) {
    EXPECT_EQ(read_error(with_footer(sample_file(), edit), {.verify = false}), message);
  }
}

// The manifest still shows what a damaged footer has lost: its profile version, a field or a
// batch. Read unverified, the file is what the footer says.
TEST(CacheReader, AReadThatVerifiesRefusesAFooterThatHasLostAPart) {
  const std::string damaged =
      "the footer is damaged: it holds quarvel Arrow profile metadata without its profile "
      "version, so it cannot be verified; " +
      std::string(UNVERIFIED);
  // The documents and the manifest stay behind, and they show that a version was there.
  const auto no_version = [](Footer& f) {
    f.schema.metadata.erase(std::string(PROFILE_VERSION_KEY));
  };
  // The columns and rows are those of an unverified read. Losing the last batch leaves 65,536
  // rows, and losing a field leaves one column.
  const struct {
    void (*edit)(Footer&);
    std::string message;
    std::size_t columns;
    std::uint64_t rows;
  } cases[] = {
      {no_version, damaged, 2, RECORD_BATCH_ROWS + 3},
      {[](Footer& f) {
         f.schema.metadata.clear();
         f.schema.fields[1].metadata.emplace(FIELD_KEY, "{}");
       },
       damaged, 2, RECORD_BATCH_ROWS + 3},
      {[](Footer& f) { f.schema.fields.pop_back(); },
       malformed("checksums document does not cover every column of record batch 0",
                 ProfilePart::Coverage),
       1, RECORD_BATCH_ROWS + 3},
      {[](Footer& f) { f.batch_blocks.pop_back(); },
       malformed("checksums document does not cover every record batch", ProfilePart::Checksums), 2,
       RECORD_BATCH_ROWS},
  };
  for (const auto& [edit, message, columns, rows] : cases) {
    const std::string bytes = with_footer(sample_file(), edit);
    for (const bool profile : {true, false}) {
      EXPECT_EQ(read_error(bytes, {.profile = profile}), message);
      // Coverage is checked for the whole file: asking for column 0 alone does not hide that
      // column 1 is gone from the schema.
      EXPECT_EQ(read_error(bytes, {.projection = Positions{0}, .profile = profile}), message);
    }
    const ArrowReadResult unverified = read_bytes(bytes, {.verify = false});
    EXPECT_EQ(unverified.columns.size(), columns);
    EXPECT_EQ(unverified.rows, rows);
  }
  // Without a manifest, the documents alone show the damage.
  const std::string unchecked = with_footer(saved({}, {.checksums = false}), no_version);
  EXPECT_EQ(read_error(unchecked), damaged);
  // Without a version the documents are not interpreted, so the unverified read has no dataset.
  EXPECT_FALSE(read_bytes(unchecked, {.verify = false}).dataset);
}

// The checksums of the buffers cannot show a name, a type or a document that changed, which would
// read back as other data. Unverified, or without the schema's checksum, as older writers left
// files, the file reads as its footer says.
TEST(CacheReader, AReadThatVerifiesRefusesAFooterWhoseSchemaChanged) {
  const std::string damaged =
      "the footer is damaged: its names, types or documents are not those that the file was "
      "saved with, so it cannot be verified; ";
  // Expected where the changed document is also of a version that cannot be read. Dropping
  // verification alone would then run into that document, so the advice names both arguments.
  const std::string raw_unverified =
      "pass `profile = FALSE` and `verify = FALSE` to read the raw storage arrays without Stata "
      "semantics and unverified";
  // None of these edits touches a buffer. Int8 and UInt8 even have the same width, so the same
  // bytes would pass their own checksums and read back as other numbers.
  const std::pair<void (*)(Footer&), std::string> cases[] = {
      {[](Footer& f) { f.schema.fields[0].name = "numbes"; }, std::string(UNVERIFIED)},
      {[](Footer& f) { f.schema.fields[0].type.id = TypeId::UInt8; }, std::string(UNVERIFIED)},
      {[](Footer& f) { f.schema.fields[1].is_ordered = true; }, std::string(UNVERIFIED)},
      {[](Footer& f) { f.schema.fields[1].metadata.emplace(FIELD_KEY, R"({"version":0})"); },
       std::string(UNVERIFIED)},
      {[](Footer& f) { f.schema.fields[1].metadata.emplace(FIELD_KEY, R"({"version":1})"); },
       raw_unverified},
      {[](Footer& f) {
         f.schema.metadata[std::string(DATASET_KEY)] = R"({"version":0,"label":"x"})";
       },
       std::string(UNVERIFIED)},
  };
  for (const auto& [edit, advice] : cases) {
    // Kept leaves the checksum of the old schema in place, as damage would. Renewed would make the
    // changed schema look as if it had been saved so.
    const std::string bytes = with_footer(sample_file(), edit, SchemaStamp::Kept);
    for (const bool profile : {true, false}) {
      // A raw read does not interpret the documents, so verification is all that it has to drop.
      EXPECT_EQ(read_error(bytes, {.profile = profile}),
                damaged + (profile ? advice : std::string(UNVERIFIED)));
    }
    EXPECT_NO_THROW(read_bytes(bytes, {.verify = false, .profile = false}));
    // The default stamp does not put the checksum back, since with_footer renews only one that it
    // finds.
    const std::string older =
        with_footer(bytes, [](Footer& f) { f.metadata.erase(std::string(SCHEMA_CHECKSUM_KEY)); });
    // Read raw, because one of the cases holds a field document of version 1, which a profile read
    // would refuse.
    EXPECT_EQ(read_error(older, {.profile = false}), "(no error)");
  }
  // Unverified, the new name is taken as it stands.
  const ArrowReadResult renamed =
      read_bytes(with_footer(sample_file(), cases[0].first, SchemaStamp::Kept), {.verify = false});
  EXPECT_EQ(renamed.columns[0].name, "numbes");
}

// As other writers leave it: a dictionary is written with the first batch, so without one there is
// none. Only when there are rows to look up is it missed.
TEST(CacheReader, AFileWithoutBatchesNeedsNoDictionary) {
  const auto no_batches = [](Footer& f) {
    f.batch_blocks.clear();
    f.dictionary_blocks.clear();
  };
  // Unverified, because the manifest still lists both batches and a verifying read would refuse
  // the file for that.
  const ArrowReadResult result =
      read_bytes(with_footer(sample_file(), no_batches), {.verify = false});
  EXPECT_EQ(result.rows, 0U);
  const DecodedArrowColumn& group = result.columns.at(1);
  EXPECT_EQ(arrow::data_type_text(group.type), "Dictionary(Int32, Utf8)");
  EXPECT_TRUE(group.chunks.empty());
  // The dictionary is present but empty, so a caller can follow the pointer for a column without
  // chunks too.
  EXPECT_EQ(texts_of({*group.dictionary}), Texts{});
  // An empty window does not excuse the missing dictionary: what counts is that the file has
  // batches, not that rows are selected.
  EXPECT_EQ(read_error(with_footer(sample_file(), [](Footer& f) { f.dictionary_blocks.clear(); }),
                       {.window = {0, 0}, .verify = false}),
            invalid("a dictionary-encoded column has no dictionary"));
}

// Every read that verifies checks the manifest or fails, and each message advises to drop just
// what that read asked of the documents at fault.
TEST(CacheReader, AReadThatVerifiesVerifiesOrFails) {
  using Edit = void (*)(Footer&);
  constexpr std::string_view RAW =
      "pass `profile = FALSE` to read the raw storage arrays without Stata semantics";
  constexpr std::string_view RAW_UNVERIFIED =
      "pass `profile = FALSE` and `verify = FALSE` to read the raw storage arrays without Stata "
      "semantics and unverified";
  // Common to the version errors. The advice that follows depends on the requests, so the table
  // holds it apart.
  const std::string newer =
      "this file uses quarvel Arrow profile version \"1\", which this version of quarvel does not "
      "understand; upgrade the quarvel package, or ";
  const std::string bad_manifest =
      "malformed quarvel Arrow profile metadata (profile version \"0\"): unknown checksum "
      "algorithm `XXH64`; ";
  const std::string bad_field =
      "malformed quarvel Arrow profile metadata (profile version \"0\"): field document version 7 "
      "on `number`; ";
  // A newer profile version stops both requests, and a read that makes both must drop both. A
  // missing or unreadable manifest stops only verification, and an unreadable field document only
  // the profile. Versions are compared as text, so "00" is not "0".
  const struct {
    Edit edit;
    std::string before_advice;
    // For profile and verify, profile alone, verify alone, and neither; empty where it reads.
    std::string_view advice[4];
  } cases[] = {
      {[](Footer& f) { f.schema.metadata[std::string(PROFILE_VERSION_KEY)] = "1"; },
       newer,
       {RAW_UNVERIFIED, RAW, UNVERIFIED, ""}},
      {[](Footer& f) { f.schema.metadata[std::string(PROFILE_VERSION_KEY)] = "00"; },
       "this file uses quarvel Arrow profile version \"00\", which this version of quarvel does "
       "not understand; upgrade the quarvel package, or ",
       {RAW_UNVERIFIED, RAW, UNVERIFIED, ""}},
      {[](Footer& f) { f.metadata.clear(); },
       "the file was saved without checksums, so it cannot be verified; ",
       {UNVERIFIED, "", UNVERIFIED, ""}},
      {[](Footer& f) {
         std::string& json = f.metadata.at(std::string(CHECKSUMS_KEY));
         // Algorithm names are case-sensitive. The search must succeed, since replace throws when
         // given the position of a failed find.
         json.replace(json.find("xxh64"), 5, "XXH64");
       },
       bad_manifest,
       {UNVERIFIED, "", UNVERIFIED, ""}},
      {[](Footer& f) { f.schema.fields[0].metadata[std::string(FIELD_KEY)] = R"({"version":7})"; },
       bad_field,
       {RAW, RAW, "", ""}},
  };
  for (const auto& [edit, before_advice, advice] : cases) {
    const std::string bytes = with_footer(sample_file(), edit);
    // Walks the advice in step with the loops below. Their order, true before false with verify
    // innermost, must stay that of the table: profile without verify is the second call, index 1.
    std::size_t call = 0;
    for (const bool profile : {true, false}) {
      for (const bool verify : {true, false}) {
        const ArrowReadOptions options{.verify = verify, .profile = profile};
        const std::string_view expected = advice[call++];
        if (expected.empty()) {
          EXPECT_NO_THROW(read_bytes(bytes, options)) << before_advice << profile << verify;
        } else {
          EXPECT_EQ(read_error(bytes, options), before_advice + std::string(expected));
        }
      }
    }
  }
  // A file that another program wrote has no checksums to check, and reads as it is.
  const std::string foreign = with_footer(sample_file(), [](Footer& f) {
    f.schema.metadata.clear();
    f.metadata.clear();
  });
  EXPECT_NO_THROW(read_bytes(foreign, {.verify = true, .profile = false}));
  EXPECT_NO_THROW(read_bytes(foreign, {.verify = true, .profile = true}));
}

// However a read meets a fault, dropping the arguments that its advice names reads on, and dropping
// any fewer of them does not.
TEST(CacheReader, AdviceNamesEveryArgumentThatTheReadMustDrop) {
  std::string damaged_data = sample_file();
  damaged_data[footer_of(damaged_data).batch_blocks[0].body_start() + 9] ^= 1;
  const std::string version(PROFILE_VERSION_KEY);
  // Ten files, each read with the eight combinations of the three requests, which makes 80 first
  // reads.
  const std::string files[] = {
      with_footer(sample_file(), [&](Footer& f) { f.schema.metadata.erase(version); }),
      with_footer(sample_file(), [&](Footer& f) { f.schema.metadata[version] = "1"; }),
      with_footer(sample_file(),
                  [](Footer& f) {
                    f.schema.fields[0].metadata[std::string(FIELD_KEY)] = R"({"version":7})";
                  }),
      with_manifest([](ChecksumsDocument& m) { m.algorithm = "XXH64"; }),
      with_manifest([](ChecksumsDocument& m) { m.batches[0].columns[1][0][0] = 'A'; }),
      with_footer(sample_file(), [](Footer& f) { f.schema.fields.pop_back(); }),
      with_footer(sample_file(), [](Footer& f) { f.batch_blocks.pop_back(); }),
      with_footer(sample_file(), [](Footer& f) { f.batch_blocks[0] = f.batch_blocks[1]; }),
      saved({}, {.checksums = false}),
      damaged_data,
  };
  using Request = bool ReadRequests::*;
  // Ties each request to the exact text by which a message names its argument, so the advice can
  // be found by search and then followed.
  const std::pair<Request, std::string_view> arguments[] = {
      {&ReadRequests::profile, "`profile = FALSE`"},
      {&ReadRequests::verify, "`verify = FALSE`"},
      {&ReadRequests::datasig, "`datasig = FALSE`"},
  };
  const auto error_with = [&](const std::string& bytes, ReadRequests requests) {
    // The options and ReadRequests declare these flags in different orders, so they are copied by
    // name. Copied by position, verify and profile would change places.
    return read_error(
        bytes,
        {.verify = requests.verify, .profile = requests.profile, .datasig = requests.datasig});
  };
  for (const std::string& bytes : files) {
    for (const bool profile : {true, false}) {
      for (const bool verify : {true, false}) {
        for (const bool datasig : {true, false}) {
          const ReadRequests made{.profile = profile, .verify = verify, .datasig = datasig};
          const std::string message = error_with(bytes, made);
          ReadRequests advised = made;
          std::vector<Request> named;
          for (const auto& [request, argument] : arguments) {
            if (message.find(argument) == std::string::npos) continue;
            // Advice to drop something that the read did not ask for would be useless.
            EXPECT_TRUE(made.*request) << message;
            advised.*request = false;
            named.push_back(request);
          }
          // Nothing was advised: the read succeeded, or its message names none of the three
          // arguments.
          if (named.empty()) continue;
          // First half of the rule: the advice is enough. Following all of it at once must reach
          // the data, not a second error.
          EXPECT_EQ(error_with(bytes, advised), "(no error)") << message;
          for (const Request request : named) {
            // Second half: no part of the advice is idle. Each named request is restored alone,
            // and the read must fail again. For profile version "1", read with profile and verify,
            // both are named, and either one alone is still refused.
            ReadRequests fewer = advised;
            fewer.*request = true;
            EXPECT_NE(error_with(bytes, fewer), "(no error)") << message;
          }
        }
      }
    }
  }
}

TEST(CacheReader, RefusesWhatIsNoArrowFile) {
  using namespace std::string_literals;
  const std::string not_arrow(ArrowCacheError::not_arrow_file("the input").message());
  // These literals hold NUL bytes, and the s suffix keeps them; as plain C strings they would end
  // after `ARROW1`. This one has 17 bytes, one short of the least possible: 8 for the padded
  // opening magic and 10 for the trailer.
  EXPECT_EQ(read_error("ARROW1\0\0\0\0\0ARROW1"s), not_arrow);
  // Without its first byte the file no longer opens with the magic, though its end is intact.
  EXPECT_EQ(read_error(sample_file().substr(1)), not_arrow);
  // Now 18 bytes, so both magics fit, but the length between them is zero, and an empty footer is
  // refused.
  EXPECT_EQ(read_error("ARROW1\0\0\0\0\0\0ARROW1"s), invalid("footer length is out of bounds"));
  // One footer byte, `x`, under a length of 2: the footer would reach back into the opening magic.
  EXPECT_EQ(read_error("ARROW1\0\0x\2\0\0\0ARROW1"s), invalid("footer length is out of bounds"));
  // With a length of 1 the bounds hold, so the error comes from decoding the footer.
  EXPECT_EQ(read_error("ARROW1\0\0x\1\0\0\0ARROW1"s), invalid("bad footer: malformed FlatBuffer"));

  const TempFile text("text");
  const ArrowSnapshot snapshot = ArrowSnapshot::open(text.path());
  EXPECT_EQ(error_of([&] { read_arrow_metadata(snapshot, {}, support::never_interrupted); }),
            ArrowCacheError::not_arrow_file(text.path()).message());
  // The TempFile is gone at the end of this statement and its file with it, which leaves a path
  // where nothing exists.
  const std::string gone = TempFile().path();
  EXPECT_EQ(
      error_of([&] { ArrowSnapshot::open(gone); }),
      fmt::format("Arrow file I/O error on `{}`: No such file or directory (os error 2)", gone));
}

TEST(CacheReader, AnyDamagedByteGivesDataOrACacheError) {
  // Kept small, since the file is read once for each of its bytes and codec. The run of 200 equal
  // characters gives the codecs something to compress.
  const ArrowSaveAssembly frame{{}, {column("f", factor({0, 0}, {std::string(200, 'x')}))}};
  for (const auto codec : {arrow::Compression::Lz4, arrow::Compression::Zstd}) {
    const std::string bytes = saved(frame, {.compression = codec});
    const TempFile temp;
    support::File file = support::File::create(temp.path());
    // Opened while the file is still empty. Opening does not look at the contents, so one snapshot
    // serves all the reads below.
    const ArrowSnapshot snapshot = ArrowSnapshot::open(temp.path());
    for (std::size_t position = 0; position < bytes.size(); ++position) {
      std::string damaged = bytes;
      // Inverts all eight bits, so the byte is sure to differ from the original.
      damaged[position] = static_cast<char>(~damaged[position]);
      // Writes the whole file again, which also restores the byte damaged in the pass before. The
      // size stays the same, so nothing is left over at the end.
      file.write_at(0, support::text_bytes(damaged));
      try {
        // Starts at the second row, so the read has to slice the batch, and asks for the signature
        // at even positions to take that path through damaged footers too.
        read_arrow_file(snapshot, {.window = {1}, .datasig = position % 2 == 0},
                        support::never_interrupted);
      } catch (const ArrowCacheError&) {
        // Any other exception fails the test.
      }
    }
  }
}

TEST(CacheReader, AnInterruptOrAShrunkenFileEndsTheRead) {
  const TempFile file(sample_file());
  const ArrowSnapshot snapshot = ArrowSnapshot::open(file.path());
  // The first two polls come before the headers, and the third before any column.
  for (const int last : {1, 3}) {
    // Starts from zero for each run, so that `last` counts the polls of one read.
    int polls = 0;
    EXPECT_EQ(error_of([&] {
                read_arrow_file(snapshot, {.threads = 2}, interrupt_at_poll(last, polls));
              }),
              INTERRUPTED);
  }
  // The poll itself empties the file, so this happens during the read, after the snapshot was
  // opened on the full file. The read must report the missing bytes as an I/O error.
  const support::InterruptPoll truncate = [&] { support::File::create(file.path()); };
  EXPECT_EQ(error_of([&] { read_arrow_file(snapshot, {}, truncate); }),
            fmt::format("Arrow file I/O error on `{}`: unexpected end of file", file.path()));
}

// A read that verifies needs that coverage as much as a signature does, and each is told to stop.
TEST(CacheReader, ASignatureOrAVerifiedReadNeedsAManifestThatCoversTheFile) {
  constexpr std::string_view UNVERIFIED_UNSIGNED =
      "pass `verify = FALSE` and `datasig = FALSE` to read it unverified and without its signature";
  const auto uncovered = [](std::string_view what) {
    return "checksums document does not cover every " + std::string(what);
  };
  // Coverage must be exact in both directions. Dictionaries are keyed by column index as text, so
  // an entry "0" for `number`, which has no dictionary, is as wrong as a missing "1" for `group`.
  // A digest that starts with `A` counts as no digest for its buffer. In the last case the first
  // batch has 3 rows where a batch before the last must have 65,536.
  const std::pair<std::string, std::string> cases[] = {
      {with_manifest([](ChecksumsDocument& m) { m.batches[1].columns.pop_back(); }),
       uncovered("column of record batch 1")},
      {with_manifest([](ChecksumsDocument& m) { m.batches[1].columns[0].pop_back(); }),
       uncovered("buffer of column `number`, record batch 1")},
      {with_manifest([](ChecksumsDocument& m) { m.batches[0].columns[1][0][0] = 'A'; }),
       uncovered("buffer of column `group`, record batch 0")},
      {with_manifest([](ChecksumsDocument& m) { m.dictionaries["0"] = {}; }),
       uncovered("dictionary column")},
      {with_manifest([](ChecksumsDocument& m) { m.dictionaries.clear(); }),
       uncovered("dictionary column")},
      {with_manifest([](ChecksumsDocument& m) { m.dictionaries["1"].pop_back(); }),
       uncovered("buffer of dictionary column `group`")},
      {with_footer(sample_file(), [](Footer& f) { f.batch_blocks[0] = f.batch_blocks[1]; }),
       "record batch 0 has 3 rows instead of the canonical record-batch geometry"},
  };
  const std::string before_advice =
      "malformed quarvel Arrow profile metadata (profile version \"0\"): ";
  for (const auto& [bytes, detail] : cases) {
    for (const bool profile : {true, false}) {
      // The fault is the same in the three reads and only the advice changes: it names the
      // signature, verification or both, as the read asked for them.
      EXPECT_EQ(read_error(bytes, {.verify = false, .profile = profile, .datasig = true}),
                before_advice + detail + "; " + std::string(UNSIGNED));
      EXPECT_EQ(read_error(bytes, {.profile = profile}),
                before_advice + detail + "; " + std::string(UNVERIFIED));
      EXPECT_EQ(read_error(bytes, {.profile = profile, .datasig = true}),
                before_advice + detail + "; " + std::string(UNVERIFIED_UNSIGNED));
    }
  }
  const auto no_profile = [](Footer& f) {
    f.schema.metadata.clear();
    f.metadata.clear();
  };
  // Verification is on here as well, but a file with neither profile nor checksums passes it, so
  // the advice names the signature alone.
  EXPECT_EQ(read_error(with_footer(sample_file(), no_profile), {.datasig = true}),
            "the file carries no quarvel Arrow profile, nor checksums, so its signature cannot be "
            "taken from its footer, only computed from its data with `C_quarvel_datasig`; " +
                std::string(UNSIGNED));
}

TEST(CacheReader, OnlyAReadThatVerifiesIsToldToStopVerifying) {
  const std::string bytes = saved({}, {.checksums = false});
  const std::string no_signature =
      "the file was saved without checksums, so its signature cannot be taken from its footer, "
      "only computed from its data with `C_quarvel_datasig`; " +
      std::string(UNSIGNED);
  for (const bool profile : {true, false}) {
    // With verification already off, the message speaks of the signature alone and does not
    // suggest dropping verify again.
    EXPECT_EQ(read_error(bytes, {.verify = false, .profile = profile, .datasig = true}),
              no_signature);
    // Both requests fail for want of checksums. The message explains the one about verification,
    // but the advice must name both, or the next read would fail on the signature.
    EXPECT_EQ(read_error(bytes, {.profile = profile, .datasig = true}),
              "the file was saved without checksums, so it cannot be verified; pass `verify = "
              "FALSE` and `datasig = FALSE` to read it unverified and without its signature");
  }
}

TEST(CacheReader, UnselectedFieldsCanShareATableButNotFailTheRead) {
  ArrowSaveAssembly frame;
  // Four columns over three tables: columns 0 and 1 share one.
  for (const char* table : {"shared", "shared", "own", "other"}) {
    frame.dataset.value_labels[table];
    frame.columns.push_back(column("x", numbers<double>(TypeId::Float64, {1})));
    frame.columns.back().field_document.emplace().value_labels = table;
  }
  const std::string bytes = with_footer(saved(frame), [](Footer& footer) {
    const std::string key(FIELD_KEY);
    // Column 1 gets a key that the document does not have, and column 3 a label that is a number
    // and a reference to `own` in place of `other`. with_footer renews the schema checksum, so the
    // read gets past verification to the documents.
    footer.schema.fields[1].metadata[key] = R"({"version":0,"value_labels":"shared","new":1})";
    footer.schema.fields[3].metadata[key] = R"({"version":0,"value_labels":"own","label":1})";
  });
  const ArrowReadResult result = read_bytes(bytes, {.projection = Positions{2, 0, 2}});
  // References are counted over the fields of the file, not over the projection. `shared` has two,
  // from columns 0 and 1, although column 1 is not selected. `own` has one, although column 2 is
  // selected twice, and the unreadable document of column 3 adds none.
  EXPECT_EQ(result.value_label_references, (ValueLabelReferenceCounts{{"own", 1}, {"shared", 2}}));
  // Only the tables that the selected columns use are returned, so `other` is left out.
  EXPECT_EQ(result.dataset->value_labels.size(), 2U);
  EXPECT_EQ(result.columns[2].profile, frame.columns[2].field_document);
  // Without a projection columns 1 and 3 are selected too, and their documents now fail the read.
  EXPECT_THAT(read_error(bytes), ::testing::HasSubstr("malformed"));
  EXPECT_FALSE(read_bytes(bytes, {.profile = false}).dataset);
}

TEST(CacheReader, MetadataGivesTheRTypeOfEachColumnInTheWindow) {
  // The smallest 32-bit integer is the value by which R marks a missing integer. As a valid number
  // it cannot be kept in an R integer vector, so such a column has to become double.
  const arrow::Array least =
      numbers<std::int32_t>(TypeId::Int32, {1, std::numeric_limits<std::int32_t>::min()});
  ArrowFieldProfile integer;
  integer.r.emplace().class_name = "integer";
  ArrowFieldProfile raw;
  raw.r.emplace().class_name = "raw";
  // `null` hides that smallest value behind a null, `declared` states its class in the profile,
  // and `raw` is a UInt8 that the profile calls raw.
  const TempFile file(saved({{},
                             {column("least", least),
                              column("null", with_nulls(least, [](auto row) { return row == 1; })),
                              column("declared", least, integer),
                              column("raw", numbers<std::uint8_t>(TypeId::UInt8, {1, 2}), raw),
                              column("factor", factor({0, 0}, {"a"}))}}));
  const auto types = [&](const ArrowMetadataOptions& options) {
    std::string joined;
    const auto result =
        read_arrow_metadata(ArrowSnapshot::open(file.path()), options, support::never_interrupted);
    for (const auto& description : result.columns) (joined += description.r_type) += ' ';
    return joined;
  };
  // Without summaries the values are not looked at, so `least` is given the type that its storage
  // suggests.
  EXPECT_EQ(types({}), "integer integer integer raw factor ");
  // The summaries find the smallest value in `least`. In `null` it is masked, and in `declared`
  // the profile's class decides, so both stay integer.
  EXPECT_EQ(types({.summaries = true}), "double integer integer raw factor ");
  // The window holds just the first row, whose value is 1, so `least` fits an integer again.
  EXPECT_EQ(types({.summaries = true, .window = {0, 1}}), "integer integer integer raw factor ");
  // Without the profile `declared` is judged by its values, as `least` is, and `raw` falls back to
  // integer. The factor comes from the dictionary encoding and does not change.
  EXPECT_EQ(types({.profile = false, .summaries = true}), "double integer double integer factor ");
}

}  // namespace
}  // namespace quarvel::cache
