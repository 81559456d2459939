# A column as both readers can describe it. haven trims the blanks that end a string.
portrait <- function(column) {
  values <- .subset(column, seq_along(column))
  values <- if (is.character(values)) trimws(values, "right") else as.vector(values)
  labels <- attr(column, "labels", exact = TRUE)
  tags <- function(x) if (is.double(x)) haven::na_tag(unname(x))
  list(
    values = values, tags = tags(values), labels = labels, label_tags = tags(labels),
    label = attr(column, "label", exact = TRUE), format = attr(column, "format.stata"),
    date = inherits(column, "Date"), datetime = inherits(column, "POSIXct")
  )
}

prepare <- function(file = households_path()) .Call(C_quarvel_prepare_dta_selection, file, NULL)
read_prepared <- function(handle, columns = NULL, skip = 0) {
  .Call(C_quarvel_read_prepared_dta, handle, columns, skip, Inf, 0L, TRUE)
}

test_that("the corpus reads as haven reads it, compact or not", {
  skip_if_not_installed("haven")
  for (file in dir(corpus_path("dta"), "\\.dta(\\.gz)?$", full.names = TRUE)) {
    if (endsWith(file, ".gz")) {
      unpacked <- memDecompress(readBin(file, raw(), file.size(file)), "gzip")
      file <- withr::local_tempfile(fileext = ".dta")
      writeBin(unpacked, file)
    }
    # This one holds Latin-1 where its release promises UTF-8.
    encoding <- if (basename(file) == "stata1_encoding_118.dta") "latin1"
    # Some of 32,999 variables, and not the seventh: haven loses the strLs of release 119.
    columns <- if (file.size(file) > 1e7) c(1:6, 32990:32999)
    expected <- tryCatch(haven::read_dta(file, encoding = encoding), error = function(error) NULL)
    if (is.null(expected)) next
    if (!is.null(columns)) expected <- expected[columns]
    for (compact in c(TRUE, FALSE)) {
      data <- read_dta(file, columns, compact = compact, encoding = encoding)
      expect_identical(lapply(data, portrait), lapply(expected, portrait), label = basename(file))
      expect_identical(attr(data, "label"), attr(expected, "label"), label = basename(file))
    }
  }
})

test_that("columns arrive compact, owned or as dictionaries, and unshared", {
  data <- with_gctorture(read_dta(households_path()))
  expect_false(any(.Call(C_quarvel_shared_columns, data)))
  expect_true(is_compact(data$age) && is_owned(data$income) && is_dictionary(data$occupation))
  expect_true(is_owned(read_dta(households_path(), compact = FALSE)$age))
})

test_that("attributes and classes come in their fixed order", {
  yes <- c(yes = 1)
  source <- structure(label = "All", notes = "one", list2DF(list(
    own = structure(1L, labels = yes, label = "Own", notes = c("a", "b"), stata.note.numbers = c(1L, 3L),
                    stata.characteristics = c(unit = "kg")),
    common = structure(1L, labels = yes),
    borrower = structure(1L, labels = yes, value.label.name = "common"),
    time = .POSIXct(0), text = "seven.."
  )))
  path <- withr::local_tempfile()
  write_dta(source, path)
  data <- read_dta(path, c(1, 2, 4, 5))

  labelled <- c("dta_numeric", "dta_long", "haven_labelled", "vctrs_vctr", "double")
  expect_identical(lapply(data, attributes), list(
    own = list(
      notes = c("a", "b"), stata.note.numbers = c(1L, 3L), stata.characteristics = c(unit = "kg"),
      label = "Own", format.stata = "%12.0g", labels = yes, stata.storage = "long", class = labelled
    ),
    # Named, because a variable that was not selected uses the table too.
    common = list(
      format.stata = "%12.0g", labels = yes, value.label.name = "common", stata.storage = "long",
      class = labelled
    ),
    time = list(
      format.stata = "%tc", stata.storage = "double",
      class = c("dta_temporal", "dta_datetime", "POSIXct", "POSIXt"), tzone = "UTC"
    ),
    text = list(
      format.stata = "%9s", stata.string.storage = "str7", class = c("dta_string", "vctrs_vctr", "character")
    )
  ))
  expect_identical(attributes(data), list(
    names = names(data), row.names = 1L, class = c("tbl_df", "tbl", "data.frame"), label = "All", notes = "one"
  ))
})

