STRINGS <- c("b", "", "\u00e9t\u00e9", "b", "longest")

cached_count <- function(x) .Call(C_quarvel_dictstring_cached_count, x)
write_plan <- function(x) .Call(C_quarvel_write_string_plan, x)

test_that("strings are made only when R reads them, and once", {
  for (x in list(dictionary_column(STRINGS), proxied_column(dictionary_column(STRINGS)))) {
    expect_identical(c(length(x), anyNA(x[1:2]), .Call(C_quarvel_dictstring_max_width, x)), c(5, 0, 7))
    expect_identical(.Call(C_quarvel_is_missing, list(x)), STRINGS == "")
    expect_identical(write_plan(x)[1:2], list(7, 0))
    expect_identical(cached_count(x), 0)
    expect_identical(c(.subset2(x, 1), .subset2(x, 4)), c("b", "b"))
    expect_identical(c(cached_count(x), cached_count(x[2:3]), cached_count(.Call(C_quarvel_deep_copy_value, x))), c(1, 1, 0))
    expect_values(x, STRINGS)
    expect_true(is_dictionary(.Call(C_quarvel_capture_string, x)))
    expect_false(is_dictionary(materialize(x)))
    expect_values(x, STRINGS)
  }
})

test_that("a subset's cache is its own, and small when the subset is", {
  strings <- paste0("key", 1:50001)
  x <- dictionary_column(strings)
  .subset2(x, 1)
  subset <- x[c(1:3, 50001)]
  expect_identical(with_gctorture(values_of(subset)), strings[c(1:3, 50001)])
  expect_identical(c(cached_count(x), cached_count(subset)), c(1, 4))
  subset <- x[1:2]
  expect_values(x, strings)
  expect_identical(c(cached_count(x), cached_count(subset)), c(50001, 1))

  cells_in_use <- function() gc()["Vcells", "used"]
  before <- cells_in_use()
  subsets <- lapply(1:100, function(row) x[c(row, row)])
  expect_lt(cells_in_use() - before, 10 * length(strings))
})

test_that("a subset stays a dictionary unless it needs an NA", {
  x <- dictionary_column(STRINGS)
  for (rows in list(c(5L, 1L, 5L), c(3.5, 2), integer(), c(1, NA), c(6L, 1L))) {
    expect_identical(is_dictionary(x[rows]), !anyNA(STRINGS[rows]))
    expect_values(x[rows], STRINGS[rows])
  }
  expect_null(.Call(C_quarvel_dictstring_subset, x, c(1L, 0L)))
  expect_refusal(.Call(C_quarvel_dictstring_subset, STRINGS, 1L), "compact dictionary required")
  expect_true(anyNA(.Call(C_quarvel_mutate_first_dictstring_altrep, x, NA_character_)))
})

