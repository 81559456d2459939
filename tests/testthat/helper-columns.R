# Columns in each of the library's representations, and ways to look at them that change nothing:
# identical(), c() and most of R take a data pointer, which materialises or exposes a column.

STORAGE_CODES <- c(byte = 0L, int = 1L, long = 2L, float = 3L, double = 4L)
TEMPORAL_CODES <- c(none = 0L, date = 1L, datetime = 2L)

# The refusal of NaN that is no missing value and of the infinities, wherever they would become cells.
NOT_FINITE <- "No Stata numeric storage can represent `x`; use `NA_real_` for system missing or `tagged_missing()` for `.a` through `.z`"

tagged <- function(...) .Call(C_quarvel_tagged_missing, c(...))

# Without attributes. A release up to 111 has only the missing value NA.
compact_column <- function(values, storage = "byte", temporal = "none", release = 119L) {
  values <- as.double(values)
  kind <- STORAGE_CODES[[storage]]
  if (release == 119L) {
    return(.Call(C_quarvel_construct_numeric, values, kind, TEMPORAL_CODES[[temporal]]))
  }
  stopifnot(!.Call(C_quarvel_has_tagged_na, values))
  missing <- if (release <= 111L) c(127, 32767, 2147483647, 2^127) else c(101, 32741, 2147483621, 2^127)
  values[is.na(values)] <- missing[kind + 1]
  column_of_cells(values, storage, temporal, release)
}

# A compact column of exactly these cells, missing codes and all.
column_of_cells <- function(cells, storage = "byte", temporal = "none", release = 119L) {
  kind <- STORAGE_CODES[[storage]]
  if (storage != "float") cells <- as.integer(cells)
  bytes <- writeBin(cells, raw(), size = c(1, 2, 4, 4)[kind + 1])
  unserialize_numeric(list(bytes, c(kind, TEMPORAL_CODES[[temporal]], release, 0L, 2L)))
}

# What R makes of a serialised compact column with this state.
unserialize_numeric <- function(state) {
  header <- length(serialize(NULL, NULL)) - 4
  encode <- function(x) serialize(x, NULL)[-seq_len(header)]
  model <- serialize(compact_column(numeric()), NULL)
  nil <- encode(NULL)
  kept <- length(model) - length(encode(list(raw(), integer(5)))) - length(nil)
  unserialize(c(model[seq_len(kept)], encode(state), nil))
}

# Sets the attributes on x itself, where `attr<-` might duplicate or wrap it.
with_attributes <- function(x, ...) {
  attributes <- list(...)
  for (name in names(attributes)) data.table::setattr(x, name, attributes[[name]])
  x
}

# With the class and storage that the package gives a numeric column. A double one is owned.
dta_column <- function(values, storage = "byte", ...) {
  x <- if (storage == "double") owned_column(as.double(values)) else compact_column(values, storage, ...)
  with_attributes(x, stata.storage = storage,
                  class = c("dta_numeric", paste0("dta_", storage), "vctrs_vctr", "double"))
}

frozen_column <- function(x, chunk_rows = 3) .Call(C_quarvel_owned_numeric_freeze, x, chunk_rows)
proxied_column <- function(x) .Call(C_quarvel_metadata_copy, x)
owned_column <- function(x) .Call(C_quarvel_capture_column, .Call(C_quarvel_settle_foreign_altrep, x))
materialize <- function(x) .Call(C_quarvel_force_altrep_materialization, x)

# The same numbers in every way that a Stata column can be held. Takes compact_column()'s arguments.
numeric_forms <- function(...) {
  list(plain = values_of(compact_column(...)), compact = compact_column(...),
       frozen = frozen_column(compact_column(...)), proxied = proxied_column(compact_column(...)))
}

# Only a read makes one, so it has a string column's attributes unless `bare`.
dictionary_column <- function(strings, bare = TRUE) {
  skip_if_not_installed("haven")
  path <- tempfile(fileext = ".dta")
  on.exit(unlink(path))
  haven::write_dta(data.frame(x = strings), path)
  x <- .subset2(.Call(C_quarvel_read, path, NULL, 0, Inf, 1L, TRUE, NULL), 1)
  if (bare) .Call(C_quarvel_dictstring_subset, x, seq_along(strings)) else x
}

# The elements as an ordinary vector without attributes.
values_of <- function(x) {
  values <- vector(typeof(x), length(x))
  for (i in seq_along(values)) values[[i]] <- .subset2(x, i)
  values
}

# Tells `.` from `.a` and both from NaN, which expect_identical() does not.
expect_values <- function(x, expected, label = deparse1(substitute(x))) {
  describe <- function(values) {
    if (is.double(values)) list(values, missing = .Call(C_quarvel_missing_codes, values)) else values
  }
  expect_identical(describe(values_of(x)), describe(values_of(expected)), label = label)
}

# Tells a quiet NaN from a signalling one, and one tag from another, which expect_values() does not.
expect_bits <- function(x, expected, label = deparse1(substitute(x))) {
  expect_identical(writeBin(x, raw()), writeBin(expected, raw()), label = label)
}

is_compact <- function(x) .Call(C_quarvel_is_unmaterialized_numeric_altrep, x)
is_dictionary <- function(x) .Call(C_quarvel_is_unmaterialized_dictstring, x)
owned_info <- function(x) .Call(C_quarvel_owned_info, x)
is_owned <- function(x) !is.null(owned_info(x))
numeric_info <- function(x = NULL) .Call(C_quarvel_owned_numeric_info, x)

# "byte" to "float" for a compact column, else NA.
compact_storage <- function(x) {
  matches <- function(kind) {
    any(vapply(TEMPORAL_CODES, function(t) .Call(C_quarvel_numeric_storage_matches, x, kind, t), NA))
  }
  names(Filter(matches, STORAGE_CODES))[1]
}

# The copy counters that `code` raises, by how many bytes.
copied_bytes <- function(code) {
  .Call(C_quarvel_native_copy_stats, TRUE)
  code
  counters <- .Call(C_quarvel_native_copy_stats, TRUE)
  counters[counters != 0]
}