test_that("a string variable keeps the classes of a string, whatever its format and labels", {
  path <- withr::local_tempfile()
  write_dta(list2DF(list(s = "a", n = structure(1, labels = c(yes = 1), value.label.name = "tbl"))), path)
  bytes <- readBin(path, raw(), file.size(path))
  # Our writer refuses both, so the variable's format and table name are put into the file by hand.
  names_at <- grepRaw("<value_label_names>", bytes, fixed = TRUE) + nchar("<value_label_names>")
  bytes[names_at + 0:2] <- charToRaw("tbl")
  format_at <- grepRaw("%9s", bytes, fixed = TRUE)
  for (format in c("%td", "%tc", "%9s")) {
    bytes[format_at + 0:2] <- charToRaw(format)
    writeBin(bytes, path)
    s <- read_dta(path)$s
    expect_identical(attributes(s), list(
      format.stata = format, stata.string.storage = "str1", class = c("dta_string", "vctrs_vctr", "character"),
      labels = c(yes = 1), value.label.name = "tbl"
    ), label = format)
    expect_identical(format(s), "a", label = format)
  }
})

test_that("a projection and a window choose the columns and rows", {
  all <- read_dta(households_path())
  part <- read_dta(households_path(), c(6, 1, 6), skip = 197, n_max = 10)
  expect_identical(lapply(part, values_of), lapply(.subset(all, c(6, 1)), function(x) values_of(x)[198:200]))

  expect_identical(dim(read_dta(households_path(), integer())), c(200L, 0L))
  beyond <- read_dta(households_path(), skip = 2^53)
  expect_identical(dim(beyond), c(0L, length(all)))
  expect_null(attr(beyond, "quarvel.source.rows"))
  expect_identical(attr(read_dta(households_path(), n_max = 0), "quarvel.source.rows"), 200)
})

test_that("the metadata describes a window of the variables", {
  metadata <- function(...) .Call(C_quarvel_metadata, households_path(), NULL, ...)
  registry <- list(region = c(North = 1, East = 2, South = 3, West = 4), income = c(Refused = tagged("r")))
  expect_identical(metadata(1L, 1L, TRUE), structure(
    "region", dta_storage = "byte", dta_format_version = 118L, dta_value_label_names = "region",
    dta_value_label_registry = registry
  ))
  expect_identical(attr(metadata(5L, .Machine$integer.max, FALSE), "dta_storage"), "character")
  expect_length(metadata(99L, 1L, FALSE), 0)
})

test_that("label entries may point into one another's long texts", {
  long <- paste0("b", strrep("a", 999))
  path <- withr::local_tempfile()
  write_dta(list2DF(list(x = structure(1L, labels = setNames(1:3 + 0, c(long, "y", "z"))))), path)
  bytes <- readBin(path, raw(), file.size(path))
  offsets <- function(...) writeBin(c(...), raw())
  bytes[grepRaw(offsets(0L, 1001L, 1003L), bytes, fixed = TRUE) + 0:11] <- offsets(0L, 1L, 0L)
  writeBin(bytes, path)
  expect_named(attr(read_dta(path)$x, "labels"), c(long, substring(long, 2), long))
})

test_that("R gets no NUL from a file: texts end at it, and binary strL content fails the read", {
  path <- withr::local_tempfile()
  write_dta(structure(label = "All|set", list2DF(list(
    n = 1:2,
    doc = structure(c("x|zw", "note"), stata.string.storage = "strL", label = "ab|d"),
    png = structure(c("", "PNG!"), stata.string.storage = "strL")
  ))), path)
  bytes <- readBin(path, raw(), file.size(path))
  at <- function(text) grepRaw(text, bytes, fixed = TRUE)
  for (text in c("All|", "x|", "ab|")) bytes[at(text) + nchar(text) - 1] <- as.raw(0)
  # The record's type, then its content.
  bytes[at("PNG!") - 5] <- as.raw(129)
  bytes[at("PNG!")] <- as.raw(0x89)
  writeBin(bytes, path)

  expect_refusal(
    read_dta(path),
    paste(
      'strL variable "png" holds binary content in row 2, which cannot be read as text;',
      "leave the variable out to read the others"
    )
  )
  data <- read_dta(path, 1:2)
  expect_identical(list(attr(data, "label"), attr(data$doc, "label")), list("All", "ab"))
  expect_identical(nchar(data$doc), c(1L, 4L))
  expect_identical(values_of(data$doc) == "x", c(TRUE, FALSE))
  saved <- withr::local_tempfile()
  saveRDS(data, saved)
  expect_identical(values_of(readRDS(saved)$doc), c("x", "note"))
})

