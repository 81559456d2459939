append_column <- function(data, name = "new", column = c(5, 6)) {
  .Call(C_quarvel_append_data_column, data, name, column)
}
append_in_bracket_as <- function(data, name, column, state = reference_state()) {
  .Call(C_quarvel_probe_bracket_append_mark_reference, data, name, column, state, REFERENCE_CLASSES)
}
append_in_bracket <- function(data, state = reference_state()) append_in_bracket_as(data, "new", c(5, 6), state)
select_columns <- function(data, columns, state = NULL, plain = "data.frame") {
  .Call(C_quarvel_select_data_columns, data, unname(columns), as.character(names(columns)), state,
        plain, REFERENCE_CLASSES)
}
names_info <- function(data) .Call(C_quarvel_column_names_info, data)
# A table of two rows and no columns, with room for some.
without_columns <- function() {
  data <- .Call(C_quarvel_reserve_column_capacity, setNames(list(), character()), 4)
  .Call(C_quarvel_set_attribute, data, "row.names", .set_row_names(2L))
  data
}

test_that("appends keep the table and its names vector until the room runs out", {
  data <- reference_frame(a = c(1, 2), spare = 3)
  alias <- data
  address <- names_info(data)[[1]]
  for (name in c("b", "c", "d")) expect_true(append_column(data, name))
  expect_false(append_column(data, "e"))

  expect_identical(names_info(data), list(address, FALSE, 4))
  expect_true(.Call(C_quarvel_reference_state_valid, data))
  expect_named(alias, c("a", "b", "c", "d"))
  expect_identical(.Call(C_quarvel_column_capacity, data), 4)
  expect_false(append_column(list(a = 1)))
  expect_identical(.Call(C_quarvel_column_capacity, list(a = 1)), -1)
})

test_that("names that someone else holds are copied, not grown", {
  data <- reference_frame(a = c(1, 2))
  held <- names(data)
  with_gctorture(append_column(data))
  expect_identical(held, "a")
  expect_named(data, c("a", "new"))
})

test_that("a failure at any stage leaves the table exactly as it was", {
  cases <- expand.grid(stage = 1:4, interrupt = c(FALSE, TRUE), shared_names = c(FALSE, TRUE))
  for (case in split(cases, seq_len(nrow(cases)))) {
    data <- reference_frame(a = c(1, 2))
    state <- attr(data, ".quarvel_ref_state")
    .Call(C_quarvel_set_attribute, data, "label", "households")
    held <- if (case$shared_names) names(data)
    before <- names_info(data)
    expect_identical(before[[2]], case$shared_names)
    fail <- function() {
      if (!case$interrupt) stop("by the hook")
      raise_sigint()
      Sys.sleep(1)
    }
    if (case$stage == 4) {
      .Call(C_quarvel_probe_prepared_copy_after_names_hook, fail)
    } else {
      .Call(C_quarvel_inject_column_append_failure, case$stage, case$interrupt)
    }

    if (case$interrupt) {
      expect_interrupt(append_column(data))
    } else {
      expect_error(append_column(data), paste0("failure at stage ", case$stage, "|by the hook"))
    }
    expect_identical(names_info(data), before)
    # Each attribute keeps its place but the names, which R 4.6 takes off a vector that it resizes.
    kept <- c("row.names", ".quarvel_ref_state", "class", "label")
    expect_identical(setdiff(names(attributes(data)), "names"), kept)
    expect_identical(attributes(data)[c("names", kept)],
                     list(names = "a", row.names = 1:2, .quarvel_ref_state = state,
                          class = REFERENCE_CLASSES, label = "households"))
    expect_identical(.row_names_info(data, 0L), c(NA, -2L))
    expect_identical(.Call(C_quarvel_fast_shape, data), 2)
    expect_true(append_column(data))
  }
})

