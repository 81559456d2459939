RELATIONS <- list(`==`, `!=`, `<`, `<=`, `>`, `>=`)

# 0 for a number, 1 for `.`, and 2 to 27 for `.a` to `.z`.
order_codes <- function(x) {
  codes <- .Call(C_quarvel_missing_codes, x)
  ifelse(is.na(codes), 0, pmax(codes - 95, 1))
}

plain_compare <- function(op, x, y) {
  numbers <- order_codes(x) == 0 & order_codes(y) == 0
  ifelse(numbers, RELATIONS[[op + 1]](x, y), RELATIONS[[op + 1]](order_codes(x), order_codes(y)))
}

decoded <- function(x) c(.Call(C_quarvel_deep_copy_value, x))

# Every storage, coding and way of holding cells, each with the extremes that it can hold.
compared_columns <- function(n) {
  draw <- function(...) sample(c(...), n, replace = TRUE)
  small <- c(-127, -1, 0, 5, 100, NA)
  modern <- c(small, tagged("a", "z"))
  list(
    byte = compact_column(draw(modern)),
    frozen_byte = frozen_column(compact_column(draw(modern)), 1 + n %/% 7),
    legacy_byte = compact_column(draw(small, 101, 126), release = 111L),
    int = proxied_column(compact_column(draw(modern, 32740), "int")),
    date = compact_column(draw(modern), "int", "date"),
    datetime = compact_column(draw(0, 500, 5000, NA), "long", "datetime"),
    long = compact_column(draw(modern, -2147483647, 2147483620), "long"),
    float = compact_column(draw(modern, 0.5, -0), "float"),
    legacy_float = compact_column(draw(small, 0.5), "float", release = 108L),
    double = draw(modern, 0.5, -Inf, Inf),
    complete = owned_column(draw(0, 5, 0.5))
  )
}

expect_comparisons <- function(columns, pairs, scalars) {
  values <- lapply(columns, decoded)
  wrong <- character()
  for (op in 0:5) for (left in names(columns)) {
    for (right in pairs) {
      result <- .Call(C_quarvel_dta_compare, op, columns[[left]], columns[[right]], NULL, 0L)
      if (!identical(result, plain_compare(op, values[[left]], values[[right]]))) {
        wrong <- c(wrong, paste(left, op, right))
      }
    }
    for (scalar in scalars) {
      result <- .Call(C_quarvel_dta_compare, op, columns[[left]], NULL, scalar_plan(scalar), 0L)
      if (!identical(result, plain_compare(op, values[[left]], scalar))) {
        wrong <- c(wrong, paste(left, op, scalar))
      }
    }
  }
  expect_identical(wrong, character())
}

test_that("comparisons follow Stata's order for every operator and pair of storages", {
  withr::local_seed(1)
  columns <- compared_columns(1100)
  scalars <- c(0, 1e-13, 5, 4.5, -128, 101, 127, 3e9, -315619199.5, -Inf, Inf, NA, tagged("a", "z"))
  expect_comparisons(columns, names(columns), scalars)
  expect_true(is_compact(columns$byte) && is_compact(columns$int))

  threaded <- compared_columns(270000)[c("byte", "frozen_byte", "float")]
  expect_comparisons(threaded, "frozen_byte", 5)
})

test_that("a comparison declines what has no place in the order", {
  x <- compact_column(1:2)
  compare <- function(left, right = NULL, plan = c(1, 0), op = 0L) {
    .Call(C_quarvel_dta_compare, op, left, right, plan, 0L)
  }
  expect_null(compare(1:2))
  expect_null(compare(x, 1))
  expect_null(compare(x, c(1, NaN)))
  expect_null(compare(column_of_cells(NaN, "float")))
  expect_null(compare(x, plan = c(NA, 0)))
  expect_identical(compare(numeric()), logical())
  expect_refusal(compare(x, op = 6L), "invalid Stata comparison operator")
  expect_refusal(compare(x, plan = c(0, 28)), "invalid Stata comparison scalar plan")
})

