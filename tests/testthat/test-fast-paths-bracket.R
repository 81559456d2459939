test_that("the descriptor resolves new sums of one canonical column", {
  caller <- new.env(parent = globalenv())
  describe <- function(data = keyed_frame(), assignments = assignments_in(caller, y = x + 2)) {
    .Call(C_quarvel_probe_bracket_general_descriptor, data, assignments, caller)
  }
  data <- keyed_frame()
  descriptor <- describe(data, five_sums(caller))
  expect_identical(descriptor[-4], list(0L, quote(x), letters[1:5], 1))
  expect_true(.Call(C_probe_public48_same_pointer, descriptor[[4]], .subset2(data, 1)))

  expect_stopped_by(
    { data <- keyed_frame(); sums <- five_sums(caller) }, !is.null(describe(data, sums)),
    sums <- sums[1:2],
    sums[[5]]$name <- "a", sums[[5]]$name <- "g", sums[[5]]$name <- "",
    sums[[5]]$values <- quosure(quote(x + 2), caller),
    sums[[5]]$values <- quosure(quote(x + 1), globalenv()),
    sums <- assignments_in(caller, y = x + 1e7),
    local_impostor(caller, "x"),
    label_column(data, 1),
    .Call(C_quarvel_probe_owned_write_first, .subset2(data, 1), 0),
    .Call(C_quarvel_probe_grouped_set_table_attr, data, "names", c("x", "x")),
    data <- keyed_frame(x = plain_doubles(1, 2, 3, 4))
  )
})

