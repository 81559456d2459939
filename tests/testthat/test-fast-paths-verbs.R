test_that("generate appends a sum, with or without groups, only with open gates", {
  with_gates(c("shipped", "open"), {
    guards <- pinned_guards()
    verb <- generate_verb(guards)
    sum_as <- function(target = "y", values = quote(x + 1)) verb_arguments(target, values, guards$caller)
    paths <- list(
      list(run = function(...) verb(...), mode = C_quarvel_probe_direct_final_mode,
           stats = C_quarvel_probe_direct_final_stats, hook = C_quarvel_probe_gen_after_stage),
      list(run = function(...) verb(..., by = g), mode = C_quarvel_probe_grouped_gen_mode,
           stats = C_quarvel_probe_grouped_gen_stats, hook = C_quarvel_probe_grouped_gen_after_stage)
    )
    for (path in paths) {
      hook <- function(change) .Call(path$hook, function() change)
      data <- keyed_frame()
      hooked <- FALSE
      hook(hooked <- TRUE)
      expect_true(.Call(path$mode, FALSE))
      expect_false(path$run(data, sum_as()))
      expect_false(.Call(path$mode, 2L))
      expect_identical(c(path$run(data, sum_as()), hooked), rep(gates_open, 2))
      expect_new_columns(data, if (gates_open) "y")
      expect_identical(.Call(path$stats, NA), c(1L, gates_open, gates_open))
      if (!gates_open) next

      expect_false(path$run(keyed_frame(), sum_as(), where = TRUE))
      expect_stopped_by(
        { data <- keyed_frame(x = plain_doubles(1, 2, 3, 4)); given <- sum_as() },
        path$run(data, given) || "y" %in% attr(data, "names"),
        given <- sum_as("g"), given <- sum_as(values = quote(g + 1)), given <- sum_as(values = quote(x + 1e308)),
        data <- keyed_frame(spare = 0), swap_column(data, 1L, doubles(1, 2, 3, NA)),
        local_copy(guards$package, "plain_helper"), withr::local_options(quarvel.generate_type = "float"),
        hook(swap_column(data, 1L)), hook(label_column(data, 1)),
        hook(.Call(C_quarvel_append_data_column, data, "z", doubles(1, 2, 3, 4))),
        hook(.Call(C_quarvel_set_attribute, data, "class", REFERENCE_CLASSES[-3])),
        { local_binding(guards$package, "filler", guards$package$filler); hook(guards$package$filler <- impostor) }
      )
    }
    if (!gates_open) return()

    data <- keyed_frame(g = doubles(-1, 0, 2147483647, 0))
    expect_true(verb(data, sum_as(values = quote(x + 0.5)), by = g))
    expect_new_columns(data, "y", 1:4 + 0.5)
    expect_stopped_by(
      data <- keyed_frame(z = 4:1 + 0), verb(data, sum_as(), by = g),
      swap_column(data, 2L, doubles(1, 1, 1, 1.5)), swap_column(data, 2L, doubles(1, 1, 1, 3e9)),
      swap_column(data, 2L, dta_column(c(1, 1, 1, NA), "long")),
      .Call(C_quarvel_set_attribute, data, "names", c("x", "g", "\u00e9")),
      local_attached("vec_proxy_equal.data.frame"), local_impostor(guards$package, "vec_proxy_equal.data.frame"),
      local_binding(guards$grouped_gen, "primitive_names", c), local_copy(guards$package, "grouped_helper"),
      hook(swap_column(data, 3L)), hook(.Call(C_quarvel_patch_vector, .subset2(data, 2), 1L, 9)),
      hook(.Call(C_quarvel_set_attribute, data, "label", "A label"))
    )

    data <- keyed_frame()
    .Call(C_quarvel_set_attribute, data, "names", c("x", iconv("\u00e9", "UTF-8", "latin1")))
    expect_false(verb(data, sum_as("\u00e9")))
    expect_true(verb(data, sum_as("\u00e8")))
  })
})

