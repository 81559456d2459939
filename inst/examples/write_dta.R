# Writing a data frame as a .dta file. The library takes a dataset as plain lists; the functions
# here lay them out from the attributes that its readers give.

# Returns, invisibly, how many numbers of each column its storage could not hold. They are written
# as `.`, with a warning. The file takes its name only once it is whole, and keeps the permissions
# of the file that it replaces. As a save, it refuses at once what that file could not replace: a
# folder, a pipe or a device, or a file that no write of this process could change.
write_dta <- function(data, path, timestamp = stata_timestamp()) {
  path <- link_target(expanded_path(path))
  .Call(quarvel:::C_quarvel_check_write_destination, path)
  partial <- tempfile(".dta-", tmpdir = dirname(path))
  on.exit(unlink(partial))
  replaced <- .Call(quarvel:::C_quarvel_write, write_specification(data, timestamp), partial)
  replaced <- stats::setNames(replaced, names(data))
  keep_permissions(path, partial)
  # Renamed, and its folder synced, as a save does: where that sync fails, the file is in place,
  # with a warning that a crash may yet lose its new name.
  .Call(quarvel:::C_quarvel_put_in_place, partial, path)
  warn_of_missing(replaced)
  invisible(replaced)
}

# As a file that is emptied and written again would keep them; such a write clears the set-user and
# set-group bits.
keep_permissions <- function(path, partial) {
  if (!file.exists(path)) return()
  mode <- file.mode(path) & as.octmode("777")
  if (!Sys.chmod(partial, mode, use_umask = FALSE)) stop("could not give ", partial, " the permissions of ", path)
}

warn_of_missing <- function(replaced) {
  lossy <- replaced > 0
  if (!any(lossy)) return()
  warning("numbers that their storage could not hold were written as `.`: ",
          paste0("`", names(replaced)[lossy], "` (", replaced[lossy], ")", collapse = ", "),
          call. = FALSE)
}

# The name at the end of a chain of symbolic links, which no file need have yet. A rename onto it
# replaces the file that a link leads to, as a save does, and keeps the link; one onto the link
# would put a file in its place.
link_target <- function(path) {
  if (is_bytes_path(path)) return(path)
  name <- path
  for (link in seq_len(40)) {  # as many as the system follows in one lookup
    to <- Sys.readlink(name)
    if (is.na(to) || !nzchar(to)) return(name)  # not a link, or nothing there
    name <- if (startsWith(to, "/")) to else file.path(dirname(name), to)
  }
  stop("too many levels of symbolic links: ", path)
}

# R's file functions refuse a path marked as bytes in words of their own, so such a path goes to the
# routines as it is, which refuse it in the library's.
expanded_path <- function(path) if (is_bytes_path(path)) path else path.expand(path)
is_bytes_path <- function(path) is.character(path) && identical(Encoding(path), "bytes")

write_specification <- function(data, timestamp = "") {
  tables <- value_label_tables(data)
  list(
    label = attribute_or(data, "label", ""),
    metadata = metadata_envelope(data),
    columns = lapply(seq_along(data), function(i) {
      write_column(.subset2(data, i), names(data)[i], tables$index[i])
    }),
    timestamp = timestamp,
    tables = tables$tables
  )
}

write_column <- function(x, name, table_index = -1L) {
  if (!typeof(x) %in% c("logical", "integer", "double", "character")) {
    stop("column `", name, "` is of type ", typeof(x), ", which no Stata storage holds", call. = FALSE)
  }
  strings <- if (is.character(x)) string_plan(x)
  storage <- if (is.character(x)) string_storage(x, strings$width, name) else numeric_storage(x, name)
  transform <- stata_transform(x)
  list(
    name = name,
    storage = storage_code(storage),
    format = attribute_or(x, "format.stata", default_format(x, storage)),
    label = attribute_or(x, "label", ""),
    values = if (is.character(x)) strings$values else x,
    offset = transform[1],
    scale = transform[2],
    table = table_index,
    metadata = metadata_envelope(x)
  )
}

attribute_or <- function(x, name, default = NULL) {
  value <- attr(x, name, exact = TRUE)
  if (is.null(value)) default else value
}

stata_timestamp <- function(time = Sys.time()) {
  sprintf(format(time, "%d %%s %Y %H:%M"), month.abb[as.POSIXlt(time)$mon + 1])
}

# The notes and characteristics of a data frame or a column, in one character vector.
metadata_envelope <- function(x) {
  notes <- attribute_or(x, "notes")
  characteristics <- attribute_or(x, "stata.characteristics")
  if (length(notes) + length(characteristics) == 0) return(NULL)
  numbers <- attribute_or(x, "stata.note.numbers", seq_along(notes))
  c(
    "\x1equarvel:dta-metadata:1",
    length(notes), rbind(numbers, notes),
    length(characteristics), rbind(names(characteristics), characteristics)
  )
}

