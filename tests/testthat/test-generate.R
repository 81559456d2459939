generate_numbers <- function(values, storage, rows = NULL, n = length(values), temporal = 0L,
                             attributes = list(label = "new")) {
  .Call(C_quarvel_generate_numeric, values, rows, n, STORAGE_CODES[storage], temporal, attributes)
}
generate_strings <- function(values, rows = NULL, n = length(values), storage = NULL) {
  .Call(C_quarvel_generate_character, values, rows, n, storage, list(label = "new"))
}

test_that("every storage takes scalars, values for the selection and values for all rows", {
  n <- 2500
  all_rows <- c(tagged("z"), NA, rep_len(-100:100, n - 2))
  rows <- c(n:1000, 1L, n)
  for (storage in names(STORAGE_CODES)) {
    check <- function(column, expected) {
      expect_values(column, expected)
      expect_identical(anyNA(column), anyNA(expected))
      expect_identical(.Call(C_quarvel_is_numeric_altrep, column), storage != "double")
      expect_identical(attributes(column), list(label = "new"))
    }
    at_rows <- function(values) replace(rep(NA_real_, n), rows, values)
    check(generate_numbers(all_rows, storage), all_rows)
    check(generate_numbers(TRUE, storage, n = n), rep(1, n))
    check(generate_numbers(7L, storage, rows, n), at_rows(7))
    check(generate_numbers(all_rows, storage, as.double(rows), n), at_rows(all_rows[rows]))
    check(generate_numbers(seq_along(rows) %% 9L, storage, rows, n), at_rows(seq_along(rows) %% 9))
    check(generate_numbers(c(1, 2, 3), storage, c(2, 1, 2), 2), c(2, 3))
    check(generate_numbers(1, storage, n = 0), double())
  }
})

test_that("dates and times are checked in Stata's units and read in R's", {
  expect_identical(values_of(generate_numbers(-3653, "byte", temporal = 1L)), -3653)
  expect_error(generate_numbers(0, "byte", temporal = 1L), "use `dta_int(x)`", fixed = TRUE)
  millisecond <- 123 / 1000 - 315619200
  expect_identical(values_of(generate_numbers(millisecond, "long", temporal = 2L)), millisecond)
  expect_error(generate_numbers(millisecond + 1e-4, "long", temporal = 2L), "Stata long storage")
  expect_identical(values_of(generate_numbers(0.5, "double", temporal = 2L)), 0.5)
})

test_that("a numeric generation refuses what it cannot store or line up", {
  expect_refusal(generate_numbers(c(1, 200), "byte"), "Stata byte storage cannot represent `x`; use `dta_int(x)`")
  expect_refusal(generate_numbers(NaN, "float"), NOT_FINITE)
  for (values in list(c(1, NaN, Inf), c(1, 1e308, NaN), c(1, Inf))) {
    expect_refusal(generate_numbers(values, "double"), NOT_FINITE)
  }
  expect_refusal(generate_numbers(c(1, 1e308), "double"), "No Stata numeric storage can represent `x`")
  expect_refusal(generate_numbers(c(1, 2), "byte", n = 3), "invalid reference generation plan")
  expect_refusal(generate_numbers(1, "byte", n = 1.5), "invalid reference generation row count")
  expect_refusal(generate_numbers(1, "quad"), "invalid reference generation storage")
  expect_refusal(generate_numbers(1, "long", n = 2^52), "generated compact Stata numeric vector is too long")
  expect_refusal(generate_numbers(1, "byte", attributes = list(1)), "invalid generated-column attributes")
})