test_that("replace writes a whole column, in place when it may, only with open gates", {
  with_gates(c("shipped", "open"), {
    guards <- pinned_guards()
    verb <- replace_verb(guards)
    replace <- function(data, values, shared = c(FALSE, FALSE), ...) {
      verb(data, verb_arguments("x", values, guards$caller), shared, ...)
    }
    counts <- function() .Call(C_quarvel_probe_unique_repl_stats, TRUE)

    data <- keyed_frame()
    alias <- .subset2(data, 1)
    expect_identical(replace(data, quote(x + 2), c(TRUE, FALSE)), gates_open)
    expect_values(.subset2(data, 1), 1:4 + 2 * gates_open)
    expect_values(alias, c(1, 2, 3, 4))
    expect_identical(counts(), rep(1L, 6) * gates_open)
    if (!gates_open) return()

    # A second slot that holds the same column keeps its values.
    data <- keyed_frame()
    .Call(C_quarvel_append_data_column, data, "twin", .subset2(data, 1))
    expect_true(replace(data, quote(x + 2), c(TRUE, FALSE, TRUE)))
    expect_values(.subset2(data, 1), 1:4 + 2)
    expect_values(.subset2(data, 3), c(1, 2, 3, 4))

    writes_in_place <- function(data, shared) {
      address <- function() rlang::obj_address(.subset2(data, 1))
      before <- address()
      expect_true(replace(data, quote(abs(-7)), shared))
      expect_values(.subset2(data, 1), rep(7, 4))
      address() == before
    }
    expect_stopped_by(
      { data <- keyed_frame(); shared <- c(FALSE, FALSE) }, writes_in_place(data, shared),
      shared[1] <- TRUE, alias <- .subset2(data, 1), sharer <- owned_column(.subset2(data, 1)),
      data <- keyed_frame(x = plain_doubles(1, 2, 3, 4)),
      { .Call(C_quarvel_probe_abs_mode, 0L); on.exit(.Call(C_quarvel_probe_abs_mode, 1L)) }
    )

    counts()
    data <- keyed_frame()
    expect_false(replace(data, quote(abs(-1e308))))
    expect_values(.subset2(data, 1), c(1, 2, 3, 4))
    expect_identical(counts(), c(1L, 1L, 0L, 1L, 0L, 0L))
    expect_false(replace(data, quote(x + 1), promote = FALSE))
    expect_false(replace(data, quote(x + 1), by = g))

    hook <- function(change) .Call(C_quarvel_probe_precommit_hook, function() change)
    expect_stopped_by(
      { data <- keyed_frame(); values <- quote(x + 1) }, replace(data, values),
      swap_column(data, 1L, doubles(1, 2, 3, NA)), label_column(data, 1), local_impostor(guards$caller, "x"),
      hook(swap_column(data, 1L)), hook(label_column(data, 1)),
      hook(.Call(C_quarvel_set_attribute, data, "names", c("g", "x"))),
      { local_binding(guards$package, "filler", guards$package$filler); hook(guards$package$filler <- impostor) },
      { values <- quote(abs(-7)); hook(alias <- .subset2(data, 1)) },
      .Call(C_quarvel_probe_precommit_hook, function() {
        frame <- Find(function(frame) exists("fast_promote", frame, inherits = FALSE), sys.frames())
        frame$arguments$values <- quosure(quote(x + 2), guards$caller)
      })
    )
  })
})

test_that("replace recognises only x + k and abs(-k), and nothing when it is off", {
  accepts <- function(values, name = "x") .Call(C_quarvel_probe_repl_syntax, quosure(name), quosure(values))
  expect_true(accepts(quote(x + 2)) && accepts(quote(abs(-2))))
  for (values in alist(x - 2, 2 + x, y + 2, x + NA_real_, x + 1L, abs(x), 2)) expect_false(accepts(values), label = deparse(values))
  expect_false(accepts(quote(abs(-2)), ""))
  expect_identical(.Call(C_quarvel_probe_unique_repl_mode, 0L), 0L)
  on.exit(.Call(C_quarvel_probe_unique_repl_mode, 1L))
  expect_false(accepts(quote(x + 2)))
})