patch <- function(target, left, right, replacement, op = 4L) {
  column <- function(x) if (length(x) > 1) x
  plan <- function(x) if (length(x) == 1) scalar_plan(x)
  .Call(C_quarvel_fused_compare_patch, target, op, left, column(right), plan(right),
        column(replacement), plan(replacement), 0L)
}

test_that("a fused patch writes the matching rows, reading a target that is also an operand", {
  withr::local_seed(1)
  for (n in c(1100, 270000)) {
    columns <- compared_columns(n)
    for (name in c("byte", "frozen_byte", "int", "date", "float")) {
      for (replacement in list(0, tagged("b"), columns$byte)) {
        target <- .Call(C_quarvel_deep_copy_value, columns[[name]])
        expected <- decoded(target)
        rows <- plain_compare(4L, expected, 0)
        expected[rows] <- rep_len(decoded(replacement), n)[rows]

        expect_true(patch(target, target, 0, replacement))
        expect_identical(anyNA(target), anyNA(expected), label = name)
        expect_true(identical(decoded(target), expected, single.NA = FALSE), label = name)
      }
    }
  }
})

test_that("a fused patch that is refused or interrupted leaves the column as it was", {
  values <- c(1, NA, 7, 9)
  x <- compact_column(values, release = 111L)
  expect_false(patch(x, x, 100, 0, op = 0L))
  expect_null(patch(x, x, 0, c(2, 2, 2, 150)))
  expect_null(patch(x, x, 0, c(2, 2, 2, tagged("a"))))
  expect_null(patch(x, c(1, 1, 1, NaN), 0, 2))
  expect_null(patch(values, x, 0, 2))
  expect_refusal(patch(x, x, 0, tagged("a")), "this legacy compact column cannot store extended missing values")
  expect_refusal(patch(x, x, 0, 150), "Stata byte storage cannot represent `x`; use `dta_int(x)`")
  expect_write_interrupt(patch(x, x, 0, 2))
  expect_values(x, values)
  expect_true(anyNA(x))
})

test_that("a fused patch minds only the replacements of the rows that it writes", {
  y <- compact_column(c(1, 7, 9, 2))
  expect_true(patch(y, y, 5, c(150, tagged("a"), 3, NaN)))
  expect_values(y, c(1, tagged("a"), 3, 2))
  expect_null(patch(y, y, 0, c(150, 2, 2, 2)))
  expect_values(y, c(1, tagged("a"), 3, 2))
})

test_that("a table's column is patched in place when private, and in a copy when shared", {
  data <- reference_frame(x = dta_column(c(1, 7, 9)))
  backing <- column_info(data)$backing
  expect_true(replace_where(data, "x", ">", 8, 0))
  expect_identical(column_info(data)$backing, backing)

  alias <- .subset2(data, 1)
  expect_false(replace_where(data, "x", "<", 0, 5))
  expect_identical(column_info(data)$backing, backing)
  expect_true(replace_where(data, "x", "==", 7, NA))
  expect_values(column_values(data), c(1, NA, 0))
  expect_values(alias, c(1, 7, 0))
})

test_that("a NaN is refused as a replacement or a bound, where NA stands for `.`", {
  data <- reference_frame(x = dta_column(c(1, 2, 3, 2, 5)))
  expect_refusal(replace_where(data, "x", "==", 2, NaN), NOT_FINITE)
  expect_refusal(replace_where(data, "x", "!=", NaN, 0), "a NaN bound has no place in Stata's order")
  expect_values(column_values(data), c(1, 2, 3, 2, 5))
  expect_true(replace_where(data, "x", "==", 2, NA))
  expect_values(column_values(data), c(1, NA, 3, NA, 5))
})

test_that("doubles inside R's own wrapper are compared by their values", {
  wrapped <- .Internal(wrap_meta(c(3, 2, 1), NA_integer_, 0L))
  expect_identical(.Call(C_quarvel_dta_compare, 0L, dta_column(1:3), wrapped, NULL, 0L), c(FALSE, TRUE, FALSE))
})
