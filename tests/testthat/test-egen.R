NOT_A_NUMBER <- "Calculation inputs cannot contain NaN, unsupported missing tags, or infinities"

# The mean, minimum, maximum and total.
summaries <- function(x, missing = FALSE, nan_as_missing = FALSE) {
  vapply(0:3, function(kind) .Call(C_quarvel_egen_summary, x, kind, missing, nan_as_missing), 0)
}

test_that("summaries order missing values after numbers, when they count", {
  for (x in numeric_forms(c(3, tagged("b"), 1, NA, tagged("a")))) {
    expect_values(summaries(x), c(2, 1, 3, 4))
    expect_values(summaries(x, TRUE), c(2, 1, tagged("b"), 4))
  }
  expect_values(summaries(tagged("b", "a")), c(NA, NA, NA, 0))
  expect_values(summaries(tagged("b", "a"), TRUE), c(NA, tagged("a", "b"), NA))
  expect_values(summaries(logical(), TRUE), rep(NA_real_, 4))
  expect_values(summaries(1:5000), c(2500.5, 1, 5000, 12502500))
  expect_values(summaries(rep(8e307, 3)), c(NA, 8e307, 8e307, NA))
  expect_values(summaries(c(.Date(0), NA))[1], 3653)
  expect_values(summaries(.POSIXct(0.5))[1], 315619200500)
  expect_values(summaries(c(NaN, 2), nan_as_missing = NA), rep(2, 4))

  expect_refusal(summaries(NaN), NOT_A_NUMBER)
  expect_refusal(summaries(Inf, nan_as_missing = TRUE), NOT_A_NUMBER)
  expect_refusal(summaries(1e308), "Calculation input cannot be represented by Stata double storage")
})

test_that("row summaries skip missing values", {
  columns <- list(compact_column(c(1, NA, tagged("a"), -2)), c(5L, NA, 3L, NA), c(0.5, NA, NA, NA))
  rows <- function(kind, missing, of = columns) .Call(C_quarvel_egen_rows, of, kind, missing, FALSE)
  expect_values(rows(2L, FALSE), c(5, NA, 3, -2))
  expect_values(rows(3L, FALSE), c(6.5, 0, 3, -2))
  expect_values(rows(3L, TRUE), c(6.5, NA, 3, -2))
  expect_refusal(rows(3L, TRUE, list(c(1, 1e308), c(NaN, 1))), NOT_A_NUMBER)
  expect_refusal(rows(3L, TRUE, list(1, 1:2)), "Columns must have equal lengths")
  expect_refusal(rows(3L, TRUE, list()), "At least one numeric column is required")
})

test_that("group codes number the distinct keys in sorted order", {
  withr::local_seed(1)
  n <- 5000
  # In sorted order, so that a position is a rank.
  levels <- list(
    few = c(-1, 0, 2, NA, tagged("a", "b")), many = c(seq(-750, 750, by = 0.5), NA),
    text = c("", "B", "a", "z", "\u00e9")
  )
  ranks <- lapply(levels, function(values) sample(length(values), n, replace = TRUE))
  keys <- Map(`[`, levels, ranks)
  is_missing <- lapply(keys, function(key) is.na(key) | key == "")
  keys$few <- compact_column(keys$few)
  keys$text[1:100] <- iconv(keys$text[1:100], "UTF-8", "latin1")

  for (chosen in list("few", c("text", "few"), c("many", "few", "text"))) for (missing in c(TRUE, FALSE)) {
    combined <- Reduce(function(a, b) a * 1e4 + b, ranks[chosen])
    if (!missing) combined[Reduce(`|`, is_missing[chosen])] <- NA
    groups <- sort(unique(combined))
    result <- .Call(C_quarvel_egen_group, keys[chosen], missing, FALSE)
    expect_values(result$codes, as.double(match(combined, groups)))
    expect_identical(result$first, match(groups, combined))
  }

  group <- function(...) .Call(C_quarvel_egen_group, list(...), TRUE, NA)
  expect_identical(group(c(0, -0))$first, 1L)
  expect_identical(group(character(), numeric())$first, integer())
  # R's translation would make the byte the text `<ff>`.
  expect_length(group(c(rawToChar(as.raw(c(0x61, 0xff))), "a<ff>"))$first, 2)
  expect_refusal(group(c("a", NA), c(NaN, 1)), NOT_A_NUMBER)
  expect_refusal(group(c(NA, "a"), c(NaN, 1)), "Grouping keys cannot contain NA_character_")
  expect_refusal(group(1, 1:2), "Grouping columns must have equal lengths")
})

test_that("the compensated sum keeps small terms, and stops at the first that is not finite", {
  total <- function(...) .Call(C_quarvel_summarize_sum, c(...))
  expect_identical(c(total(1e100, 1, -1e100), total(numeric()), total(1, Inf, NA)), c(1, 0, Inf))
  expect_true(is.na(total(1, NA, Inf)))
  expect_refusal(total(1L), "Expected a double summary vector")
})

test_that("a filter keeps the rows for which every condition is TRUE", {
  reduce <- function(rows, condition) .Call(C_quarvel_filter_reduce, state, rows, condition)
  for (invert in c(FALSE, TRUE)) {
    state <- .Call(C_quarvel_filter_start, 5000)
    even <- seq_len(5000) %% 2 == 0
    reduce(NULL, owned_column(replace(even, 2, NA)))
    reduce(1:4, TRUE)
    reduce(c(6L, 4L), c(FALSE, TRUE))
    expect_refusal(reduce(c(8L, 5001L), FALSE), "invalid filter group row")
    expect_refusal(reduce(NULL, c(TRUE, TRUE)), "invalid filter reduction input")
    kept <- replace(even, c(2, 6, 8), FALSE)
    expect_identical(.Call(C_quarvel_filter_finish, state, invert), which(kept != invert))
    expect_refusal(reduce(NULL, TRUE), "expired filter reduction state")
  }
  expect_refusal(.Call(C_quarvel_filter_start, 1.5), "invalid filter row count")
  expect_refusal(.Call(C_quarvel_filter_finish, new("externalptr"), TRUE), "invalid filter reduction state")
})