test_that("doubles generated to declare a narrower storage hold only what its cells would", {
  advice <- function(from, to) sprintf("Stata %s storage cannot represent `x`; use `dta_%s(x)`", from, to)
  classes <- function(storage) c("dta_numeric", paste0("dta_", storage), "vctrs_vctr", "double")
  declaring <- function(storage) list(stata.storage = storage, class = classes(storage))
  cases <- list(
    list(c(1, 1000), declaring("byte"), 0L, advice("byte", "int")),
    list(c(1, NaN), declaring("byte"), 0L, NOT_FINITE),
    list(c(1, 1e300), declaring("long"), 0L, "Stata long storage cannot represent `x`; use `dta_double(x)`"),
    list(40000, list(class = classes("int")), 0L, advice("int", "long")),
    list(19000.5, list(stata.storage = "int"), 1L, advice("int", "float")),
    # The last of two is the one that the column keeps.
    list(1000, c(list(stata.storage = "double"), declaring("byte")), 0L, advice("byte", "int"))
  )
  for (case in cases) {
    expect_refusal(generate_numbers(case[[1]], "double", 2L, 2, case[[3]], case[[2]]), case[[4]])
  }
  single <- readBin(writeBin(0.1, raw(), size = 4), 0, size = 4)
  expect_values(generate_numbers(c(0.1, tagged("b")), "double", attributes = declaring("float")),
                c(single, tagged("b")))
  undeclared <- list(stata.storage = "double", class = classes("byte"))
  expect_values(generate_numbers(1000, "double", attributes = undeclared), 1000)
})

test_that("a bare scalar gets the usual attributes, and anything else is declined", {
  generate_scalar <- function(value, storage) .Call(C_quarvel_generate_scalar, value, 2L, 2, storage)
  for (storage in c("long", "float", "double")) {
    expect_identical(generate_scalar(3L, storage), generated_column(c(NA, 3), storage))
  }
  expect_null(generate_scalar(3, "long"))
  expect_null(generate_scalar(3L, "byte"))
  expect_null(generate_scalar(TRUE, "float"))
  expect_null(generate_scalar(c(a = 3), "float"))
})

test_that("strings get the narrowest storage that holds those that stay", {
  check <- function(column, strings, storage) {
    expect_identical(values_of(column), strings)
    expect_identical(attributes(column), list(label = "new", stata.string.storage = storage))
    expect_identical(.Call(C_quarvel_owned_string_width, column),
                     max(1L, nchar(enc2utf8(strings), "bytes")))
  }
  latin <- iconv("\u00e9\u00e9", "UTF-8", "latin1")
  check(generate_strings(c("longer", "b"), c(2L, 2L), 3), c("", "b", ""), "str1")
  check(generate_strings(c("longer", NA), c(2L, 2L), 3), c("", "", ""), "str1")
  check(generate_strings(c("a", latin, "unselected"), 2:1, 3), c("a", latin, ""), "str4")
  check(generate_strings(NA_character_, n = 2), c("", ""), "str1")
  check(generate_strings(strrep("x", 2046)), strrep("x", 2046), "strL")
  check(generate_strings("abc", storage = "str0005"), "abc", "str0005")
  check(generate_strings("abc", integer(), 1), "", "str3")

  for (storage in list("str2", "str0", "str2046", "STR5", "str5x", NA_character_, 5)) {
    expect_refusal(generate_strings("abc", storage = storage),
                   "Generated values do not fit their declared Stata string storage")
  }
})

test_that("an injected interrupt stops one generation, and the output hook sees every numeric one", {
  calls <- 0
  .Call(C_quarvel_probe_grouped_output_hook, function() calls <<- calls + 1)
  on.exit(.Call(C_quarvel_probe_grouped_output_hook, NULL))
  for (generation in expression(generate_numbers(1, "byte"), generate_strings("a"))) {
    .Call(C_quarvel_inject_generation_interrupt, 1L)
    expect_interrupt(eval(generation))
    expect_length(eval(generation), 1)
  }
  expect_identical(calls, 2)
  expect_refusal(.Call(C_quarvel_inject_generation_interrupt, 1), "invalid generation interrupt injection")
})

test_that("a generation can wait for a real interrupt", {
  child <- callr::r_bg(function() {
    .Call(quarvel:::C_quarvel_inject_generation_interrupt, 2L)
    tryCatch(.Call(quarvel:::C_quarvel_generate_scalar, 1, NULL, 1, "float"),
             interrupt = function(condition) "interrupted")
  }, stderr = NULL)
  child$poll_io(30000)
  expect_identical(child$read_output_lines(), "[quarvel-test-generation-ready]")
  child$interrupt()
  child$wait()
  expect_identical(child$get_result(), "interrupted")
})
