gather <- function(x, y = NULL, x_rows, y_rows = NULL) {
  .Call(C_quarvel_gather_numeric, x, y, x_rows, y_rows)
}
gather_columns <- function(xs, ys = NULL, x_rows, y_rows = NULL) {
  .Call(C_quarvel_gather_numeric_columns, xs, ys, x_rows, y_rows)
}

test_that("rows come from x, else from y, else are missing, however either is held", {
  x_rows <- c(5L, NA, 1L, NA, 2L, NA)
  y_rows <- c(1, 4, NA, NA, 1, 1)
  for (storage in c("byte", "int", "long", "float")) {
    for (release in c(110L, 119L)) {
      gap <- if (release == 119L) tagged("k") else NA
      xs <- numeric_forms(c(1, gap, 3, 4, 5), storage, release = release)[-1]
      ys <- numeric_forms(c(11, 12, 13, 14), storage, release = release)[-1]
      for (y in ys) {
        results <- c(lapply(xs, gather, y, x_rows, y_rows), gather_columns(xs, list(y, y, y), x_rows, y_rows))
        expect_identical(unique(vapply(results, compact_storage, "")), storage)
        expect_true(all(vapply(results, anyNA, NA)))
        expect_identical(unique(lapply(results, function(r) serialize(values_of(r), NULL))),
                         list(serialize(values_of(compact_column(c(5, 14, 1, NA, gap, 11))), NULL)))
      }
    }
  }
})

test_that("one column keeps x's names, and a list its columns' attributes", {
  named <- structure(compact_column(1:2), names = c("a", "b"))
  expect_identical(gather(named, compact_column(9), c(2, NA, NA), c(NA, 1, NA)),
                   structure(c(2, 9, NA), names = c("b", "", "")))

  columns <- list(structure(compact_column(1:2, "int", "date"), label = "day"), named,
                  structure(c(tagged("a"), 2.5), units = "m"), owned_column(c(1, 2)), matrix(c(1, 2)))
  results <- gather_columns(columns, x_rows = c(2L, 1L, NA))
  expect_identical(vapply(results, is_owned, NA), c(FALSE, FALSE, TRUE, TRUE, FALSE))
  expect_values(results[[3]], c(2.5, tagged("a"), NA))
  expect_identical(results, list(structure(c(-3651, -3652, NA), label = "day"), NULL,
                                 structure(c(2.5, NA, NA), units = "m"), c(2, 1, NA), NULL))
  expect_identical(gather_columns(list(), x_rows = "unread"), list())
})

test_that("mixed codings are declined, and other mismatches refused", {
  x <- compact_column(1:2)
  legacy <- compact_column(1:2, release = 111L)
  int <- compact_column(1:2, "int")
  expect_null(gather(x, legacy, 1L, 1L))
  expect_identical(gather_columns(list(x, x), list(legacy, x), 1L, 1L), list(NULL, 1))

  expect_refusal(gather(1, x_rows = 1L), "internal numeric gather requires compact `x` storage")
  expect_refusal(gather(x, 1, 1L, 1L), "internal numeric gather requires compact `y` storage")
  expect_refusal(gather(x, int, 1L, 1L), "internal numeric gather requires matching storage")
  expect_refusal(gather(x, NULL, 1L, 1L), "internal numeric gather received `y_rows` without `y`")
  expect_refusal(gather(x, x, 1L, 1:2), "internal numeric gather row vectors differ in length")
  expect_refusal(gather(x, x, 1L, TRUE), "`y_rows` must be an integer or double vector")
  for (row in list(0L, 3L, 1.5, Inf)) {
    expect_refusal(gather(x, x_rows = row), "`x_rows` contains an invalid row index")
    expect_refusal(gather_columns(list(x), list(x), 1L, row), "`y_rows` contains an invalid row index")
  }
  expect_refusal(gather_columns(list(x), list(), 1L, 1L), "internal column gather requires matching lists")
  expect_refusal(gather_columns(list(x, 1:2), x_rows = 1L),
                 "internal column gather requires compact or double `x` storage")
  expect_refusal(gather_columns(list(x, 1), x_rows = 1L), "internal column gather received inconsistent storage")
  expect_refusal(gather_columns(list(x), list(c(1, 2)), 1L, 1L), "internal column gather requires matching storage")
})

test_that("owned factors and logicals are gathered together, or not at all", {
  discrete <- function(..., rows = c(2L, NA)) .Call(C_quarvel_gather_owned_discrete, list(...), rows)
  f <- owned_column(structure(ordered(c("a", "b")), label = "f"))
  results <- discrete(f = f, flag = owned_column(c(TRUE, FALSE)))
  expect_true(all(vapply(results, is_owned, NA)))
  expect_identical(results, list(f = structure(ordered(c("b", NA), c("a", "b")), label = "f"), flag = c(FALSE, NA)))
  expect_null(discrete(f, rows = 1:2))
  for (other in list(c(1L, 2L), owned_column(c(1, 2)), owned_column(structure(c(1L, 2L), comment = "x")),
                     owned_column(structure(1L, levels = "a", class = c("factor", "ordered"))))) {
    expect_null(discrete(f, other))
  }
})
