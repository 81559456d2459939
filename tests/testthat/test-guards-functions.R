test_that("the guards of base, rlang and vctrs pass in the shipped library until something changes", {
  with_gates("shipped", {
    guards <- new_guards()
    base <- guards$base
    caller <- guards$caller
    package <- guards$package
    values <- quosure(quote(x + 1), caller)
    with_formals <- function(f) `formals<-`(f, value = alist(other = ))
    with_body <- function(f) compiler::cmpfun(`body<-`(f, value = quote(other())))

    expect_identical(.Call(C_quarvel_probe_base_profile, base$frozen), unname(captured(guard_names$base)))
    for (frozen in list(rev(base$frozen), unname(base$frozen), base$frozen[-1], replace(base$frozen, 2, c(impostor)))) {
      expect_null(.Call(C_quarvel_probe_base_profile, frozen))
      env <- guard_env(frozen = frozen)
      expect_false(.Call(C_quarvel_probe_base_guard, env, values))
      expect_identical(ls(env), "frozen")
    }
    locked <- guard_env(frozen = base$frozen)
    lockEnvironment(locked)
    expect_false(.Call(C_quarvel_probe_base_guard, locked, values))

    for (routine in list(C_quarvel_probe_base_guard, C_quarvel_probe_base_guard_deep)) {
      expect_broken_by(
        .Call(routine, base, values),
        values <- quosure(quote(x + 1), new.env(parent = baseenv())),
        values <- quosure(quote(x + 1), structure(new.env(parent = globalenv()), class = "mask")),
        values <- quote(x + 1),
        local_copy(baseenv(), "is.data.frame"),
        local_copy(base_methods, "unique.default"),
        local_copy(base_methods, "as.list.default"),
        local_impostor(caller, "as.list.list", bind = bind_promise),
        local_impostor(globalenv(), "anyDuplicated.character", bind = bind_active),
        local_impostor(base_methods, "anyDuplicated.character"),
        local_attached("anyDuplicated.character"),
        local_element(base, "frozen", 18, with_formals(as.list.default)),
        local_shortened(base, "frozen"),
        local_shortened(base, "live")
      )
    }
    expect_broken_by(.Call(C_quarvel_probe_base_guard, base, values), local_binding(base, "as_list_body", NULL))
    local_element(base, "frozen", 18, with_body(as.list.default))
    expect_true(.Call(C_quarvel_probe_base_guard, base, values))
    expect_false(.Call(C_quarvel_probe_base_guard_deep, base, values))

    base16 <- guards$base16
    expect_false(.Call(C_quarvel_probe_base16_formals_only, base16))
    expect_broken_by(
      .Call(C_quarvel_probe_base16_guard, guard_env(source = base16$source, compiled = base16$compiled)),
      local_element(base16, "source", 16, with_body(anyDuplicated.default)),
      local_element(base16, "compiled", 12, with_body(paste)),
      local_element(base16, "compiled", 12, `body<-`(paste, value = body(paste))),
      local_element(base16, "compiled", 12, compiler::cmpfun(`body<-`(paste, value = body(paste)), list(optimize = 0))),
      local_element(base16, "compiled", 12, compiler::cmpfun(`environment<-`(paste, globalenv()))),
      local_shortened(base16, "source")
    )
    expect_true(with_gctorture(.Call(C_quarvel_probe_base16_guard, base16)))
    with_reference <- function(f) replace(base16$compiled, 12, c(f))
    for (routine in list(C_quarvel_probe_base16_guard, C_quarvel_probe_base16_formals_only)) {
      expect_broken_by(
        .Call(routine, base16),
        local_copy(baseenv(), "setdiff"),
        local_attribute(setdiff, "a", 1),
        local_element(base16, "live", 1, as.list(guard_names$base16)),
        local_element(base16, "live", 3, rev(base16$live[[3]])),
        local_element(base16, "live", 4, list()),
        local_element(base16, "live", 6, with_reference(with_formals(paste))),
        local_element(base16, "live", 6, with_reference(1))
      )
    }
    local_element(base16, "live", 6, with_reference(with_body(paste)))
    expect_true(.Call(C_quarvel_probe_base16_formals_only, base16))
    expect_false(.Call(C_quarvel_probe_base16_guard, base16))
    for (mode in list(1, 2L, NA_integer_, 0:1)) {
      expect_refusal(.Call(C_quarvel_probe_base16_mode, mode), "base16 source mode must be 0 or 1")
    }
    expect_identical(.Call(C_quarvel_probe_base16_mode, 0L), 1L)
    expect_true(.Call(C_quarvel_probe_base16_guard, base16))

    rlang <- asNamespace("rlang")
    frozen <- guards$rlang$frozen
    expect_identical(.Call(C_quarvel_probe_rlang_profile, rlang, frozen), unname(mget(guard_names$rlang, rlang)))
    expect_null(.Call(C_quarvel_probe_rlang_profile, rlang, rev(frozen)))
    delayedAssign("namespace", rlang, assign.env = guards$rlang)
    expect_broken_by(
      .Call(C_quarvel_probe_rlang_guard, guards$rlang),
      local_copy(rlang, "quo_is_missing"),
      local_binding(guards$rlang, "namespace", NULL),
      local_shortened(guards$rlang, "live")
    )

    vctrs <- guards$vctrs
    proxy <- "vec_proxy.dta_numeric"
    expect_broken_by(
      .Call(C_quarvel_probe_vctrs_size_guard_deep, vctrs),
      local_binding(vctrs, "frozen_source", with_body(vctrs$frozen_source)),
      local_binding(vctrs, "proxy_code", with_body(vctrs$proxy_code)),
      local_impostor(vctrs$namespace, "vec_size"),
      local_impostor(globalenv(), proxy),
      local_copy(package, proxy)
    )
    expect_null(vctrs$size_live)
    expect_broken_by(
      .Call(C_quarvel_probe_vctrs_size_guard, vctrs),
      local_copy(vctrs$namespace, "vec_size"),
      local_binding(vctrs, "proxy_body", NULL),
      local_binding(vctrs, "frozen_code", with_formals(vctrs$frozen_code)),
      local_binding(vctrs, "proxy_table", NULL),
      local_impostor(globalenv(), proxy)
    )
    local_copy(vctrs$namespace, "vec_size")
    expect_true(.Call(C_quarvel_probe_vctrs_size_guard_deep, vctrs))
  })
})

