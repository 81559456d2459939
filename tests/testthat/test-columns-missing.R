is_missing <- function(...) .Call(C_quarvel_is_missing, list(...))

test_that("tags are letters of either case, and results keep their argument's shape", {
  tags <- matrix(c("a", "Z"), 1, dimnames = list("row", NULL))
  x <- .Call(C_quarvel_tagged_missing, tags)
  expect_identical(.Call(C_quarvel_missing_tag, x), tolower(tags))
  expect_identical(.Call(C_quarvel_is_tagged_missing, x, "z"), tags == "Z")
  expect_identical(.Call(C_quarvel_is_tagged_missing, c(a = NA_integer_), NULL), c(a = FALSE))
  expect_identical(.Call(C_quarvel_missing_tag, c(a = 1L)), c(a = NA_character_))
  for (tag in c("ab", "", NA, "1", "@", "[", "\u00e9")) {
    expect_refusal(tagged(tag), "`tag` must contain only letters `a` through `z`")
  }
  expect_refusal(tagged(1), "`tag` must be a character vector")
  expect_refusal(.Call(C_quarvel_is_tagged_missing, 1L, 1), "`tag` must be a character vector or NULL")
  expect_refusal(.Call(C_quarvel_missing_tag, factor(1)), "`x` must be a numeric vector")
})

test_that("a tag outside a to z is reported as it is, but is no Stata missing value", {
  tagged_A <- readBin(as.raw(c(0xa2, 7, 0, 0, 65, 0, 0xf0, 0x7f)), 0)
  x <- c(1, NA, -tagged("a"), NaN, tagged_A)
  expect_identical(.Call(C_quarvel_missing_codes, x), c(NA, 0L, 97L, 256L, 65L))
  expect_identical(.Call(C_quarvel_missing_codes, c(1L, NA)), c(NA, 0L))
  expect_identical(.Call(C_quarvel_is_tagged_missing, x, NULL), c(FALSE, FALSE, TRUE, FALSE, FALSE))
  expect_true(.Call(C_quarvel_has_tagged_na, tagged_A))
})

test_that("is_missing() joins its arguments, recycling only single values", {
  expect_identical(is_missing(c(1, NaN, 3, 4), c("", "x", "y", "z"), c(TRUE, TRUE, NA, TRUE), 1L), c(TRUE, TRUE, TRUE, FALSE))
  expect_identical(is_missing(1:2, c(z = NA), c(a = 1, b = 2), c(p = 1, q = 2)), c(a = TRUE, b = TRUE))
  expect_identical(is_missing(NA, numeric()), logical())
  expect_identical(is_missing(Sys.Date(), structure("a", class = "dta_string")), FALSE)
  unread <- .Call(C_quarvel_callback_double, c(1, 2), function() stop("read"), TRUE)
  expect_identical(is_missing(c(NA, NA), unread), c(TRUE, TRUE))

  expect_refusal(is_missing(), "`is_missing()` requires at least one argument")
  expect_refusal(is_missing(1, matrix(list())), "Argument 2 to `is_missing()` must be a vector, not a matrix or array")
  expect_refusal(is_missing(NULL), "Argument 1 to `is_missing()` must be a logical, numeric, or character vector")
  for (x in list(structure(1L, class = c("factor", "haven_labelled")), structure("a", class = "Date"))) {
    expect_refusal(is_missing(x), "Argument 1 to `is_missing()` has an unsupported class")
  }
  expect_refusal(is_missing(1, 1:2, numeric()), paste(
    "Argument 3 to `is_missing()` has size 0, which is incompatible with argument 2 of size 2;",
    "only size-one recycling is allowed"
  ))
})