test_that("an append undone while R has no cell to spare keeps every attribute of the table", {
  # In a process of its own, for the limit that it sets on R's cells.
  with_gates("shipped", {
    cases <- expand.grid(stage = c(2L, 4L), shared_names = c(FALSE, TRUE))
    for (case in split(cases, seq_len(nrow(cases)))) {
      stage <- case$stage
      data <- reference_frame(a = c(1, 2))
      notes <- paste0("note", 1:50)
      for (i in seq_along(notes)) .Call(C_quarvel_set_attribute, data, notes[i], i)
      held <- if (case$shared_names) names(data)
      before <- c(list(names = "a", row.names = 1:2, .quarvel_ref_state = attr(data, ".quarvel_ref_state"),
                       class = REFERENCE_CLASSES), setNames(as.list(seq_along(notes)), notes))
      # The hook takes every cell that is left, and the jump lets them go once it has passed this
      # frame, after the append has been undone.
      append_short <- function() {
        filler <- NULL
        exhaust <- function() repeat filler <<- list(filler)
        if (stage == 4L) {
          .Call(C_quarvel_probe_prepared_copy_after_names_hook, exhaust)
        } else {
          .Call(C_quarvel_probe_gen_append_hook, exhaust, stage)
        }
        mem.maxNSize(gc()[1, 3])
        .Call(C_quarvel_append_data_column, data, "new", c(5, 6))
      }
      failure <- tryCatch(append_short(), error = conditionMessage)
      mem.maxNSize(Inf)
      label <- paste("stage", stage, if (case$shared_names) "with shared names")
      expect_match(failure, "cons memory", label = label)
      expect_identical(attributes(data)[names(before)], before, label = label)
      expect_identical(.row_names_info(data, 0L), c(NA, -2L), label = label)
      expect_identical(length(data), 1L, label = label)
    }
  })
})

test_that("a failure just before a generated column's frame is marked takes the column back", {
  with_gates("open", {
    guards <- pinned_guards()
    verb <- generate_verb(guards)
    data <- keyed_frame()
    before <- attributes(data)
    generate_sum <- function() verb(data, verb_arguments("y", quote(x + 1), guards$caller))

    .Call(C_quarvel_inject_column_append_failure, 4, FALSE)
    expect_error(generate_sum(), "injected column append failure at stage 4")
    .Call(C_quarvel_inject_column_append_failure, 4, TRUE)
    expect_interrupt(generate_sum())
    # In their order, but for the names, which R 4.6 takes off a vector that it resizes.
    expect_identical(attributes(data)[names(before)], before)
    expect_identical(setdiff(names(attributes(data)), "names"), setdiff(names(before), "names"))
    expect_new_columns(data, NULL)

    expect_true(generate_sum())
    expect_new_columns(data, "y")
  })
})

test_that("staged hooks run once and the journal hook lasts", {
  data <- reference_frame(a = c(1, 2))
  seen <- character()
  note <- function(what) function() seen <<- c(seen, paste(what, length(data)))
  .Call(C_quarvel_probe_bracket_ordinary_append_hook, note("journal"))
  on.exit(.Call(C_quarvel_probe_bracket_ordinary_append_hook, NULL))
  .Call(C_quarvel_probe_gen_append_hook, note("resized"), 2L)
  append_column(data, "b")
  append_column(data, "c")
  expect_identical(seen, c("journal 1", "resized 2", "journal 2"))
  expect_refusal(.Call(C_quarvel_probe_gen_append_hook, NULL, 5L), "invalid gen append hook")
})

test_that("an append refuses a name that is missing or the table's, or a column of other rows", {
  unnamed <- "internal column append name is missing or empty"
  repeated <- "internal column append name is already a column's name"
  longer <- "internal column append column differs in length from the table"
  cases <- list(
    list(reference_frame(a = c(1, 2)), NA_character_, c(5, 6), unnamed),
    list(reference_frame(a = c(1, 2)), "", c(5, 6), unnamed),
    list(reference_frame(a = c(1, 2)), "a", c(5, 6), repeated),
    list(reference_frame(a = c(1, 2)), "b", c(5, 6, 7), longer),
    list(reference_frame(a = c(1, 2)), "b", NULL, longer),
    # Without columns, the row names say how long a column must be.
    list(without_columns(), "b", 1, longer)
  )
  for (case in cases) {
    data <- case[[1]]
    # attributes() shares the names, so it comes first.
    before <- list(names(attributes(data)), names_info(data))
    expect_refusal(append_column(data, case[[2]], case[[3]]), case[[4]])
    expect_refusal(append_in_bracket_as(data, case[[2]], case[[3]]), case[[4]])
    expect_identical(list(names(attributes(data)), names_info(data)), before)
  }
  data <- without_columns()
  expect_true(append_column(data, "b", c(1, 2)))
  expect_named(data, "b")
})