test_that("a grouped mutate gives a new frame only with open gates", {
  with_gates(c("shipped", "open"), {
    guards <- pinned_guards()
    hook <- function(stage, change) .Call(C_quarvel_probe_grouped_capacity_hook, function() change, stage)
    capacity <- function(data) .Call(C_quarvel_column_capacity, data)

    data <- keyed_frame(x = doubles(1, 2, tagged("a"), 4))
    result <- grouped_mutate(guards, data, quote(list(a = x + 1, b = x + 1, c = x + 1, d = x + 1, e = x + 1)))
    expect_new_columns(data, NULL)
    expect_identical(.Call(C_quarvel_grouped_stats, NA), c(1L, gates_open))

    reaches <- function(stage, ...) {
      reached <- FALSE
      hook(stage, reached <- TRUE)
      on.exit(.Call(C_quarvel_probe_grouped_capacity_hook, NULL, NULL))
      grouped_mutate(guards, ...)
      reached
    }
    expect_stopped_by(
      { call <- quote(list(y = x + 1)); given <- as.list(call)[-1] }, reaches(1L, data, call, expressions = given),
      call$y <- given$y <- quote(x + 2), call$y <- given$y <- quote(.data + 1), given$y <- quote(g + 1),
      names(given) <- "z", call$z <- given$z <- quote(x + 1), local_impostor(guards$caller, "+"),
      local_impostor(globalenv(), "vec_arith.numeric.dta_numeric"), withr::local_options(quarvel.alloccol = 1.5),
      { .Call(C_quarvel_grouped_mode, FALSE); on.exit(.Call(C_quarvel_grouped_mode, TRUE)) }
    )
    expect_stopped_by(
      { data <- keyed_frame(); by <- quote(g) }, reaches(3L, data, by = by),
      by <- quote(x), data <- keyed_frame(y = doubles(1, 2, 3, 4)), data <- keyed_frame(z = letters[1:4]),
      swap_column(data, 2L, dta_column(c(1, 1, 1, 0), "long")), .Call(C_quarvel_set_attribute, data, "label", "A label")
    )
    expect_identical(reaches(2L, keyed_frame(g = doubles(1, 1, 2, 2))), gates_open)
    if (!gates_open) return(expect_null(result))

    expect_new_columns(result, letters[1:5], c(2, 3, NA, 5))
    expect_identical(capacity(result), 7 + 1024)
    expect_identical(capacity(withr::with_options(list(quarvel.alloccol = 0L), grouped_mutate(guards, data))), 3)
    replace_values(result, "g", 9)
    expect_values(.subset2(data, 2), c(3, 1, 3, 2))

    expect_stopped_by(
      data <- keyed_frame(g = doubles(1, 1, 2, 2), z = plain_doubles(1, 2, 3, 4)), !is.null(grouped_mutate(guards, data)),
      hook(1L, swap_column(data, 2L, doubles(1, 1, 1, NA))),
      hook(2L, .Call(C_quarvel_probe_grouped_owned_write_first, .subset2(data, 2), 9)),
      hook(3L, label_column(data, 3)), local_impostor(guards$package, "abs.dta_numeric"),
      .Call(C_quarvel_grouped_disable, NULL)
    )
    expect_false(.Call(C_quarvel_probe_grouped_bracket_rebind_live, NULL))
  })
})

