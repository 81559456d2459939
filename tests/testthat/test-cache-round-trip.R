every_kind <- function(row) {
  gaps <- function(x, missing = NA) replace(x, row %% 7 == 3, missing)
  tags <- function(x) replace(gaps(as.double(x)), row %% 7 == 5, tagged("z"))
  labelled <- function(x, name) {
    structure(x, class = c("haven_labelled", "vctrs_vctr", "double"), labels = c(none = 0),
              value.label.name = name)
  }
  list(
    logical = gaps(row %% 3 == 0),
    integer = gaps(row - 5L),
    whole_integer = row + 0L,
    double = replace(gaps(row / 4), row %% 7 == 0, NaN),
    tagged_double = tags(row),
    character = gaps(sprintf("\u00e9%d", row)),
    whole_character = as.character(row %% 100),
    raw = as.raw(row %% 256),
    factor = structure(gaps(row %% 3L + 1L), levels = c("lo", NA, ""), class = "factor"),
    ordered = structure(row %% 2L + 1L, levels = c("b", "a"), class = c("ordered", "factor")),
    date = .Date(gaps(as.double(row))),
    time = .POSIXct(gaps(row + 0.25), tz = "Asia/Tokyo"),
    span = structure(gaps(row / 2), units = "mins", class = "difftime"),
    labelled = labelled(tags(row), "shared"),
    byte = stata_doubles(tags(row %% 100), "byte"),
    int = stata_doubles(tags(-row %% 30000), "int"),
    long = stata_doubles(tags(-row), "long"),
    float = stata_doubles(tags(row / 2), "float"),
    stata_double = stata_doubles(tags(row / 3), "double")
  )
}

expect_columns <- function(frame, expected) {
  expect_identical(names(frame), names(expected))
  for (name in names(expected)) expect_same_bits(.subset2(frame, name), expected[[name]], name)
}

test_that("every kind of column survives each codec, across a batch boundary", {
  whole <- every_kind(0:69999)
  for (codec in c("uncompressed", "lz4", "zstd")) {
    path <- local_cache(whole, codec, threads = 3)
    all_rows <- read_cache(path, threads = 3)
    window <- read_cache(path, skip = 65533, n_max = 9, compact = FALSE)
    no_rows <- read_cache(path, n_max = 0)
    save_cache(list(other = 1), path)
    gc()
    expect_columns(all_rows, whole)
    expect_columns(window, every_kind(65533:65541))
    expect_columns(no_rows, every_kind(integer()))
  }
  expect_columns(read_cache(local_cache(every_kind(integer()))), every_kind(integer()))
})

test_that("times take an Arrow time type only when it loses nothing", {
  span <- function(x, units) structure(x, units = units, class = "difftime")
  cases <- list(
    list(.Date(c(-2^31, NA)), "Date"),
    list(.Date(2^31), "numeric"),
    list(.Date(c(1.5, NA)), "numeric"),
    list(.Date(c(NaN, 1)), "numeric"),
    list(.Date(tagged("a")), "numeric"),
    list(.POSIXct(1.001), "POSIXct"),
    list(.POSIXct(c(1e9 + 0.1, NA), ""), "POSIXct"),
    list(.POSIXct(4e-7, "UTC"), "numeric"),
    list(.POSIXct(c(Inf, 1e13), "UTC"), "numeric"),
    list(.POSIXct(tagged("b"), "UTC"), "numeric"),
    list(span(2003 / 1e9 / 60, "mins"), "difftime"),
    list(span(c(1e-10, NA), "secs"), "numeric"),
    list(span(tagged("c"), "weeks"), "numeric")
  )
  for (case in cases) {
    path <- local_cache(case[1] |> setNames("x"))
    expect_same_bits(read_cache(path)$x, case[[1]], deparse1(case[[1]]))
    expect_identical(class(read_cache(path, profile = FALSE)$x)[1], case[[2]])
  }
  local_time <- local_cache(list(x = .POSIXct(0, "")))
  expect_identical(attr(read_cache(local_time, profile = FALSE)$x, "tzone"), "+00:00")
})

test_that("Stata's cells are saved, and what they cannot hold is counted", {
  timed <- function(x, storage, format) structure(x, format.stata = format, stata.storage = storage)
  frame <- list(
    modern = stata_doubles(c(100, NA, tagged("a"), 127, NaN), "byte"),
    tail = stata_doubles(c(100, NA, 101, 126, 101.5), "byte"),
    date = timed(c(0, -3653, NA, 29087, 40000), "int", "%td"),
    time = timed(c(0.001, -315619200, 0, 1, Inf), "double", "%tc")
  )
  path <- withr::local_tempfile()
  expect_identical(save_cache(frame, path), c(modern = 2, tail = 1, date = 1, time = 1))
  expect_identical(lapply(read_cache(path, profile = FALSE), c), list(
    modern = c(100L, 101L, 102L, 101L, 101L),
    tail = c(100L, 127L, 101L, 126L, 127L),
    date = c(3653L, 0L, 32741L, 32740L, 32741L),
    time = c(315619200001, 0, 315619200000, 315619201000, 2^1023)
  ))
  for (compact in c(TRUE, FALSE)) {
    read <- lapply(read_cache(path, compact = compact), function(x) .subset(x, 1:5) |> as.vector())
    expect_identical(read$tail, c(100, NA, 101, 126, NA))
    expect_identical(read$date, c(0, -3653, NA, 29087, NA))
  }
  expect_refusal(data_signature(c(frame[1:2], fine = list(1:5))), paste(
    "cannot compute datasig after lossy numeric replacements in `modern` (2), `tail` (1)"
  ))
})

