/*
 * Saves and signs data frames, and reads Arrow files through a snapshot that R keeps as a tagged
 * handle. Saving and signing share one path, from the R list through a holder and a built
 * specification to the engine. C_quarvel_open_arrow() gives the handle that reads and metadata
 * queries need until it is closed. R arguments are converted before call_engine() is entered,
 * since a malformed one raises an R error.
 */
#include <memory>

#include "bridge/cache/read.h"
#include "bridge/cache/save.h"
#include "native/io/arguments.h"
#include "native/io/arrow_lists.h"
#include "native/io/routines.h"
#include "native/support/boundary.h"
#include "native/support/handle.h"
#include "native/support/objects.h"

namespace quarvel::io {
namespace {

// Shared, because R code that runs during a read, such as a finaliser, may close the handle.
using SharedSnapshot = std::shared_ptr<const cache::ArrowSnapshot>;
using SnapshotHandle = r_support::Handle<SharedSnapshot>;

// Opening marks the handle with this symbol and require_open_snapshot() looks for the same one, so
// the two have to agree.
SEXP snapshot_tag() { return r_support::symbol<"quarvel_arrow_snapshot">(); }

// The tag is checked first, so that get() is asked only about a handle made here; a null from it
// means closed.
void require_open_snapshot(SEXP handle) {
  if (!SnapshotHandle::is_tagged(handle, snapshot_tag())) {
    Rf_error("internal Arrow file snapshot is invalid");
  }
  if (SnapshotHandle::get(handle) == nullptr) Rf_error("internal Arrow file snapshot is closed");
}

// Checks the handle once more: reading an ALTREP argument may have run R code.
template <class Request>
SEXP ask_snapshot(SEXP handle, Request request) {
  require_open_snapshot(handle);
  // The temporary copy of the shared pointer lives until request() returns. If the handle is
  // closed meanwhile, only the handle's share goes, and the snapshot is freed when this copy is.
  return r_support::call_engine(
      [&] { return request(*SharedSnapshot(*SnapshotHandle::get(handle))); });
}

}  // namespace

SEXP C_quarvel_save_arrow(SEXP spec, SEXP path, SEXP compression, SEXP threads, SEXP checksums) {
  bridge::ArrowSaveRequest request{};
  request.threads = thread_count_argument(threads);
  request.checksums = flag_argument(checksums, "internal checksums flag must be TRUE or FALSE");
  r_support::Protect protect;
  StringHolder holder = arrow_spec_holder(spec, protect);
  // The path and the compression take the two slots that FRAME_SLOTS sets aside beyond the frame's
  // label, container and metadata.
  request.path = holder.hold_path(path, "path", "the output path");
  request.compression = holder.hold_string(compression, "compression", "the compression label");
  const bridge::ArrowSpec frame = build_arrow_spec(spec, holder);
  const bridge::ArrowSaveResult saved =
      r_support::call_engine([&] { return bridge::save_arrow(frame, request); });
  // Both results are protected before the warning is raised, because raising allocates and may run
  // R handlers. A warning that R turns into an error leaves from here, after save_arrow() has
  // returned, and the counts are not given back.
  protect(saved.counts);
  r_support::raise_warning(protect(saved.warning));
  return protect.release(saved.counts);
}

// Takes the same list as saving but has no path or compression, so two of the holder's slots stay
// unused.
SEXP C_quarvel_datasig(SEXP spec, SEXP threads) {
  const std::size_t thread_count = thread_count_argument(threads);
  r_support::Protect protect;
  StringHolder holder = arrow_spec_holder(spec, protect);
  const bridge::ArrowSpec frame = build_arrow_spec(spec, holder);
  return protect.release(
      r_support::call_engine([&] { return bridge::frame_datasig(frame, thread_count); }));
}

SEXP C_quarvel_open_arrow(SEXP file) {
  const std::string_view path = path_argument(file, "the input path");
  r_support::Protect protect;
  // Made before the file is opened, because allocating in R can jump and would then strand an open
  // snapshot. If opening fails, only an unfilled handle is left for R to collect.
  SEXP handle = protect(SnapshotHandle::make(snapshot_tag()));
  r_support::call_engine([&] {
    auto snapshot = std::make_shared<const cache::ArrowSnapshot>(bridge::open_arrow(path));
    SnapshotHandle::fill(handle, std::make_unique<SharedSnapshot>(std::move(snapshot)));
  });
  return protect.release(handle);
}

// A closed handle is refused, so closing twice raises an error.
SEXP C_quarvel_close_arrow(SEXP snapshot) {
  require_open_snapshot(snapshot);
  SnapshotHandle::close(snapshot);
  return R_NilValue;
}

SEXP C_quarvel_read_arrow(SEXP snapshot, SEXP columns, SEXP skip, SEXP n_max, SEXP verify,
                          SEXP profile, SEXP numeric_altrep, SEXP threads, SEXP datasig,
                          SEXP source_rows) {
  constexpr const char* BAD_FLAG = "internal Arrow read flags must be logical";
  require_open_snapshot(snapshot);
  // The initialisers run in the order written, so with several malformed arguments the first one
  // here is reported. They must also follow the order of the fields in the request.
  const bridge::ArrowReadRequest request{
      .columns = column_selection_argument(columns),
      .rows = {row_bound_argument(skip), row_bound_argument(n_max)},
      .verify = flag_argument(verify, BAD_FLAG),
      .profile = flag_argument(profile, BAD_FLAG),
      .numeric_altrep =
          flag_argument(numeric_altrep, "internal numeric ALTREP selector must be logical"),
      .datasig = flag_argument(datasig, "internal data signature selector must be logical"),
      .source_rows = flag_argument(source_rows, "internal source-row selector must be logical"),
      .threads = thread_count_argument(threads)};
  return ask_snapshot(snapshot, [&](const cache::ArrowSnapshot& file) {
    return bridge::read_arrow(file, request);
  });
}

SEXP C_quarvel_arrow_metadata(SEXP snapshot, SEXP profile, SEXP summaries, SEXP skip, SEXP n_max) {
  constexpr const char* BAD_SELECTOR = "internal Arrow metadata selectors must be logical";
  constexpr const char* BAD_BOUND = "internal Arrow metadata row bounds must be numeric scalars";
  require_open_snapshot(snapshot);
  const bool with_profile = flag_argument(profile, BAD_SELECTOR);
  const bool with_summaries = flag_argument(summaries, BAD_SELECTOR);
  // Braces evaluate from left to right, so skip is judged before n_max.
  const bridge::RowBounds rows{row_bound_argument(skip, BAD_BOUND),
                               row_bound_argument(n_max, BAD_BOUND)};
  return ask_snapshot(snapshot, [&](const cache::ArrowSnapshot& file) {
    return bridge::arrow_metadata(file, with_profile, with_summaries, rows);
  });
}

}  // namespace quarvel::io