test_that("a prepared read is read once, and closes its file", {
  descriptors <- open_descriptors()
  prepared <- prepare()
  expect_identical(as.vector(prepared[[2]]), names(read_dta(households_path())))
  expect_refusal(read_prepared(prepared[[1]], "a"), "internal column selection must be integer")
  expect_values(read_prepared(prepared[[1]], 0L, skip = 198)$id, c(199, 200))
  expect_refusal(read_prepared(prepared[[1]]), "prepared DTA read was already consumed")

  handle <- prepare()[[1]]
  expect_refusal(read_prepared(handle, skip = -1), "invalid skip value")
  expect_refusal(read_prepared(handle), "prepared DTA read was already consumed")

  handle <- prepare()[[1]]
  closing <- .Call(C_quarvel_callback_integer, 0L, function() .Call(C_quarvel_close_prepared_dta, handle))
  expect_refusal(read_prepared(handle, closing), "prepared DTA read is closed")
  expect_null(.Call(C_quarvel_close_prepared_dta, handle))
  expect_refusal(read_prepared(new("externalptr")), "invalid prepared DTA read")

  prepare()
  gc()
  expect_identical(open_descriptors(), descriptors)
})

test_that("bad arguments and bad files give their messages and leave nothing open", {
  read <- function(file = households_path(), columns = NULL, skip = 0, n_max = Inf, threads = 0L,
                   compact = TRUE, encoding = NULL) {
    .Call(C_quarvel_read, file, columns, skip, n_max, threads, compact, encoding)
  }
  cut <- withr::local_tempfile()
  writeBin(readBin(households_path(), raw(), 76), cut)
  length <- file.size(households_path())
  half <- withr::local_tempfile()
  writeBin(readBin(households_path(), raw(), length %/% 2), half)
  descriptors <- open_descriptors()

  expect_refusal(read(NA_character_), "`file` must be one non-missing path")
  expect_refusal(read(skip = 0L), "internal row bounds must be numeric scalars")
  expect_refusal(read(threads = NA_integer_), "internal thread count must be one non-negative integer")
  expect_refusal(read(compact = NA), "internal numeric ALTREP selector must be logical")
  expect_refusal(read(encoding = 1), "`encoding` must be NULL or one non-missing character string")
  expect_refusal(read(columns = -1L, encoding = "x"), "invalid projected column")
  expect_refusal(
    read(encoding = "latin-9", skip = -1),
    'unsupported text encoding "latin-9"; supported encodings are UTF-8, Windows-1252, and ISO-8859-1'
  )
  for (count in c(-1, 1.5, NaN, 2^53 + 2, -Inf)) {
    expect_refusal(read(skip = count), "invalid skip value")
    expect_refusal(read(n_max = count), "invalid n_max value")
  }
  expect_refusal(read(columns = 6L), "column index 6 is out of bounds for 6 variables")
  expect_refusal(read(tempfile()), "I/O error while opening file at byte offset 0: NotFound")
  expect_refusal(read(cut), "I/O error while reading structural tag at byte offset 76: UnexpectedEof")
  expect_refusal(read(half), sprintf(
    "file of %d bytes is shorter than its section map, which ends it at byte offset %d", length %/% 2, length
  ))
  expect_identical(open_descriptors(), descriptors)
})

test_that("a read interrupted at any poll is R's interrupt, and it or a late failure leaves nothing behind", {
  rows <- 2e5
  path <- withr::local_tempfile()
  write_dta(list2DF(list(x = structure(seq_len(rows) / 3, labels = c(one = 1)), text = rep("a", rows))), path)
  interrupt_at_poll <- platform()$interrupt_at_poll
  read <- quote(.Call(C_quarvel_read, path, NULL, 0, Inf, 2L, TRUE, NULL))
  doubles_held <- function() gc()["Vcells", "used"]
  descriptors <- open_descriptors()
  held <- doubles_held()

  outcomes <- character()
  while (!"read" %in% outcomes) {
    outcomes <- c(outcomes, tryCatch({
      .Call(interrupt_at_poll, length(outcomes) + 1L, read, environment())
      "read"
    }, error = conditionMessage, interrupt = function(condition) "interrupted"))
  }
  # The read polls in its decoding and in its assembly, and every poll stays an interrupt.
  expect_gt(length(outcomes), 3)
  expect_identical(unique(outcomes), c("interrupted", "read"))

  bytes <- file.size(path)
  writeBin(c(readBin(path, raw(), bytes - 1), charToRaw("?")), path)
  expect_refusal(eval(read), sprintf("expected </stata_dta> at byte offset %d", bytes - 12))
  expect_lt(doubles_held() - held, rows / 2)
  expect_identical(open_descriptors(), descriptors)
})