# Legacy cells hold the whole numbers above a storage's range up to the one below their `.`, so a
# column that holds one is saved in them, and a column that holds none in modern cells.
test_that("a column is saved in legacy cells only for a value of the legacy tail", {
  path <- withr::local_tempfile()
  tails <- list(byte = c(101L, 126L), int = c(32741L, 32766L), long = c(2147483621L, 2147483646L))
  for (storage in names(tails)) {
    first <- tails[[storage]][1]
    last <- tails[[storage]][2]
    frame <- list(
      legacy = stata_doubles(c(first, last, last + 1), storage),
      last_only = stata_doubles(c(0, 0, last), storage),
      modern = stata_doubles(c(first - 1, last + 1, 0), storage)
    )
    expect_identical(save_cache(frame, path), c(legacy = 1, last_only = 0, modern = 1), label = storage)
    expect_identical(lapply(read_cache(path, profile = FALSE), c), list(
      legacy = c(first, last, last + 1L),
      last_only = c(0L, 0L, last),
      modern = c(first - 1L, first, 0L)
    ), label = storage)
    read <- lapply(read_cache(path), function(x) as.vector(.subset(x, TRUE)))
    expected <- list(legacy = c(first, last, NA), last_only = c(0L, 0L, last), modern = c(first - 1L, NA, 0L))
    expect_identical(read, lapply(expected, as.numeric), label = storage)
  }
})

test_that("every .dta file of the corpus reads back from its cache as it was", {
  path <- withr::local_tempfile()
  for (file in dir(corpus_path("dta"), "\\.dta$", full.names = TRUE)) {
    frame <- tryCatch(read_dta(file), error = function(error) NULL)
    # A string variable with value labels or a time format has a class that no cache file records.
    if (is.null(frame) || any(vapply(frame, \(x) is.character(x) && !inherits(x, "dta_string"), NA))) next
    save_cache(frame, path)
    expect_identical(file_signature(path), data_signature(read_dta(file, compact = FALSE)), label = file)
    expect_columns(read_cache(path), frame)
  }
})

test_that("metadata come back as attributes, in a fixed order", {
  described <- function(x, ...) {
    structure(x, notes = c("a", "b"), stata.note.numbers = c(2L, 9L),
              stata.characteristics = c(source = "x"), label = "Label", format.stata = "%9.0g", ...)
  }
  codes <- c(no = 0, refused = tagged("r"))
  columns <- list(
    text = described("a", stata.string.storage = "strL", class = c("dta_string", "vctrs_vctr", "character")),
    own = described(.Date(1), labels = codes),
    shared = described(1, labels = codes, value.label.name = "shared", stata.storage = "byte",
                       class = c("dta_numeric", "dta_byte", "haven_labelled", "vctrs_vctr", "double")),
    other = structure(1, labels = codes, value.label.name = "shared", label = "Label")
  )
  path <- local_cache(structure(
    c(columns, integer = list(structure(NA_integer_, labels = c(one = 1L)))),
    label = "Survey", quarvel.output.container = "tibble", notes = "n"
  ))
  expect_columns(read_cache(path, columns = 1:4), columns)
  expect_columns(read_cache(path, columns = c(3, 3)), columns[c(3, 3)])
  expect_same_bits(
    read_cache(path)$integer,
    structure(NA_real_, class = c("haven_labelled", "vctrs_vctr", "double"), labels = c(one = 1))
  )

  expect_identical(
    attributes(read_cache(path, columns = 1, n_max = 0, datasig = TRUE, source_rows = TRUE)),
    list(names = "text", row.names = integer(), class = c("tbl_df", "tbl", "data.frame"),
         label = "Survey", quarvel.output.container = "tibble", quarvel.profiled = 1L, notes = "n",
         datasig = file_signature(path), quarvel.source.rows = 1)
  )
  expect_identical(attributes(read_cache(path, profile = FALSE))[-(1:3)], list(quarvel.profiled = 0L))

  expect_same_bits(describe_cache(path), list(
    names = c(names(columns), "integer"), types = c("character", rep("double", 4)),
    value_label_names = c("", "own", "shared", "shared", "integer"),
    value_labels = list(integer = c(one = 1), own = codes, shared = codes)
  ))
  expect_length(describe_cache(path, profile = FALSE)$value_labels, 0)
})

