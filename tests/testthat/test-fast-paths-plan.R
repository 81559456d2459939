plan_of <- function(keys, name = "g") .Call(C_quarvel_probe_grouped_bracket_selection, keys, name)
long_keys <- function(...) dta_column(c(...), "long")
change_key <- function(x, mode, value = NULL) .Call(C_quarvel_probe_plan_key_change, x, mode, value)

test_that("a plan lists each group's rows and key in the order of first rows", {
  plan <- with_gctorture(plan_of(long_keys(3, 1, 3, 2)))
  expect_identical(plan[-1], list(rows = NULL, group_rows = vector("list", 3)))
  expect_identical(mget(c("rows", "order"), plan$groups), list(rows = list(c(1L, 3L), 2L, 4L), order = NULL))
  expect_identical(attributes(plan$groups$keys), list(names = "g", row.names = 1:3, class = "data.frame"))
  expect_identical(attributes(plan$groups$keys$g), attributes(long_keys(1)))

  # Enough groups for the table to grow, and enough rows for several blocks.
  values <- withr::with_seed(1, sample(c(1:5000, 2147483620), 20000, replace = TRUE))
  for (keys in list(long_keys(values), frozen_column(long_keys(values), 777), proxied_column(long_keys(values)))) {
    groups <- plan_of(keys)$groups
    expect_identical(groups$rows, unname(split(seq_along(values), match(values, unique(values)))))
    expect_values(groups$keys$g, unique(values))
    expect_true(is_compact(keys))
  }
})

test_that("there is no plan for other keys, or for keys that a hook changes", {
  hook <- function(stage, change) {
    withr::local_options(setNames(list(function() change), sprintf("quarvel.probe_grouped_plan_%s_hook", stage)), .local_envir = parent.frame())
  }
  expect_stopped_by(
    { keys <- long_keys(3, 1, 3, 2); name <- "g" }, !is.null(plan_of(keys, name)),
    keys <- long_keys(1, 0), keys <- long_keys(1, NA), keys <- long_keys(tagged("a")), keys <- long_keys(numeric()),
    keys <- dta_column(1:4, "int"), keys <- doubles(1, 2), materialize(keys), name <- "", name <- NA_character_,
    change_key(keys, 0L, 3L),
    hook("snapshot", change_key(keys, 2L, long_keys(3, 1, 3, 2))),
    hook("snapshot", .Call(C_quarvel_patch_vector, keys, 4L, 1)),
    hook("validation", change_key(keys, 0L, 3L)),
    hook("validation", change_key(keys, 1L, new("externalptr"))),
    hook("validation", materialize(keys)),
    hook("validation", .Call(C_quarvel_probe_grouped_set_column_attr, keys, "note", 1))
  )
})

test_that("the key probe cannot lead a column beyond its cells", {
  for (keys in list(long_keys(1, 2, NA), frozen_column(long_keys(1, 2, NA), 2))) {
    change_key(keys, 0L, 2L)
    expect_values(keys, c(1, 2))
    expect_refusal(change_key(keys, 0L, 4L), "invalid scratch plan key extent")
    change_key(keys, 0L, 3L)
    expect_values(keys, c(1, 2, NA))
  }
  expect_identical(c(change_key(keys, 3L), change_key(long_keys(1), 3L)), c(TRUE, FALSE))
  expect_refusal(change_key(keys, 1L, C_snap_new$address), "invalid scratch plan replacement key")
  change_key(keys, 2L, long_keys(7))
  expect_values(keys, 7)
  expect_refusal(change_key(keys, 2L, 1), "invalid scratch plan replacement key")
  expect_refusal(change_key(keys, 1L, 1), "invalid scratch plan key change mode")
  expect_refusal(change_key(keys, 3), "invalid scratch plan key change")
})
