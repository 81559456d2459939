# Calls check(x, values, case) for each representation of each case.
for_each_numeric <- function(check) {
  cases <- list(
    list(c(3, -127, 100, 0, 3, 7, 1), "byte"),
    list(c(5, tagged("b"), NA, -2, tagged("z"), 100, 5), "byte"),
    list(c(5, 126, NA, 101, -2), "byte", release = 110L),
    list(c(32740, tagged("a"), -32767, NA, 1), "int"),
    list(c(32766, NA, -32767, 2), "int", release = 105L),
    list(c(2147483620, 2147483620, tagged("z"), -2147483647, 4), "long"),
    list(c(2147483646, 1, 2, NA), "long", release = 111L),
    list(c(1.5, tagged("c"), -2^100, NA, 0.25), "float"),
    list(c(1.5, -0.25, 8, NA), "float", release = 108L),
    list(c(0, 3653, NA, 20000), "int", "date"),
    list(c(0, 1500, 86400000, tagged("a")), "long", "datetime"),
    list(c(NA, NA, NA, NA), "byte")
  )
  for (case in cases) {
    values <- as.double(case[[1]])
    known <- !is.na(values)
    if ("date" %in% case) values[known] <- values[known] - 3653
    if ("datetime" %in% case) values[known] <- values[known] / 1000 - 315619200
    forms <- do.call(numeric_forms, case)
    for (form in names(forms)) {
      check(forms[[form]], values, form)
      expect_identical(is_compact(forms[[form]]), form != "plain")
    }
  }
}

test_that("every representation reads, summarises and subsets as its doubles do", {
  for_each_numeric(function(x, values, form) {
    expect_values(x, values)
    expect_identical(anyNA(x), anyNA(values))
    for (summary in c(sum, mean, min, max)) {
      expect_bits(summary(x), summary(values))
      if (!all(is.na(values))) expect_bits(summary(x, na.rm = TRUE), summary(values, na.rm = TRUE))
    }
    for (rows in list(c(4L, 1L, 4L, 2L), c(2.9, NA, 99, 1), -1, integer(), 3:4)) {
      subset <- x[rows]
      expect_values(subset, values[rows])
      expect_identical(anyNA(subset), anyNA(values[rows]))
      expect_identical(is_compact(subset), form != "plain")
    }
  })
})

test_that("every representation copies, serialises and materialises without loss", {
  for_each_numeric(function(x, values, form) {
    deep_copy <- .Call(C_quarvel_deep_copy_value, x)
    # R serialises a proxy as the doubles that it stands for.
    restored <- unserialize(serialize(if (form == "proxied") deep_copy else x, NULL))
    for (copy in list(restored, deep_copy, proxied_column(x))) {
      expect_identical(compact_storage(copy), compact_storage(x))
      expect_identical(anyNA(copy), anyNA(values))
      if (form != "plain") expect_false(is_compact(materialize(copy)))
      expect_values(copy, values)
    }
  })
})

test_that("every representation classifies and factorises alike", {
  for_each_numeric(function(x, values, form) {
    codes <- .Call(C_quarvel_missing_codes, values)
    tags <- letters[match(codes, 97:122)]
    expect_identical(.Call(C_quarvel_missing_codes, x), codes)
    expect_identical(.Call(C_quarvel_missing_tag, x), tags)
    expect_identical(.Call(C_quarvel_is_tagged_missing, x, c("Z", "a")), tags %in% c("a", "z"))
    expect_identical(.Call(C_quarvel_has_tagged_na, x), any(!is.na(tags)))
    expect_identical(.Call(C_quarvel_is_missing, list(x)), is.na(values))
    levels <- sort(unique(values))
    expect_identical(.Call(C_quarvel_factorize_numeric, x, NULL, 0L),
                     list(codes = match(values, levels), values = levels, missing_codes = integer()))
  })
})

test_that("summaries and subsets hold across many blocks and chunks", {
  values <- rep_len(c(-127, 100, 7), 70001)
  values[c(40000, 70001)] <- c(tagged("q"), NA)
  rows <- c(70001L, 40000L, 69999:30000)
  for (storage in c("byte", "int", "long", "float")) {
    compact <- compact_column(values, storage)
    for (x in list(compact, frozen_column(compact, 20001))) {
      expect_identical(sum(x, na.rm = TRUE), sum(values, na.rm = TRUE))
      expect_values(c(min(x), max(x), sum(x)), tagged("q", "q", "q"))
      expect_identical(x[rows], values[rows])
      expect_identical(.Call(C_quarvel_gather_numeric, x, NULL, rows, NULL), values[rows])
    }
  }
})