test_that("a bracket assignment is parsed and committed only with open gates", {
  with_gates(c("shipped", "open"), {
    guards <- pinned_guards()
    caller <- guards$caller
    parse <- function(code) .Call(C_quarvel_probe_bracket_raw_five_parser, quosure(code, caller), guards$bracket)
    assign <- function(data, sums = five_sums(caller)) .Call(C_quarvel_probe_bracket_general_batch, data, sums, guards$bracket)
    steps <- function() .Call(C_quarvel_probe_bracket_step_stats, NA)
    five <- quote(`:=`(a = x + 1, b = x + 1, c = x + 1, d = x + 1, e = x + 1))

    into_frame <- function(j) {
      stored <- .Call(C_quarvel_probe_bracket_raw_parser_into_frame, j, guards$bracket)
      again <- .Call(C_quarvel_probe_bracket_raw_parser_into_frame, j, guards$bracket)
      list(stored, again, get0("assignments", inherits = FALSE))
    }
    for (method in list(into_frame, compiler::cmpfun(into_frame))) {
      expect_identical(method(quosure(five, caller)), list(gates_open, FALSE, if (gates_open) five_sums(caller)))
    }
    for (reset in c(NA, TRUE)) {
      expect_identical(.Call(C_quarvel_probe_bracket_raw_parser_stats, reset), c(2L, 2L) * gates_open)
    }

    data <- keyed_frame()
    state <- assign(data)
    expect_new_columns(data, if (gates_open) letters[1:5])
    expect_identical(steps(), c(1L, 5L, 5L) * gates_open)
    if (!gates_open) return(expect_null(state))
    no_groups <- list(groups = NULL, rows = NULL, group_rows = NULL)
    expect_identical(state[-5], list(5L, no_groups, quosure(NULL), FALSE, FALSE, NULL))
    replace_values(data, "a", 0)
    expect_values(.subset2(data, "b"), c(2, 3, 4, 5))

    for (code in alist(y := 1e7, y := abs(-2), y := x + 2)) expect_identical(parse(code)[[1]]$values, quosure(code[[3]], caller))
    refused <- c(
      alist(y := x + 1e7, y := 2L, y := abs(2), "y" := 2, ... := 2, `:=`(y = 2), `:=`(y, z = 2), y <- 2),
      `[[<-`(five, 6, quote(x + 2)), `[[<-`(five, 6, 1), lapply(c("a", "", "..."), function(name) `names<-`(five, c("", "a", "b", "c", "d", name)))
    )
    for (code in refused) expect_null(parse(code), label = deparse(code))

    # The parser has run the full guard, which the first batch on its list need not repeat.
    local({
      sums <- parse(five)
      local_attribute(guards$package$bracket_1, "a", 1)
      expect_identical(assign(keyed_frame(), sums)[[1]], 5L)
      expect_null(assign(keyed_frame(), sums))
    })

    steps()
    data <- keyed_frame(x = plain_doubles(1, 2, 3, 4))
    old <- .subset2(data, 1)
    swap_column(data, 2L, old)
    expect_identical(assign(data, assignments_in(caller, x = x + 0.5))[[1]], 1L)
    # The second slot that held the column keeps it, as a value of its own.
    expect_values(.subset2(data, 1), 1:4 + 0.5)
    expect_values(.subset2(data, 2), c(1, 2, 3, 4))
    assign(data, assignments_in(caller, x = abs(-2)))
    expect_values(.subset2(data, 1), rep(2, 4))
    expect_values(old, c(1, 2, 3, 4))
    expect_values(.subset2(data, 2), c(1, 2, 3, 4))
    expect_identical(steps(), c(2L, 2L, 2L))

    expect_stopped_by(
      { data <- keyed_frame(); sums <- assignments_in(caller, x = abs(-2)) }, !is.null(assign(data, sums)),
      sums <- assignments_in(caller, x = 1e308), sums <- assignments_in(caller, x = g + 1),
      { sums <- assignments_in(caller, x = x + 1); swap_column(data, 1L, doubles(1, 2, 3, NA)) },
      local_impostor(caller, "abs"), local_impostor(globalenv(), "-"), label_column(data, 1)
    )
    expect_stopped_by(
      data <- keyed_frame(), !is.null(assign(data)),
      data <- keyed_frame(spare = 4), data <- keyed_frame(x = doubles(1, 2, 3, NA)),
      data <- .Call(C_quarvel_reserve_column_capacity, data, 10), withr::local_options(quarvel.auto_grow = NA)
    )

    # `change` is made once the second column has been prepared.
    assign_with <- function(change) {
      data <<- keyed_frame()
      calls <- 0
      withr::local_options(quarvel.probe_bracket_generation_hook = function() if ((calls <<- calls + 1) == 2) change)
      assign(data)
    }
    assign_with(.Call(C_quarvel_probe_grouped_owned_write_first, .subset2(data, 1), 10))
    expect_identical(unname(sapply(unclass(data)[3:7], .subset2, 1)), c(2, 2, 11, 11, 11))
    changes <- alist(
      swap_column(data, 1L), .Call(C_quarvel_probe_owned_set_storage, .subset2(data, 1), "float"),
      .Call(C_quarvel_probe_owned_write_first, .subset2(data, 1), 0), caller$`+` <- c
    )
    for (change in changes) {
      state <- do.call(assign_with, list(change))
      expect_new_columns(data, "a")
      expect_identical(state[[7]][1:3], list(step = 2L, target = "b", row_count = 4))
      expect_values(state[[7]]$rhs, c(2, 3, 4, 5))
    }
    rm("+", envir = caller)

    data <- keyed_frame()
    .Call(C_quarvel_probe_prepared_copy_after_names_hook, function() .Call(C_quarvel_set_attribute, data, "class", "other"))
    expect_identical(assign(data)[c(1, 6)], list(1L, TRUE))
  })
})

test_that("the grouped parser reads the frame of `[`, compiled or not, and forces nothing", {
  interpreted <- function(data, i, j, ..., by, bysort = NULL, drop) {
    .Call(C_quarvel_probe_grouped_bracket_raw, quosure(substitute(j), parent.frame()))
  }
  for (bracket in list(interpreted, compiler::cmpfun(interpreted))) {
    caller <- function() list(environment(), bracket(d, , y := x + 1, by = g))
    for (call in list(caller, compiler::cmpfun(caller))) {
      seen <- call()
      expect_identical(seen[[2]], list(assignments_in(seen[[1]], y = x + 1), quosure(quote(g), seen[[1]]), quosure(NULL)))
    }
  }
  expect_identical(
    bracket(d, , `:=`(a = x + 1, b = x + 1, c = x + 1, d = x + 1, e = x + 1), by = g)[[1]], five_sums(environment())
  )
  refused <- alist(
    bracket(d, 1, y := x + 1, by = g), bracket(d, , y := x + 1, by = g, drop = FALSE),
    bracket(d, , y := x + 1, 1, by = g), bracket(d, , y := x + 1, by = g, bysort = NULL),
    bracket(d, , y := x + 1, by = "g"), bracket(d, , y := x + 1), bracket(d, , y := x + 2, by = g),
    bracket(d, , `:=`(a = x + 1, b = x + 1, c = x + 1, d = x + 1, e = z + 1), by = g),
    (function(...) bracket(d, , y := x + 1, ...))(by = g),
    withr::with_options(list(quarvel.probe_grouped_bracket_raw = FALSE), bracket(d, , y := x + 1, by = g))
  )
  for (call in refused) expect_null(eval(call), label = deparse1(call))
})

