# Cache files: a data frame with all its classes and Stata metadata, as an Arrow IPC file that is
# much quicker to read than a .dta file. This uses the helpers of write_dta.R.

# `compression` is "uncompressed", "lz4" or "zstd". Returns, invisibly, how many numbers of each
# column its Stata storage could not hold. They are saved as `.`.
save_cache <- function(data, path, compression = "uncompressed", threads = 0, checksums = TRUE) {
  replaced <- .Call(
    quarvel:::C_quarvel_save_arrow, cache_specification(data), expanded_path(path), compression,
    as.integer(threads), checksums
  )
  invisible(stats::setNames(replaced, names(data)))
}

# `columns` are positions from 1, or NULL for all. Without `profile`, the columns are what any Arrow
# reader sees. `datasig` and `source_rows` ask for attributes that describe the whole file.
read_cache <- function(path, columns = NULL, skip = 0, n_max = Inf, verify = TRUE, profile = TRUE,
                       compact = TRUE, threads = 0, datasig = FALSE, source_rows = FALSE) {
  with_cache_file(path, function(file) .Call(
    quarvel:::C_quarvel_read_arrow, file, if (!is.null(columns)) as.integer(columns) - 1L,
    as.double(skip), as.double(n_max), verify, profile, compact, as.integer(threads), datasig,
    source_rows
  ))
}

# What a read would give, without reading it.
describe_cache <- function(path, profile = TRUE, skip = 0, n_max = Inf) {
  description <- with_cache_file(path, function(file) .Call(
    quarvel:::C_quarvel_arrow_metadata, file, profile, TRUE, as.double(skip), as.double(n_max)
  ))
  stats::setNames(description, c("names", "types", "value_label_names", "value_labels"))
}

with_cache_file <- function(path, use) {
  file <- .Call(quarvel:::C_quarvel_open_arrow, expanded_path(path))
  on.exit(.Call(quarvel:::C_quarvel_close_arrow, file))
  use(file)
}

# A text that changes with any value, name, type or piece of metadata.
data_signature <- function(data, threads = 0) {
  .Call(quarvel:::C_quarvel_datasig, cache_specification(data), as.integer(threads))
}

# The signature of the data frame that was saved, from the file's footer alone.
file_signature <- function(path) {
  attr(read_cache(path, columns = integer(), n_max = 0, verify = FALSE, datasig = TRUE), "datasig")
}

cache_specification <- function(data) {
  # Only numbers carry value labels here: a factor keeps its own levels.
  columns <- lapply(seq_along(data), function(i) .subset2(data, i))
  can_be_labelled <- vapply(columns, function(x) typeof(x) %in% c("integer", "double") && !is.factor(x), NA)
  tables <- value_label_tables(stats::setNames(columns, names(data))[can_be_labelled])
  index <- replace(rep(-1L, length(columns)), can_be_labelled, tables$index)
  list(
    label = attribute_or(data, "label", ""),
    metadata = metadata_envelope(data),
    columns = Map(cache_column, columns, as.character(names(data)), index),
    tables = tables$tables,
    container = attribute_or(data, "quarvel.output.container")
  )
}

cache_column <- function(x, name, table_index = -1L) {
  kind <- cache_kind(x)
  if (kind %in% c("Date", "POSIXct", "difftime") && is.integer(x)) storage.mode(x) <- "double"
  list(
    name = name,
    kind = match(kind, CACHE_KINDS) - 1L,
    values = x,
    levels = attribute_or(x, "levels"),
    ordered = is.ordered(x),
    label = attribute_or(x, "label", ""),
    format = attribute_or(x, "format.stata", ""),
    storage = if (kind == "stata") storage_code(attribute_or(x, "stata.storage")) else -1L,
    tz = attribute_or(x, "tzone")[1],
    units = attribute_or(x, "units", ""),
    labelled = inherits(x, "haven_labelled"),
    string_storage = declared_string_width(x),
    table = table_index,
    metadata = metadata_envelope(x)
  )
}

# In the order of their codes, which start at 0.
CACHE_KINDS <- c(
  "logical", "integer", "double", "character", "raw", "factor", "Date", "POSIXct", "difftime",
  "stata", "labelled integer"
)

cache_kind <- function(x) {
  if (is.double(x) && !is.null(attribute_or(x, "stata.storage"))) return("stata")
  if (is.character(x)) return("character")
  known_classes <- intersect(class(x), c("factor", "Date", "POSIXct", "difftime"))
  if (length(known_classes) > 0) return(known_classes[1])
  if (is.integer(x) && !is.null(attribute_or(x, "labels"))) return("labelled integer")
  typeof(x)
}

# 0 for strL, and -1 for none.
declared_string_width <- function(x) {
  storage <- attribute_or(x, "stata.string.storage")
  if (is.null(storage)) -1L else if (storage == "strL") 0L else as.integer(substring(storage, 4))
}
