string_scans <- function(code) {
  .Call(C_quarvel_owned_scan_stats, TRUE)
  code
  .Call(C_quarvel_owned_scan_stats, TRUE)
}
no_na <- function(x) .Call(C_quarvel_owned_no_na, x)
fits <- function(x, width) .Call(C_quarvel_owned_string_fits, x, width)

test_that("only vectors of the known classes are captured", {
  classed <- function(x, ...) structure(x, class = c(...))
  captured <- list(1, NA, c(a = 1L), "a", Sys.time(), factor("a"), classed("a", "dta_string", "vctrs_vctr"),
                   classed(NA, "quarvel_dta_metadata_vector"))
  left <- list(NULL, list(1), raw(1), 1:3, matrix(1), compact_column(1), classed(1, "dta_byte"),
               classed(1L, "Date"), classed("a", "factor_like"), classed(NA, "vctrs_vctr"))
  for (x in captured) {
    column <- .Call(C_quarvel_capture_column, x)
    expect_true(is_owned(column))
    expect_identical(column, x)
  }
  for (x in left) expect_false(is_owned(.Call(C_quarvel_capture_column, x)))
})

test_that("sharers use one backing until either is written", {
  for (values in list(c(TRUE, FALSE), c(1L, 2L), c(1, 2), c("a", "b"))) {
    bytes <- c(owned_capture = if (is.logical(values) || is.integer(values)) 8 else 16)
    x <- owned_column(values)
    expect_length(copied_bytes(y <- owned_column(x)), 0)
    expect_identical(owned_info(y)$backing, owned_info(x)$backing)

    expect_identical(copied_bytes(pointer <- .Call(C_quarvel_owned_pointer, y, TRUE)), bytes)
    expect_true(no_na(y))
    later <- owned_column(y)
    .Call(C_quarvel_owned_pointer_write, pointer, 1, values[NA_integer_])
    expect_values(y, values[c(NA, 2)])
    expect_identical(c(no_na(x), no_na(y), no_na(later)), c(TRUE, FALSE, TRUE))
    expect_identical(owned_info(y)[c("shared", "exposed")], list(shared = FALSE, exposed = TRUE))
    expect_true(owned_info(x)$shared)
  }
  expect_refusal(.Call(C_quarvel_owned_pointer_write, pointer, 3, "a"), "invalid pointer index")
  expect_refusal(.Call(C_quarvel_owned_pointer_write, .Call(C_quarvel_owned_pointer, x, FALSE), 1, "a"),
                 "writable pointer required")
})

test_that("string facts are found once, pass to copies and subsets, and end with a write", {
  latin1 <- iconv("\u00e9\u00e9", "UTF-8", "latin1")
  x <- owned_column(c("a", latin1, "bcd"))
  width <- function(x) .Call(C_quarvel_owned_string_width, x)
  expect_identical(string_scans(expect_identical(c(width(x), fits(x, 4), fits(x, 3)), c(4L, 1L, 0L))), c(1, 3))
  expect_identical(string_scans(width(.Call(C_quarvel_deep_copy_value, x))), c(0, 0))

  subset <- x[c(1L, 3L)]
  expect_identical(string_scans(expect_true(fits(subset, 4))), c(0, 0))
  expect_identical(string_scans(expect_true(fits(subset, 3))), c(1, 2))
  expect_identical(string_scans(expect_false(no_na(x[c(1L, 4L)]))), c(0, 0))

  .Call(C_quarvel_owned_set_string, x, 2, NA_character_)
  expect_identical(string_scans(expect_false(no_na(x))), c(1, 2))
  expect_identical(c(width(x), fits(x, 99), width(owned_column(character()))), c(NA, 0L, 1L))
  expect_null(fits("not owned", 9))
})

test_that("subsets stay owned, but for logical ones, and give NA for rows that are not there", {
  for (values in list(c(TRUE, FALSE), c(1L, 2L), c(1, 2), c("a", "b"))) {
    x <- owned_column(values)
    expect_identical(is_owned(x[2:1]), !is.logical(values))
    for (rows in list(c(2L, 0L, -1L, NA, 3L, 1L), c(2, 0.5, -Inf, NaN, 1e300, 1.9))) {
      expect_values(.Call(C_quarvel_owned_subset, x, rows), values[c(2, NA, NA, NA, NA, 1)])
    }
    expect_null(.Call(C_quarvel_owned_subset, x, TRUE))
  }
})

test_that("an owned double answers without being exposed", {
  x <- owned_column(c(0, NaN, 2.5))
  labelled <- owned_column(structure(1, label = "a"))
  expect_identical(.Call(C_quarvel_owned_missing_mask, x), c(FALSE, TRUE, FALSE))
  expect_null(.Call(C_quarvel_owned_missing_mask, labelled))
  expect_identical(.Call(C_quarvel_owned_coerce, x, TRUE), c(FALSE, NA, TRUE))
  expect_identical(.Call(C_quarvel_owned_coerce, x, FALSE), c(0L, NA, 2L))
  snapshot <- .Call(C_quarvel_owned_plain_snapshot, labelled)
  expect_identical(list(is_owned(snapshot), snapshot), list(FALSE, structure(1, label = "a")))
  expect_identical(c(.Call(C_quarvel_owned_bare, labelled), .Call(C_quarvel_is_owned_double, labelled)), c(FALSE, TRUE))
  expect_false(owned_info(x)$exposed)
})

test_that("a deep duplicate of an owned factor is an ordinary one", {
  copies <- .Call(C_quarvel_deep_copy_value, list(owned_column(factor("a")), owned_column(1L)))
  expect_identical(vapply(copies, is_owned, NA), c(FALSE, TRUE))
  expect_identical(copies, list(factor("a"), 1L))
})

test_that("a Stata string column is made by sharing, with no other attributes", {
  x <- owned_column(structure(c("a", "bc"), label = "x"))
  column <- .Call(C_quarvel_construct_string, x, "str2")
  expect_identical(attributes(column), list(stata.string.storage = "str2", class = c("dta_string", "vctrs_vctr", "character")))
  expect_identical(owned_info(column)$backing, owned_info(x)$backing)
  expect_identical(string_scans(fits(column, 2)), c(0, 0))
  expect_null(.Call(C_quarvel_construct_string, c(a = "a"), "str1"))
  expect_null(.Call(C_quarvel_construct_string, "a", NA_character_))

  expect_null(attributes(.Call(C_quarvel_owned_string_attribute, x, "label", NULL)))
  expect_null(.Call(C_quarvel_owned_string_attribute, column, "names", c("p", "q")))
  expect_identical(attributes(x), list(label = "x"))
})

test_that("a write plan measures in UTF-8, and copies only what it must", {
  plan <- function(x) .Call(C_quarvel_write_string_plan, x)
  expect_true(is_owned(plan(owned_column(c("a", NA)))[[3]]))
  x <- c("a", NA, iconv("\u00e9", "UTF-8", "latin1"))
  for (form in list(x, owned_column(x), .Call(C_quarvel_callback_character, x, gc))) {
    expect_identical(plan(form), list(2, 1, x))
    expect_identical(c(Encoding(plan(form)[[3]][3]), Encoding(form[3])), c("UTF-8", "latin1"))
  }
  expect_refusal(plan(1), "internal string planning requires a character vector")
})