test_that("text is saved as UTF-8, whatever holds it", {
  latin1 <- iconv(c("\u00e9", "\u00c3\u00a9", NA), "UTF-8", "latin1")
  frame <- list(latin1 = latin1, deferred = as.character(c(1.5, NA, 3)))
  expect_columns(read_cache(local_cache(frame)),
                 list(latin1 = c("\u00e9", "\u00c3\u00a9", NA), deferred = c("1.5", NA, "3")))
})

test_that("a column of 2 GiB of text is saved without its Stata string storage, which only Utf8 carries", {
  meminfo <- readLines("/proc/meminfo")
  available <- as.numeric(gsub("\\D", "", grep("^MemAvailable:", meminfo, value = TRUE))) * 1024
  skip_if(available < 6 * 2^30, "needs 6 GiB of free memory")
  # Twice the same 1 GiB string, which R holds once, and which LZ4 keeps from the disk.
  half <- strrep(strrep("a", 2^20), 2^10)
  path <- local_cache(list(
    large = structure(c(half, half), stata.string.storage = "strL"),
    small = structure(c("a", "b"), stata.string.storage = "str1")
  ), compression = "lz4")
  rm(half)
  header <- read_cache(path, n_max = 0)
  expect_null(attr(header$large, "stata.string.storage"))
  expect_identical(attr(header$small, "stata.string.storage"), "str1")
  expect_identical(unclass(read_cache(path, columns = 2, skip = 1)$small),
                   structure("b", stata.string.storage = "str1"))
})

test_that("nothing is collected too early, not even strings that their vector does not keep", {
  rows <- 2001L
  frame <- every_kind(seq_len(rows))[c("factor", "time", "labelled", "byte")]
  spec <- cache_specification(c(frame, fresh = list(.Call(platform()$fresh_strings, rows))))
  path <- withr::local_tempfile()
  with_gctorture(.Call(C_quarvel_save_arrow, spec, path, "lz4", 1L, TRUE))
  read <- with_gctorture(read_cache(path))
  expect_columns(read, c(frame, fresh = list(paste("text", (seq_len(rows) - 1) %/% 1000))))
})

test_that("the signature depends on the data, not on how R or the file holds them", {
  expect_identical(data_signature(list()), "0:0:69e2aad174637289")

  plain <- every_kind(0:69999)
  signature <- data_signature(plain, threads = 1)
  expect_identical(data_signature(plain, threads = 4), signature)
  for (codec in c("lz4", "zstd")) expect_identical(file_signature(local_cache(plain, codec)), signature)

  held <- unclass(read_cache(local_cache(plain)))
  held$int <- dta_column(values_of(plain$int), "int")
  expect_identical(data_signature(held), signature)
  held$int <- frozen_column(held$int, 1000)
  expect_identical(data_signature(structure(held, quarvel.output.container = "other")), signature)

  save_cache(held, withr::local_tempfile())
  for (name in c("byte", "int")) {
    expect_true(is_compact(held[[name]]))
  }
  expect_true(is_dictionary(held$whole_character))

  plain$logical[70000] <- NA
  expect_false(data_signature(plain) == signature)
})

test_that("cells of an old release keep their coding only if they need it", {
  cases <- list(
    list("byte", c(100, NA), saved = c(100, 101)),
    list("byte", c(NA, 1, 2, 101), saved = c(127, 1, 2, 101)),
    list("int", c(32766, NA), saved = c(32766, 32767)),
    list("long", c(-1, NA), saved = c(-1, 2147483621)),
    list("float", c(1.5, NA), saved = c(1.5, 2^127))
  )
  for (case in cases) {
    old <- dta_column(case[[2]], case[[1]], release = 110L)
    for (x in list(old, frozen_column(old), stata_doubles(case[[2]], case[[1]]))) {
      path <- local_cache(list(x = x))
      expect_equal(read_cache(path, profile = FALSE)$x, case$saved)
      expect_values(read_cache(path)$x, case[[2]])
      expect_true(anyNA(unclass(read_cache(path)$x)))
    }
  }
  expect_refusal(data_signature(list(x = dta_column(1, release = 112L))),
                 "invalid compact numeric format version")
})

test_that("files of other programs become the R types that fit them", {
  # Their writer pads every buffer to a multiple of 64 bytes.
  for (file in paste0(c("types", "types-lz4", "types-zstd", "types-short-prefix"), ".arrow")) {
    expect_foreign_types(read_cache(corpus_path("arrow", "foreign", file)), file)
  }

  extremes <- corpus_path("arrow", "foreign", "extremes.arrow")
  expect_identical(read_cache(extremes, columns = 1)[[1]], c(-2^31, 1))
  expect_identical(describe_cache(extremes)$types[1], "double")
  expect_identical(lapply(read_cache(extremes, skip = 1), c) |> unname(), list(1L, 1, 1))
  expect_error(read_cache(extremes, columns = 2),
               "contains Int64 value 9223372036854775807 that cannot be represented exactly as an R double")
  expect_error(read_cache(extremes, columns = 3), "contains UInt64 value 18446744073709551615 that")
})