test_that("a summary is R's own, whichever NaN it meets first and however long it runs", {
  float_missing <- 2^127
  # Float NaNs whose payloads differ in their lowest bit, around a 1.
  payloads <- writeBin(c(0x7fc00001L, 0x3f800000L, 0x7fc00002L), raw())
  cases <- list(
    # R's releases differ in which of several NaNs a sum gives.
    unserialize_numeric(list(payloads, c(STORAGE_CODES[["float"]], 0L, 119L, 0L, 2L))),
    column_of_cells(c(NaN, float_missing, 1), "float"),
    column_of_cells(c(Inf, -Inf, float_missing), "float"),
    column_of_cells(c(Inf, NaN, -Inf, 1), "float"),
    # Fractions of seconds, which a sum of doubles would round differently from R's.
    column_of_cells(rep_len(c(1, 7, 13), 30001), "long", "datetime"),
    column_of_cells(c(rep_len(c(32740, -32767, 5), 50000), 32742, 32741), "int")
  )
  for (x in c(cases, lapply(cases, frozen_column, chunk_rows = 7000))) {
    values <- values_of(x)
    for (summary in c(sum, mean, min, max)) {
      for (na_rm in c(FALSE, TRUE)) expect_bits(summary(x, na.rm = na_rm), summary(values, na.rm = na_rm))
    }
    expect_true(is_compact(x))
  }
})

test_that("a float's infinities are values, and its NaNs are missing without a code", {
  x <- column_of_cells(c(Inf, NaN, -Inf, 1), "float")
  expect_identical(.Call(C_quarvel_missing_codes, x), c(NA, 256L, NA, NA))
  expect_identical(.Call(C_quarvel_is_missing, list(x)), c(FALSE, TRUE, FALSE, FALSE))
  expect_identical(c(anyNA(x), anyNA(x[-2])), c(TRUE, FALSE))
  expect_values(c(max(x), max(x, na.rm = TRUE), min(x[c(1, 1)])), c(NaN, Inf, Inf))
  expect_values(min(column_of_cells(c(NaN, 2^127, NaN), "float")), NA_real_)
  expect_values(column_of_cells(c(Inf, -Inf), "float", release = 110L), c(NA, -Inf))
  expect_warning(expect_identical(min(compact_column(NA), na.rm = TRUE), Inf), "no non-missing")
})

test_that("a serialised state is checked, and its missing cells are counted again", {
  state <- function(bytes = 4, kind = 0L, temporal = 0L, complete = 0L, version = 2L) {
    list(rep(as.raw(101), bytes), c(kind, temporal, 119L, complete, version))
  }
  invalid <- "invalid serialized quarvel numeric state"
  for (bad in list(NULL, state()[1], rev(state()), state(version = 1L), state(3, kind = 1L))) {
    expect_refusal(unserialize_numeric(bad), invalid)
  }
  # A field out of its range names the field, its value and the values it may take.
  damaged <- list(
    list(state(kind = 4L), "storage code 4 is none of 0 (byte), 1 (int), 2 (long) and 3 (float)"),
    list(state(kind = -1L), "storage code -1 is none of 0 (byte), 1 (int), 2 (long) and 3 (float)"),
    list(state(temporal = 3L), "temporal kind 3 is none of 0 (none), 1 (date) and 2 (datetime)"),
    list(state(temporal = -1L), "temporal kind -1 is none of 0 (none), 1 (date) and 2 (datetime)")
  )
  for (case in damaged) {
    expect_refusal(unserialize_numeric(case[[1]]),
                   paste0("damaged serialized quarvel numeric state: ", case[[2]]))
  }
  # The cells are all `.`, whatever the word that nothing is missing says.
  for (complete in 0:1) {
    x <- unserialize_numeric(state(complete = complete))
    expect_true(anyNA(x))
    expect_identical(sum(x), NA_real_)
    expect_true(is_compact(x))
  }
  expect_false(anyNA(unserialize_numeric(list(as.raw(1:4), c(0L, 0L, 119L, 0L, 2L)))))
})

