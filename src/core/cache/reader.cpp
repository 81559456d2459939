/*
 * Reads a snapshot into decoded columns and, when that fails, works out which requests the caller
 * could drop to get further. Two wrappers surround read_file: the inner one fits advice to cache
 * errors, the outer one puts errors of the lower layers into the cache's words. A caller can pass
 * a refusal to gives_advice and then retry with advised_options on the same snapshot.
 */
#include "core/cache/reader.h"

#include <utility>

#include "core/cache/decode.h"
#include "core/cache/error.h"
#include "core/cache/read_errors.h"

namespace quarvel::cache {
namespace {

DecodedArrowColumn describe_column(const OpenArrowFile& open, const arrow::FieldLayout& layout) {
  const arrow::Field& field = open.field_of(layout);
  DecodedArrowColumn column{.name = field.name,
                            .type = field.type,
                            .is_ordered = field.is_ordered,
                            .dictionary = open.dictionary_of(layout),
                            .chunks = {},
                            .profile = {}};
  // Copied rather than moved, because a projection may repeat a field and each of its columns
  // needs the document.
  if (open.profile) column.profile = open.profile->field_documents[layout.field_index];
  // Otherwise it is the chunks that show whether the dictionary suits the field.
  if (column.dictionary && open.window.batches.empty()) {
    arrow::validate({.type = field.type, .dictionary = column.dictionary}, "invalid dictionary");
  }
  return column;
}

ArrowReadResult read_file(const support::File& file, const ArrowReadOptions& options,
                          const support::InterruptPoll& poll) {
  OpenArrowFile open = open_arrow_file(file, options, poll);
  auto chunks = decode_columns(file, open, options, poll);

  ArrowReadResult result;
  result.columns.reserve(chunks.size());
  for (std::size_t index = 0; index < chunks.size(); ++index) {
    // Chunks and open.columns run in parallel, so one index serves both, in the order of the
    // projection.
    result.columns.push_back(describe_column(open, open.columns[index]));
    result.columns.back().chunks = std::move(chunks[index]);
  }
  result.rows = open.window.selected;
  if (open.profile) {
    result.dataset = std::move(open.profile->dataset);
    result.value_label_references = std::move(open.profile->value_label_references);
  }
  result.datasig = std::move(open.datasig);
  if (options.source_rows) result.source_rows = open.window.rows_seen;
  return result;
}

// The requests of the read without which it would not have met the fault.
ReadRequests requests_behind(const ArrowCacheError& fault, const ArrowReadOptions& options) {
  using enum ArrowCacheError::Kind;
  const bool is_malformed = fault.kind() == MalformedProfile;
  const bool is_version = fault.kind() == UnsupportedProfileVersion;
  const bool is_footer = fault.part() == ProfilePart::Footer;
  // A version not understood, or a damaged footer, stands in the way of the documents as much as
  // of the checksums, so both flags are set for it.
  const bool documents =
      is_version || is_footer || (is_malformed && fault.part() == ProfilePart::Documents);
  const bool checksums = is_version || fault.kind() == Unverifiable ||
                         (is_malformed && fault.part() == ProfilePart::Checksums);
  const bool coverage = is_malformed && fault.part() == ProfilePart::Coverage;
  const bool signature = documents || checksums || coverage || fault.kind() == Unsignable;
  // Masking with the options leaves only what this read asked for. With profile and verify on and
  // datasig off, a malformed checksums document gives verify alone.
  return {.profile = options.profile && documents,
          .verify = options.verify && (checksums || coverage),
          .datasig = options.datasig && signature};
}

// So that the advice of a fault in the documents is to drop just what this read asked of them.
template <class Read>
auto with_fitting_advice(const ArrowReadOptions& options, Read read) {
  try {
    return read();
  } catch (const ArrowCacheError& fault) {
    const ReadRequests requests = requests_behind(fault, options);
    // Nothing that was asked for lies behind the fault, so it goes on unchanged.
    if (!requests.profile && !requests.verify && !requests.datasig) throw;
    throw fault.advised(requests);
  }
}

}  // namespace

ArrowSnapshot ArrowSnapshot::open(std::string path) {
  support::File file = with_read_errors(path, path, [&] { return support::File::open(path); });
  // The path is moved only after the open has finished, since the error wrapper and the lambda
  // still use it until then.
  return {std::move(path), std::move(file)};
}

bool gives_advice(const ArrowCacheError& refusal) {
  const ReadRequests advice = refusal.advice();
  return advice.profile || advice.verify || advice.datasig;
}

// Advice can switch a request off but never on. If verify is advised against, the copy has verify
// false and keeps its window, projection and other settings. A refusal without advice returns
// equal options, so a retry with them would only ask the same again.
ArrowReadOptions advised_options(const ArrowReadOptions& options, const ArrowCacheError& refusal) {
  const ReadRequests advice = refusal.advice();
  ArrowReadOptions advised = options;
  advised.profile = options.profile && !advice.profile;
  advised.verify = options.verify && !advice.verify;
  advised.datasig = options.datasig && !advice.datasig;
  return advised;
}

ArrowReadResult read_arrow_file(const ArrowSnapshot& snapshot, const ArrowReadOptions& options,
                                const support::InterruptPoll& poll) {
  return with_read_errors(snapshot.path, "the input", [&] {
    return with_fitting_advice(options, [&] { return read_file(snapshot.file, options, poll); });
  });
}

}  // namespace quarvel::cache