test_that("a grouped bracket assignment commits step by step, and only with open gates", {
  with_gates(c("shipped", "open"), {
    guards <- pinned_guards()
    caller <- guards$caller
    measured <- function() !is.na(.Call(C_quarvel_probe_grouped_bracket_profile, TRUE))
    expect_identical(measured(), rep(FALSE, 4))
    expect_identical(.Call(C_quarvel_probe_grouped_bracket_rebind_live, NULL), gates_open)

    data <- keyed_frame()
    state <- grouped_bracket(guards, data)
    expect_new_columns(data, if (gates_open) letters[1:5])
    expect_identical(.Call(C_quarvel_probe_grouped_bracket_stats, TRUE), c(1L, gates_open, 5L * gates_open))
    expect_identical(measured(), c(TRUE, rep(gates_open, 3)))

    reaches_guard <- function(data, sums) {
      grouped_bracket(guards, data, sums)
      measured()[1]
    }
    expect_stopped_by(
      { data <- keyed_frame(s = letters[1:4], t = 4:1 + 0L); sums <- five_sums(caller) }, reaches_guard(data, sums),
      sums <- sums[1:4], sums <- assignments_in(caller, y = x + 2), sums <- assignments_in(caller, g = x + 1),
      .Call(C_quarvel_set_attribute, data, "names", c("x", "g", "a", "a")),
      .Call(C_quarvel_set_attribute, data, "label", "A label"),
      .Call(C_quarvel_set_attribute, data, "row.names", letters[1:4]),
      swap_column(data, 3L, factor(1:4)), swap_column(data, 3L, c(1, 2)), swap_column(data, 3L, 1:4),
      label_column(data, 1), local_impostor(caller, "x"),
      withr::local_options(quarvel.generate_type = NULL), withr::local_options(quarvel.auto_grow = NA)
    )
    if (!gates_open) return(expect_null(state))
    expect_identical(state[c(1, 3, 5)], list(5L, FALSE, NULL))
    expect_identical(state[[2]]$groups$rows, list(c(1L, 3L), 2L, 4L))

    expect_stopped_by(
      data <- keyed_frame(g = doubles(3, 1, 3, 2)), !is.null(grouped_bracket(guards, data)),
      data <- keyed_frame(spare = 4), swap_column(data, 2L, doubles(1, 1, 1, 1.5)),
      local_copy(guards$package, "grouped_helper"), local_copy(guards$package, "plain_helper"),
      local_impostor(globalenv(), "vec_proxy_equal.data.frame"), local_impostor(caller, "Ops.dta_double"),
      withr::local_options(quarvel.probe_grouped_plan_snapshot_hook = function() swap_column(data, 2L)),
      withr::local_options(quarvel.probe_grouped_plan_validation_hook = function() {
        .Call(C_quarvel_probe_grouped_owned_write_first, .subset2(data, 2), 9)
      })
    )

    assign_with <- function(...) {
      data <<- keyed_frame()
      withr::with_options(list(...), grouped_bracket(guards, data))
    }
    expect_identical(assign_with(quarvel.probe_grouped_bracket_limit = 2L)[[1]], 2L)
    assign_with(quarvel.probe_grouped_bracket_after_step = function(step) if (step == 3) swap_column(data, 1L, doubles(1, 2, 3, NA)))
    expect_new_columns(data, c("a", "b", "c"))

    state <- assign_with(quarvel.probe_grouped_pre_generation_hook = function() assign("+", c, parent.frame()))
    rm("+", envir = caller)
    expect_new_columns(data, NULL)
    expect_identical(state[[5]][-4], list(step = 1L, target = "a", row_count = 4, generated = FALSE))
    expect_values(state[[5]]$rhs, c(2, 3, 4, 5))

    .Call(C_quarvel_probe_prepared_copy_after_names_hook, function() .Call(C_quarvel_set_attribute, data, "label", "A label"))
    expect_identical(assign_with(quarvel.auto_grow = FALSE)[c(1, 3)], list(1L, TRUE))
    .Call(C_quarvel_probe_grouped_output_hook, function() .Call(C_quarvel_set_attribute, data, "class", "other"))
    expect_true(assign_with(quarvel.auto_grow = FALSE)[[5]]$generated)
  })
})
