# A small file of the usual kinds of column: Stata cells with `.` and `.c`, a compact byte column,
# times in a zone, labels and a format, a factor and text.
damage_fixture <- function() {
  structure(list(
    byte = structure(stata_doubles(c(-127, NA, tagged("c")), "byte"), label = "Age", format.stata = "%8.0g"),
    double = stata_doubles(c(1.5, tagged("a"), -2), "double"),
    time = .POSIXct(c(1e9 + 0.25, NA, 0), tz = "Asia/Tokyo"),
    labelled = structure(c(1, 2, tagged("r")), class = c("haven_labelled", "vctrs_vctr", "double"),
                         labels = c(yes = 1, no = 2, refused = tagged("r")), value.label.name = "yesno"),
    factor = factor(c("lo", NA, "hi"), levels = c("lo", "hi")),
    text = c("a", NA, "\u00e9")
  ), label = "Survey", quarvel.output.container = "tibble")
}

# The arguments that a refusal advises to pass.
advised_arguments <- function(refusal) {
  advised <- regmatches(refusal, gregexpr("`[a-z]+ = FALSE`", refusal))[[1]]
  stats::setNames(rep(list(FALSE), length(advised)), sub("`([a-z]+) = FALSE`", "\\1", advised))
}

# Each copy of the file with one bit of one byte flipped, read as `read(path)`: the data of the
# intact file, or an error whose advice, once followed, reads the copy.
expect_no_damage_passes <- function(path, read, bits = 0:7) {
  bytes <- readBin(path, "raw", file.size(path))
  intact <- read(path)
  damaged <- withr::local_tempfile(fileext = ".arrow")
  outcomes <- list(changed = integer(), misadvised = character())
  for (bit in bits) {
    for (at in seq_along(bytes)) {
      writeBin(replace(bytes, at, xor(bytes[at], as.raw(2^bit))), damaged)
      read_back <- tryCatch(read(damaged), error = conditionMessage)
      if (!is.character(read_back)) {
        same <- identical(read_back, intact, single.NA = FALSE, attrib.as.set = FALSE)
        if (!same) outcomes$changed <- c(outcomes$changed, at)
        next
      }
      advice <- advised_arguments(read_back)
      if (length(advice) == 0) next
      followed <- tryCatch({
        do.call(read, c(list(damaged), advice))
        "read"
      }, error = conditionMessage)
      if (followed != "read") outcomes$misadvised <- c(outcomes$misadvised, paste(read_back, "->", followed))
    }
  }
  expect_identical(outcomes, list(changed = integer(), misadvised = character()))
}

test_that("no damaged byte of a file makes a read that verifies give other data or bad advice", {
  path <- local_cache(damage_fixture())
  expect_no_damage_passes(path, function(path, ...) read_cache(path, ...))
  expect_no_damage_passes(path, function(path, profile = FALSE, ...) read_cache(path, profile = profile, ...), bits = 0)
})

test_that("a footer whose names, types or documents changed is refused, and reads unverified as it is", {
  path <- local_cache(damage_fixture())
  footer_damaged <- "the footer is damaged: its names, types or documents are not those that the file was saved with, so it cannot be verified; "
  unverified <- "pass `verify = FALSE` to read it unverified"
  raw_unverified <- "pass `profile = FALSE` and `verify = FALSE` to read the raw storage arrays without Stata semantics and unverified"
  # The damage, what the refusal advises, and what a read that follows it gives.
  cases <- list(
    list(local_patched_cache(path, "quarvel:field", "quarvel:fielD"), unverified,
         function(x) expect_identical(c(x$byte), c(-127L, 101L, 104L))),
    list(local_patched_cache(path, "%8.0g", "%8.1g"), unverified,
         function(x) expect_identical(attr(x$byte, "format.stata"), "%8.1g")),
    list(local_patched_cache(path, '"label":"Age"', '"label":"Agf"'), unverified,
         function(x) expect_identical(attr(x$byte, "label"), "Agf")),
    list(local_patched_cache(path, '{"version":0,"output_container"', '{"version":7,"output_container"'), raw_unverified,
         function(x) expect_identical(attr(x, "quarvel.profiled"), 0L))
  )
  for (case in cases) {
    expect_refusal(read_cache(case[[1]]), paste0(footer_damaged, case[[2]]))
    case[[3]](do.call(read_cache, c(list(case[[1]]), advised_arguments(case[[2]]))))
  }
})

test_that("a text that is not UTF-8 in a file that is not verified is refused where it lies", {
  rows <- 65539  # the damaged row lies in the second record batch
  broken <- c(charToRaw("abc"), as.raw(0xff))
  invalid <- "invalid Arrow IPC file: "
  # Each frame holds "abcdefgh" once, in the place that the refusal names.
  cases <- list(
    "invalid array data: column `name_of_col` row 65538 is not valid UTF-8" =
      list2DF(list(n = seq_len(rows), name_of_col = replace(rep("x", rows), 65538, "abcdefgh"))),
    "invalid array data: the dictionary of column `name_of_col` entry 2 is not valid UTF-8" =
      list2DF(list(name_of_col = factor(c("abc", "abcdefgh")))),
    "bad footer: the name of field 2 is not valid UTF-8" = list2DF(list(x = 1, abcdefgh = 2)),
    "bad footer: the value of `quarvel:field` in the metadata of field `x` is not valid UTF-8" =
      list2DF(list(x = structure(1, label = "abcdefgh")))
  )
  for (message in names(cases)) {
    path <- local_cache(cases[[message]], checksums = FALSE)
    expect_refusal(read_cache(local_patched_cache(path, "abcdefgh", broken), verify = FALSE),
                   paste0(invalid, message))
  }
})