test_that("the context of a mutate describes the frame as an ordinary one", {
  data <- keyed_frame()
  context <- .Call(C_quarvel_grouped_begin_context, data)
  metadata <- list(names = c("x", "g"), row.names = c(NA, -4L), class = c("tbl_df", "tbl", "data.frame"))
  expect_identical(context[-1], list(metadata = metadata, caller = "mutate()", operation = "computed"))
  expect_identical(attributes(context$columns), metadata["names"])
  expect_true(.Call(C_probe_public48_same_pointer, context$columns$g, .subset2(data, 2)))
  expect_null(.Call(C_quarvel_grouped_begin_context, reference_frame(x = 1)))
  expect_null(.Call(C_quarvel_grouped_begin_context, .Call(C_quarvel_set_attribute, data, "row.names", NULL)))
})

test_that("a generated column's attributes are known for a Stata double, inside the helper or out", {
  package <- local_stand_ins()$package
  local_binding(package, ".generate_attributes", stand_in(env = package, function(source) {
    .Call(C_quarvel_canonical_generate_attributes, NULL, NULL, .metadata_state)
  }))
  state <- package$.metadata_state
  state$dependencies$.generate_attributes <- package$.generate_attributes
  known <- function(source) .Call(C_quarvel_canonical_generate_attributes, source, package, state$dependencies)
  source <- attributes(doubles(0))
  expect_true(package$.generate_attributes(source))
  expect_false(.Call(C_quarvel_canonical_generate_attributes, source, NULL, state))
  expect_broken_by(known(source), source <- rev(source), source <- attributes(dta_column(0)), local_impostor(package, "any"))
})

test_that("switches, hooks and probes refuse what they cannot take", {
  refusals <- alist(
    "gen probe mode must be TRUE or FALSE" = .Call(C_quarvel_probe_direct_final_mode, NA),
    "grouped gen mode must be TRUE or FALSE" = .Call(C_quarvel_probe_grouped_gen_mode, NA),
    "grouped mode must be TRUE or FALSE" = .Call(C_quarvel_grouped_mode, "maybe"),
    "invalid repl mode" = .Call(C_quarvel_probe_unique_repl_mode, TRUE),
    "invalid scratch abs mode" = .Call(C_quarvel_probe_abs_mode, 2L),
    "only the qualified grouped bracket mode is available" = .Call(C_quarvel_probe_grouped_bracket_mode, 4L),
    "after-stage hook must be a function or NULL" = .Call(C_quarvel_probe_gen_after_stage, 1),
    "grouped gen stage hook must be a function or NULL" = .Call(C_quarvel_probe_grouped_gen_after_stage, "f"),
    "invalid grouped capacity hook" = .Call(C_quarvel_probe_grouped_capacity_hook, identity, 3),
    "invalid owned write probe" = .Call(C_quarvel_probe_owned_write_first, doubles(numeric()), 1),
    "invalid owned metadata probe" = .Call(C_quarvel_probe_owned_set_storage, 1, "float"),
    "invalid scratch direct source write" = .Call(C_quarvel_probe_grouped_owned_write_first, 1, 1),
    "invalid scratch column metadata write" = .Call(C_quarvel_probe_grouped_set_column_label, 1, 1),
    "invalid scratch column attribute write" = .Call(C_quarvel_probe_grouped_set_column_attr, 1, NA_character_, 1),
    "invalid scratch table metadata write" = .Call(C_quarvel_probe_grouped_set_table_attr, 1, "a", 1)
  )
  for (message in names(refusals)) expect_refusal(eval(refusals[[message]]), message)
})

test_that("R code can call the hooks of a bracket assignment itself", {
  seen <- list()
  note <- function(...) seen <<- c(seen, list(list(...)))
  withr::local_options(quarvel.probe_bracket_generation_hook = note, quarvel.probe_grouped_pre_generation_hook = note)
  .Call(C_quarvel_probe_bracket_generation_hook, 1)
  .Call(C_quarvel_probe_bracket_pre_generation_hook, 2)
  expect_identical(seen, list(list(), list(2)))
})
