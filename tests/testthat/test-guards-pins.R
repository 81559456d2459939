test_that("operators and absent names are pinned once, for the grouped paths and for mutate() apart", {
  with_gates("shipped", {
    env <- new.env()
    env$bound <- 1
    assign("global", 1, globalenv())
    pins_once <- function(routine, accepted, ...) {
      for (refused in list(NULL, list(), ...)) expect_false(.Call(routine, refused))
      expect_true(.Call(routine, accepted))
      expect_false(.Call(routine, accepted))
    }
    for (routine in list(C_quarvel_grouped_pin_operators, C_quarvel_probe_pin_operators)) {
      pins_once(routine, list(`+`, abs, `-`), list(`+`, function(x) abs(x), `-`), list(`-`, abs, `+`), list(`+`, abs))
    }
    for (routine in list(C_quarvel_grouped_pin_absent, C_quarvel_probe_pin_absent)) {
      after_one <- function(...) list(list(env, "free"), list(...))
      pins_once(
        routine, after_one(env, "other"),
        after_one(env, "bound"), after_one(env, "global"), after_one(env, NA_character_), after_one(env, ""),
        after_one(NULL, "other"), after_one(env, "other", c)
      )
    }
    pins_once(C_quarvel_probe_arm_publication_gc, env)
    expect_false(.Call(C_quarvel_probe_pin_public, list(list(baseenv(), "c", c))))
    expect_false(.Call(C_quarvel_probe_guard_public, NULL))
  })
})

test_that("the pin table and the plain pins are taken only with open gates", {
  with_gates(c("shipped", "open"), {
    guards <- new_guards()
    package <- guards$package
    base_c <- list(baseenv(), "c", c)
    for (entry in list(list(baseenv(), "nrow", nrow), list(baseenv(), "c", list), c(base_c, c), base_c[1:2])) {
      expect_false(.Call(C_quarvel_grouped_pin_public, list(base_c, entry)))
    }
    expect_false(.Call(C_quarvel_grouped_pin_public, list()))

    bracket <- guards$grouped_bracket
    pins_bracket <- function() .Call(C_quarvel_probe_grouped_bracket_pin, bracket)
    expect_false(with_binding(bracket, "live", bracket$live[-1], pins_bracket()))
    expect_false(with_binding(bracket, "function_primitive", `if`, pins_bracket()))
    expect_false(with_binding(package, "grouped_helper", impostor, pins_bracket()))

    pins_plain <- function() .Call(C_quarvel_probe_plain_public_pin, guards$plain)
    expect_false(with_binding(guards$plain, "primitive_values", list(), pins_plain()))
    expect_false(with_binding(package, "plain_helper", impostor, pins_plain()))
    expect_null(guards$plain$formals)

    expect_identical(unname(pin_guards(guards)), c(TRUE, TRUE, TRUE, gates_open, gates_open))
    expect_false(any(pin_guards(guards)))
    expect_identical(.Call(C_quarvel_probe_grouped_guard_live, NULL), gates_open)
    expect_identical(.Call(C_quarvel_grouped_guard_public, NULL), gates_open)
    expect_false(.Call(C_quarvel_grouped_guard_early, NULL))

    patches_plain_column <- function() {
      classes <- c("dta_numeric", "dta_double", "vctrs_vctr", "double")
      data <- reference_frame(a = structure(c(1, 2), stata.storage = "double", class = classes))
      patched <- !is.null(.Call(C_quarvel_patch_scalar, data, "a", NULL, 7, TRUE))
      stopifnot(identical(as.vector(.subset2(data, 1)), if (patched) c(7, 7) else c(1, 2)))
      patched
    }
    expect_identical(append_keeps_reference(), gates_open)
    expect_identical(patches_plain_column(), gates_open)
    if (!gates_open) return()

    expect_broken_by(
      .Call(C_quarvel_grouped_guard_public, NULL),
      local_binding(guards$slots, "is_missing", list),
      local_impostor(guards$slots, "isa", bind = bind_active),
      local_impostor(package, "abs.dta_numeric"),
      local_impostor(globalenv(), "abs.dta_numeric")
    )
    expect_broken_by(
      append_keeps_reference(),
      local_binding(guards$slots, "new.env", list),
      local_impostor(package, "unique.character"),
      local_copy(baseenv(), "match"),
      local_attribute(identity, "a", 1),
      local_element(bracket, "envs", 2, NULL),
      local_binding(bracket, "live", list()),
      local_binding(bracket, "labels", 1:19)
    )
    expect_true(with_binding(package, "grouped_helper", impostor, append_keeps_reference()))

    # The pins hold their objects themselves.
    expect_identical(guards$plain$formals, lapply(guards$plain$live, formals))
    rm(list = ls(guards$plain), envir = guards$plain)
    gc()
    expect_broken_by(
      patches_plain_column(),
      local_copy(package, "plain_helper"),
      local_attribute(package$plain_helper, "a", 1),
      local_binding(baseenv(), "cumsum", cumprod),
      local_binding(baseenv(), ".Machine", replace(.Machine, "double.xmax", 1e308))
    )
  })
})

test_that("a pin table that lacks one of its functions serves no bracket append", {
  with_gates("open", {
    guards <- new_guards()
    expect_true(.Call(C_quarvel_grouped_pin_public, slot_entries(guards)[-14]))
    expect_false(.Call(C_quarvel_grouped_guard_public, NULL))
    pin_guards(guards)
    expect_true(.Call(C_quarvel_grouped_guard_public, NULL))
    expect_false(append_keeps_reference())
  })
})

test_that("the interception of mutate() keeps its switches, and always takes the ordinary branch", {
  select <- function(no) .Call(C_quarvel_probe_mutate_selector, environment())
  expect_false(.Call(C_quarvel_probe_mutate_mode, TRUE))
  expect_identical(select(1 + 1), 2)
  for (mode in list(NA, 0L, c(FALSE, FALSE))) {
    expect_refusal(.Call(C_quarvel_probe_mutate_mode, mode), "invalid mutate probe mode")
  }
  expect_true(.Call(C_quarvel_probe_mutate_mode, NULL))
  expect_true(.Call(C_quarvel_probe_mutate_mode, FALSE))
  expect_refusal(.Call(C_quarvel_probe_mutate_selector, list(no = 1)), "invalid branch frame")

  expect_identical(.Call(C_quarvel_probe_fork_gc_index, 256L), -1L)
  for (index in list(257L, -2L, NA_integer_, 1)) {
    expect_refusal(.Call(C_quarvel_probe_fork_gc_index, index), "invalid fork GC index")
  }
  expect_identical(.Call(C_quarvel_probe_fork_gc_index, NULL), 256L)
  expect_identical(.Call(C_quarvel_probe_fork_gc_index, -1L), 256L)
  expect_identical(.Call(C_quarvel_probe_dplyr_early_stats, TRUE), integer(3))
})

test_that("fingerprints are FNV-1a digests, and NA for what cannot be read", {
  folder <- withr::local_tempdir()
  contents <- list(raw(), charToRaw("a"), charToRaw("foobar"), as.raw(seq_len(140018) %% 251))
  paths <- file.path(folder, seq_along(contents))
  Map(writeBin, contents, paths)
  expect_identical(
    .Call(C_quarvel_profile_file_fingerprints, c(named = NA, file.path(folder, "absent"), folder, paths)),
    c(NA, NA, NA, "cbf29ce484222325", "af63dc4c8601ec8c", "85944171f73967e8", "08b79101ef7dcc8e")
  )
  expect_null(.Call(C_quarvel_profile_file_fingerprints, list(paths[1])))
})
