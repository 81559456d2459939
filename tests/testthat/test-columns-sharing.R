write_first <- function(x, value) {
  if (is.character(x)) .Call(C_quarvel_mutate_first_dictstring_altrep, x, value)
  else .Call(C_quarvel_mutate_first_numeric_altrep, x, value)
}
view_of <- function(x) .Call(C_quarvel_metadata_view, x)
proxy_depth <- function(x) .Call(C_quarvel_metadata_proxy_depth, x)

expect_isolated <- function(make, values, replacement) {
  copiers <- list(proxied_column, function(x) .Call(C_quarvel_deep_copy_value, x),
                  function(x) proxied_column(view_of(x)), function(x) proxied_column(proxied_column(x)))
  states <- list(identity, proxied_column, materialize, function(x) materialize(proxied_column(x)))
  for (copier in copiers) for (state in states) for (written in 1:2) {
    x <- state(make(values))
    pair <- list(x, copier(x))
    # The probes write only to ALTREP vectors, and a materialised column's deep copy is ordinary.
    if (!.Call(C_quarvel_is_altrep, pair[[written]])) next
    write_first(pair[[written]], replacement)
    expect_identical(lapply(pair[c(written, 3 - written)], values_of), list(replace(values, 1, replacement), values))
  }
}

test_that("a write through one handle never shows through another", {
  for (make in c(compact_column, function(v) frozen_column(compact_column(v)), owned_column)) {
    expect_isolated(make, c(1, 2, NA, 4), 0.5)
  }
  expect_isolated(owned_column, c("a", "b"), "z")
  expect_isolated(dictionary_column, c("a", "b"), "z")
})

test_that("a proxy has attributes of its own, and costs no copy until its source materialises", {
  x <- structure(compact_column(1:4, "int"), label = "x")
  expect_length(copied_bytes(copy <- proxied_column(x)), 0)
  expect_identical(attributes(copy), list(label = "x"))
  expect_identical(copied_bytes(materialize(x)), c(compact_copy = 8))
  expect_true(is_compact(copy))
  expect_identical(c(proxy_depth(x), proxy_depth(view_of(view_of(copy))), proxy_depth(view_of(materialize(copy)))),
                   c(0L, 1L, 2L))
  expect_identical(c(is_owned(proxied_column(1)), is_owned(view_of(1))), c(TRUE, FALSE))
})

test_that("a proxy's aggregates are recorded, materialised or not", {
  mask <- function(code) {
    .Call(C_quarvel_metadata_proxy_aggregate_mask, TRUE)
    code
    .Call(C_quarvel_metadata_proxy_aggregate_mask, FALSE)
  }
  x <- proxied_column(compact_column(1:3))
  expect_identical(c(mask(anyNA(x)), mask(sum(x)), mask(min(x)), mask(max(x))), c(1L, 2L, 4L, 8L))
  expect_identical(mask(expect_identical(sum(materialize(x)), 6)), 2L)
  expect_refusal(.Call(C_quarvel_metadata_proxy_aggregate_mask, NA), "internal aggregate-mask state must be logical")
})

test_that("a view sees missing values written to its source, also once that is materialised", {
  for (materialized in c(FALSE, TRUE)) {
    x <- compact_column(1:3)
    view <- .Call(C_quarvel_mutation_views, list(x))[[1]]
    .Call(C_quarvel_patch_vector, x, 2L, NA_real_)
    if (materialized) materialize(x)
    expect_identical(c(sum(view), sum(view, na.rm = TRUE)), c(NA, 4))
  }
})

test_that("a view of a view sees them too", {
  x <- compact_column(1:3)
  view <- .Call(C_quarvel_mutation_views, .Call(C_quarvel_mutation_views, list(x)))[[1]]
  .Call(C_quarvel_patch_vector, x, 2L, NA_real_)
  expect_identical(c(sum(view), sum(view, na.rm = TRUE)), c(NA, 4))
})

test_that("a dictionary column that was patched can still be copied", {
  x <- dictionary_column(c("a", "b"))
  .Call(C_quarvel_patch_vector, x, 2L, "c")
  copy <- proxied_column(x)
  write_first(x, "z")
  expect_identical(lapply(list(x, copy), values_of), list(c("z", "c"), c("a", "c")))
})

test_that("a callback fires once, at its own kind of access", {
  fired <- 0
  fire <- function() fired <<- fired + 1
  firings <- function(code) {
    fired <<- 0
    code
    fired
  }
  x <- .Call(C_quarvel_callback_double, c(1, 2), fire, FALSE)
  expect_identical(c(firings(values_of(x)), firings(materialize(x)), firings(materialize(x))), c(0, 1, 0))
  x <- .Call(C_quarvel_callback_integer_after, c(1L, 2L), fire, 2L)
  expect_identical(c(firings(values_of(x)), firings(values_of(x))), c(0, 1))
  expect_identical(firings(length(.Call(C_quarvel_callback_length, "a", fire))), 1)
  x <- .Call(C_quarvel_callback_character, "a", fire)
  expect_identical(c(firings(values_of(x)), firings(values_of(x))), c(1, 0))
  .Call(C_quarvel_arm_callback_character, x, fire)
  expect_identical(firings(settled <- .Call(C_quarvel_settle_foreign_altrep, x)), 1)
  expect_identical(settled, "a")
  expect_refusal(.Call(C_quarvel_callback_integer, 1:2, fire), "invalid callback-integer probe")
  expect_refusal(.Call(C_quarvel_callback_length, TRUE, fire), "unsupported callback-length type")
})

test_that("a call survives R code that collects, materialises or raises in its middle", {
  subset <- function(x, rows) .subset(x, rows)
  numbers <- as.double(1:40)
  calls <- list(
    list(compact_column, numbers, subset),
    list(function(v) frozen_column(compact_column(v)), numbers, subset),
    list(function(v) proxied_column(compact_column(v)), numbers, subset),
    list(compact_column, numbers, function(x, rows) .Call(C_quarvel_gather_numeric, x, x, rows, rows)),
    list(compact_column, numbers, function(x, rows) .Call(C_quarvel_gather_numeric_columns, list(x), NULL, rows, NULL)[[1]]),
    list(function(v) owned_column(owned_column(v)), numbers, function(x, rows) .Call(C_quarvel_owned_subset, x, rows)),
    list(compact_column, numbers, function(x, rows) .Call(C_quarvel_factorize_numeric, rows, x, 1L)$values[c(40, 2)]),
    list(dictionary_column, paste(numbers), function(x, rows) .Call(C_quarvel_dictstring_subset, x, rows))
  )
  for (call in calls) {
    x <- call[[1]](call[[2]])
    rows_that <- function(action) .Call(C_quarvel_callback_integer_after, c(40L, 2L), action, 1L)
    expect_refusal(call[[3]](x, rows_that(function() stop("raised"))), "raised")
    rows <- rows_that(function() write_first(x, call[[2]][1]))
    expect_values(with_gctorture(call[[3]](x, rows)), call[[2]][c(40, 2)])
  }
})