test_that("two closures qualify part by part, whichever files they were parsed from", {
  parsed <- function(text, keep = TRUE) eval(parse(text = text, keep.source = keep, srcfile = srcfile("f.R")), baseenv())
  qualified <- function(a, b) .Call(C_probe_public48_source_qualification, a, b)
  f <- parsed("function(x = 0) { x + 1 }")

  expect_identical(qualified(f, parsed("function(x = 0) { x + 1 }")), rep(TRUE, 4))
  expect_identical(qualified(f, parsed("function(y = 0) { x + 1 }")), c(FALSE, TRUE, TRUE, FALSE))
  expect_identical(qualified(f, parsed("function(x = 0) { x + 2 }")), c(TRUE, FALSE, FALSE, FALSE))
  expect_identical(qualified(f, compiler::cmpfun(f)), c(TRUE, TRUE, FALSE, FALSE))
  expect_identical(qualified(f, structure(f, a = 1)), c(TRUE, TRUE, TRUE, FALSE))

  returning <- function(value) as.function(list(value), baseenv())
  expect_identical(qualified(returning(0), returning(-0)), c(TRUE, FALSE, FALSE, FALSE))
  expect_null(qualified(f, returning(0)))
  expect_null(qualified(f, `environment<-`(f, globalenv())))
  expect_null(qualified(f, c))
  expect_null(qualified(returning(0), returning(numeric(4097))))
  expect_true(.Call(C_probe_public48_same_pointer, f, f))
  expect_false(.Call(C_probe_public48_same_pointer, f, frozen_copy(f)))
})

test_that("expected formals are 58 small values without attributes or code", {
  is_plain <- function(last, count = 58) .Call(C_probe_48_expected_plain, c(vector("list", count - 1), list(last)))
  nested <- function(depth) Reduce(function(x, level) list(x), seq_len(depth), 0)

  # Among this many strings some share a chain of R's string cache, which is no attribute.
  for (value in list(formals(paste), paste0("text", 1:4000), numeric(4096), nested(64))) expect_true(is_plain(value))
  for (value in list(c(a = 1), list(factor(1)), 1:3, numeric(4097), character(4096), nested(65), paste)) {
    expect_false(is_plain(value))
  }
  expect_false(is_plain(NULL, count = 57))
})
