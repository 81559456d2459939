/*
 * Reads DTA files either in one call from a path, or through a prepared read that R keeps as a
 * tagged handle. C_quarvel_prepare_dta_selection() returns the handle together with the metadata,
 * and selections can then be read from it until it is closed. Both ways share
 * check_read_arguments(), and convert their R arguments before entering the engine.
 */
#include <memory>

#include "bridge/dta/read.h"
#include "native/io/arguments.h"
#include "native/io/routines.h"
#include "native/support/boundary.h"
#include "native/support/handle.h"
#include "native/support/objects.h"
#include "native/support/protect.h"

namespace quarvel::io {
namespace {

using PreparedHandle = r_support::Handle<bridge::PreparedDtaRead>;

SEXP prepared_tag() { return r_support::symbol<"quarvel_prepared_dta">(); }

// Looks at the tag only, so a closed handle passes; open_read() is what refuses it.
void check_handle(SEXP handle) {
  if (!PreparedHandle::is_tagged(handle, prepared_tag())) Rf_error("invalid prepared DTA read");
}

// Call check_handle() first. The reference points at what the handle owns, so it must be fetched
// again after anything that may run R code.
bridge::PreparedDtaRead& open_read(SEXP handle) {
  bridge::PreparedDtaRead* prepared = PreparedHandle::get(handle);
  if (prepared == nullptr) Rf_error("prepared DTA read is closed");
  return *prepared;
}

// NULL gives nothing, which the engine can tell from an encoding that was named.
std::optional<std::string_view> encoding_argument(SEXP encoding) {
  if (encoding == R_NilValue) return std::nullopt;
  if (!r_support::is_one_string(encoding)) {
    Rf_error("`encoding` must be NULL or one non-missing character string");
  }
  return utf8_argument(STRING_ELT(encoding, 0), "encoding name");
}

// Begins the refusal of a malformed path, as in "file path is not valid UTF-8".
constexpr const char* DTA_PATH = "file path";

// The arguments are judged in the order written. The selected columns are a copy that lasts until
// the routine ends, so later R code cannot change them.
bridge::DtaSelection check_read_arguments(SEXP columns, SEXP skip, SEXP n_max, SEXP threads,
                                          SEXP compact) {
  return {column_selection_argument(columns), row_bound_argument(skip), row_bound_argument(n_max),
          thread_count_argument(threads),
          flag_argument(compact, "internal numeric ALTREP selector must be logical")};
}

}  // namespace

SEXP C_quarvel_metadata(SEXP file, SEXP encoding, SEXP offset, SEXP count, SEXP value_labels) {
  constexpr const char* BAD_BOUNDS =
      "internal metadata column bounds must be non-negative integers";
  const std::string_view path = path_argument(file, DTA_PATH);
  // Both bounds are refused in the same words, which therefore do not tell which one was wrong.
  const bridge::VariableWindow window{count_argument(offset, BAD_BOUNDS),
                                      count_argument(count, BAD_BOUNDS)};
  const bool with_value_labels =
      flag_argument(value_labels, "internal value-label metadata selector must be logical");
  const bridge::DtaSource source{path, encoding_argument(encoding)};
  return r_support::call_engine(
      [&] { return bridge::engine_dta_metadata(source, window, with_value_labels); });
}

SEXP C_quarvel_read(SEXP file, SEXP columns, SEXP skip, SEXP n_max, SEXP threads, SEXP compact,
                    SEXP encoding) {
  const std::string_view path = path_argument(file, DTA_PATH);
  const auto selection = check_read_arguments(columns, skip, n_max, threads, compact);
  const bridge::DtaSource source{path, encoding_argument(encoding)};
  return r_support::call_engine([&] { return bridge::engine_read_dta(source, selection); });
}

SEXP C_quarvel_prepare_dta_selection(SEXP file, SEXP encoding) {
  const bridge::DtaSource source{path_argument(file, DTA_PATH), encoding_argument(encoding)};
  r_support::Protect protect;
  SEXP result = protect(Rf_allocVector(VECSXP, 2));
  // Being an element of the protected list is what protects the handle. It exists before the
  // engine runs, so the prepared read has an owner waiting.
  SEXP handle = SET_VECTOR_ELT(result, 0, PreparedHandle::make(prepared_tag()));
  r_support::call_engine([&] {
    auto prepared = std::make_unique<bridge::PreparedDtaRead>(source);
    // The metadata has to be taken before fill(), which moves the pointer away. If it throws, the
    // unique_ptr frees the read and the handle stays unfilled.
    SET_VECTOR_ELT(result, 1, prepared->metadata());
    PreparedHandle::fill(handle, std::move(prepared));
  });
  return protect.release(result);
}

SEXP C_quarvel_read_prepared_dta(SEXP handle, SEXP columns, SEXP skip, SEXP n_max, SEXP threads,
                                 SEXP compact) {
  check_handle(handle);
  // Called for its check alone, so that a closed handle is refused before any argument is read.
  open_read(handle);
  const auto selection = check_read_arguments(columns, skip, n_max, threads, compact);
  // Asked again: reading an ALTREP argument runs R code, which may have closed the handle.
  bridge::PreparedDtaRead& prepared = open_read(handle);
  return r_support::call_engine([&] { return prepared.read(selection); });
}

// Unlike a read, this does not ask for an open handle, so a closed one is not refused here.
SEXP C_quarvel_close_prepared_dta(SEXP handle) {
  check_handle(handle);
  PreparedHandle::close(handle);
  return R_NilValue;
}

}  // namespace quarvel::io