test_that("an append notices what a hook did to the table", {
  data <- reference_frame(a = c(1, 2))
  .Call(C_quarvel_probe_gen_append_hook, function() append_column(data, "first", c(3, 4)), 1L)
  expect_refusal(append_column(data), "column append target changed while preparing names")
  expect_identical(column_values(data, 2), c(3, 4))

  data <- reference_frame(a = c(1, 2))
  .Call(C_quarvel_probe_gen_append_hook, function() names(data), 1L)
  expect_refusal(append_column(data), "column append names became shared while preparing names")
  expect_named(data, "a")
})

test_that("a bracket append leaves the marking to its caller while the guards decline", {
  data <- reference_frame(a = c(1, 2), spare = 1)
  old_state <- attr(data, ".quarvel_ref_state")
  state <- reference_state()
  expect_identical(append_in_bracket(data, state), 2L)
  expect_named(data, c("a", "new"))
  expect_identical(attr(data, ".quarvel_ref_state"), old_state)
  expect_type(state$owner, "externalptr")
  expect_false(append_in_bracket(data))
  expect_refusal(append_in_bracket(data, NULL), "invalid bracket append reference state")
})

test_that("a selection changes the columns, names and marks of the same table", {
  data <- reference_frame(a = 1, b = 2, c = 3, spare = 0)
  select_columns(data, list(z = 3), attr(data, ".quarvel_ref_state"))
  expect_true(.Call(C_quarvel_reference_state_valid, data))
  expect_true(.Call(C_quarvel_can_select_data_columns, data, 3))
  expect_false(.Call(C_quarvel_can_select_data_columns, data, 4))

  expect_refusal(select_columns(data, list(a = 1, a = 2)),
                 "invalid duplicate reference column selection name")
  expect_refusal(select_columns(data, list(a = 1, 2)), "invalid reference column selection name")
  expect_refusal(select_columns(data, list(a = 1, b = 2, c = 3, d = 4)),
                 "column selection requires a prepared physical table")
  expect_s3_class(data, "vornel")

  select_columns(data, list(x = 7, y = "y"))
  expect_identical(data, data.frame(x = 7, y = "y"))
})

test_that("a data.table keeps working after a selection", {
  skip_if_not_installed("data.table")
  classes <- c("data.table", "data.frame")
  table <- data.table::data.table(a = c(1, 2), b = c(3, 4), key = "a")
  select_columns(table, list(y = c(3, 4), x = c(1, 2)), plain = classes)
  expect_silent(data.table::set(table, j = "z", value = c(5, 6)))
  expect_null(data.table::key(table))
  expect_identical(as.list(table), list(y = c(3, 4), x = c(1, 2), z = c(5, 6)))

  expect_refusal(append_column(table), "invalid column append")
  copy <- .Call(C_quarvel_reserve_column_capacity, table, 8)
  expect_identical(.Call(C_quarvel_column_capacity, copy), -1)
  expect_refusal(select_columns(copy, list(), plain = classes),
                 "data.table column selection needs assigned reserve_columns() preparation")
})

test_that("a bulk replacement is checked whole before any slot is written", {
  data <- reference_frame(a = 1, b = 2)
  store <- new.env()
  replace <- function(locations, names, env = store) {
    .Call(C_quarvel_replace_reference_columns, data, env, locations, names, list(8, 9))
  }
  expect_refusal(replace(1:2, c("a", "")), "internal column replacement has no column store")
  expect_refusal(replace(c(1L, 3L), c("a", "b")), "internal column replacement location is out of range")
  expect_refusal(replace(c(1L, NA), c("a", NA)), "internal column replacement targets nothing")
  expect_identical(c(column_values(data, 1), length(store)), c(1, 0))

  replace(c(2L, NA), c(NA, "extra"))
  expect_identical(c(column_values(data, 2), store$extra), c(8, 9))
  expect_refusal(.Call(C_quarvel_set_data_column, data, 1, 0), "`location` must be one integer value")
  expect_refusal(.Call(C_quarvel_set_data_column, data, NA_integer_, 0), "`location` is out of range")
})