# The value-label tables, each as list(name, keys, texts), and for each column the position of its
# table from 0, or -1. Columns that name the same table with the same labels share it.
value_label_tables <- function(data) {
  tables <- lapply(seq_along(data), function(i) value_label_table(.subset2(data, i), names(data)[i]))
  table_names <- vapply(tables, function(table) c(table$name, NA_character_)[1], "")
  first <- match(table_names, table_names)
  # Tagged NAs differ in their bits alone.
  shared <- vapply(seq_along(tables), function(i) {
    identical(tables[[i]], tables[[first[i]]], single.NA = FALSE)
  }, NA)
  first[!shared] <- which(!shared)
  kept <- unique(first[!is.na(table_names)])
  list(tables = tables[kept], index = match(first, kept, nomatch = 0L) - 1L)
}

# A factor's levels label its codes.
value_label_table <- function(x, name) {
  labels <- attribute_or(x, "labels")
  if (is.factor(x)) labels <- stats::setNames(seq_along(levels(x)), levels(x))
  if (is.null(labels)) return(NULL)
  table <- list(
    name = attribute_or(x, "value.label.name", name),
    keys = as.double(labels),
    texts = as.character(names(labels))
  )
  if (length(table$texts) != length(table$keys)) {
    stop("the labels of column `", name, "` are not named: a label's name is its text", call. = FALSE)
  }
  if (anyNA(table$texts)) {
    first <- which(is.na(table$texts))[1]
    stop("value-label table `", table$name, "` text ", first, " is missing (NA)", call. = FALSE)
  }
  table
}

STATA_NUMERIC_FORMATS <- c(
  byte = "%8.0g", int = "%8.0g", long = "%12.0g", float = "%9.0g", double = "%10.0g"
)
STATA_MAX_STR_WIDTH <- 2045L

# The declared storage, or else one that holds the values.
numeric_storage <- function(x, name) {
  declared <- attribute_or(x, "stata.storage")
  if (is.null(declared)) return(switch(typeof(x), logical = "byte", integer = "long", "double"))
  if (!is_one_of(declared, names(STATA_NUMERIC_FORMATS))) {
    refuse_storage(name, declared, "stata.storage", "byte, int, long, float and double")
  }
  declared
}

# Text that was read from a single-byte encoding may have outgrown its declared width.
string_storage <- function(x, width, name) {
  declared <- attribute_or(x, "stata.string.storage", "str1")
  if (!is_one_of(declared, c("strL", paste0("str", seq_len(STATA_MAX_STR_WIDTH))))) {
    refuse_storage(name, declared, "stata.string.storage", "str1 to str2045 and strL")
  }
  if (declared == "strL" || width > STATA_MAX_STR_WIDTH) return("strL")
  paste0("str", max(as.integer(substring(declared, 4)), width))
}

is_one_of <- function(x, choices) is.character(x) && length(x) == 1 && x %in% choices

refuse_storage <- function(name, declared, attribute, storages) {
  stop("the ", attribute, " attribute of column `", name, "` is ", deparse1(declared),
       ", which names none of ", storages, call. = FALSE)
}

# The bytes of the widest string, and the strings in UTF-8 but for any that is not valid in its own
# encoding, which the writer refuses. A dictionary column stays one.
string_plan <- function(x) {
  stats::setNames(.Call(quarvel:::C_quarvel_write_string_plan, x), c("width", "missing", "values"))
}

storage_code <- function(storage) {
  last_numeric <- length(STATA_NUMERIC_FORMATS) - 1L
  if (storage == "strL") return(last_numeric + STATA_MAX_STR_WIDTH + 1L)
  if (startsWith(storage, "str")) return(last_numeric + as.integer(substring(storage, 4)))
  match(storage, names(STATA_NUMERIC_FORMATS)) - 1L
}

default_format <- function(x, storage) {
  if (is.character(x)) return("%9s")
  if (inherits(x, "Date")) return("%td")
  if (inherits(x, "POSIXct")) return("%tc")
  STATA_NUMERIC_FORMATS[[storage]]
}

# The offset and scale that take R's days or seconds since 1970 to Stata's days or milliseconds
# since 1960.
stata_transform <- function(x) {
  if (inherits(x, "Date")) return(c(3653, 1))
  if (inherits(x, "POSIXct")) return(c(315619200, 1000))
  c(0, 1)
}