test_that("the constructor names the narrowest storage that would do", {
  instead <- function(asked, wider) {
    sprintf("Stata %s storage cannot represent `x`; use `dta_%s(x)`", asked, wider)
  }
  none <- "No Stata numeric storage can represent `x`"
  tagged_A <- readBin(as.raw(c(0xa2, 7, 0, 0, 65, 0, 0xf0, 0x7f)), 0)
  cases <- list(
    list(101, "byte", instead("byte", "int")), list(-128, "byte", instead("byte", "int")),
    list(c(200, 32741), "byte", instead("byte", "long")), list(c(1, 1.5), "byte", instead("byte", "float")),
    list(32741, "int", instead("int", "long")), list(1e39, "int", instead("int", "double")),
    list(2147483621, "long", instead("long", "double")), list(1.8e38, "float", instead("float", "double")),
    list(c(200, 1e308), "byte", none), list(c(200, NaN), "byte", NOT_FINITE),
    list(c(1e308, -Inf), "float", NOT_FINITE), list(c(tagged_A, 200), "byte", instead("byte", "int")),
    list(tagged_A, "byte", "compact Stata numerics accept only system missing and `.a` through `.z`")
  )
  for (case in cases) expect_refusal(compact_column(case[[1]], case[[2]]), case[[3]])

  construct <- function(...) .Call(C_quarvel_construct_numeric, ...)
  expect_refusal(construct(1L, 0L, 0L), "compact Stata numeric construction requires doubles")
  expect_refusal(construct(1, 0, 9L), "invalid compact Stata numeric storage type")
  expect_refusal(construct(1, 4L, 9L), "invalid compact Stata temporal storage type")
  expect_refusal(construct(1, 4L, 0L), "invalid compact Stata numeric storage type")
})

test_that("engine-held cells are shared, not copied, and go with their last column", {
  gc()
  before <- numeric_info()
  local({
    x <- frozen_column(structure(compact_column(1:10), label = "a"), 4)
    expect_identical(attributes(x), list(label = "a"))
    expect_identical(numeric_info(x), before + c(1, 10, 3, 0, 1, 0))
    expect_length(copied_bytes(copy <- .Call(C_quarvel_deep_copy_value, x)), 0)
    expect_length(copied_bytes(materialize(x)), 0)
    gc()
    expect_values(copy, as.double(1:10))
    expect_length(frozen_column(compact_column(numeric())), 0)
  })
  gc()
  expect_identical(numeric_info(), before)

  for (rows in c(0, 2.5, 2^53, NA)) {
    expect_refusal(frozen_column(compact_column(1), rows),
                   "owned numeric freeze requires compact values and positive chunk rows")
  }
  expect_refusal(frozen_column(compact_column(1, release = 116L)), "could not freeze compact numeric storage")
})

test_that("a materialised column is still described by its storage attribute", {
  described <- function(x) .Call(C_quarvel_is_materialized_numeric_altrep, x)
  x <- structure(compact_column(1:2), stata.storage = "byte")
  expect_identical(c(described(x), described(materialize(proxied_column(x))), described(materialize(x))),
                   c(FALSE, TRUE, TRUE))
  expect_false(described(materialize(structure(compact_column(1), stata.storage = "double"))))
  expect_refusal(.Call(C_quarvel_numeric_storage_matches, x, 5L, 0L), "invalid compact Stata storage probe")
})

test_that("factor levels are sorted, with missing values last when they count", {
  factorize <- function(...) unname(.Call(C_quarvel_factorize_numeric, ...))
  expect_identical(factorize(c(3, NaN, -0, tagged("b"), 0, NA), c(5, tagged("a")), 1L),
                   list(c(2L, 7L, 1L, 6L, 1L, 4L), c(0, 3, 5), c(0L, 97L, 98L, 256L)))
  expect_identical(factorize(c(2L, NA), 1L, 2L), list(c(2L, NA), c(1, 2), integer()))
  many <- sample(5000) / 8
  expect_identical(factorize(c(many, many), NULL, 0L)[[1]], rep(as.integer(many * 8), 2))
  expect_refusal(factorize(TRUE, NULL, 0L), "internal numeric grouping requires doubles or integers")
  expect_refusal(factorize(1, NULL, 3L), "internal missing mode is invalid")
})

test_that("a mutation's selector becomes positions, or NULL for every row", {
  rows <- function(where, n = 3) .Call(C_quarvel_mutation_rows, where, n)
  expect_identical(lapply(list(TRUE, NA, rep(TRUE, 3), c(NA, TRUE, TRUE), c(2, 2), 3:1), rows),
                   list(NULL, integer(), NULL, 2:3, c(2, 2), 3:1))
  expect_null(rows(logical(), 0))
  expect_true(is_compact(rows(compact_column(1:3))))
  for (where in list(0L, NA_integer_, 2.5, 4, Inf, compact_column(NA))) {
    expect_refusal(rows(where), "`where` row positions must be positive, finite, whole, and no greater than the row count")
  }
  expect_refusal(rows(c(TRUE, TRUE)), "`where` has size 2; expected size 1 or 3")
  expect_refusal(rows("a"), "invalid reference mutation row selector")
  expect_refusal(rows(TRUE, 2^31), "invalid reference mutation row count")

  .Call(C_quarvel_reference_row_reads, TRUE)
  rows(1:3)
  try(rows(c(1, 9, 1)), silent = TRUE)
  expect_identical(.Call(C_quarvel_reference_row_reads, FALSE), 5)
})
