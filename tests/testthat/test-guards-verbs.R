test_that("the three dispatch guards want the same methods, and a bracket assignment's five more", {
  with_gates("open", {
    package <- new_guarded_package()
    caller <- new.env(parent = globalenv())
    s3 <- s3_guard_env(package, bracket = TRUE)
    expect_false(.Call(C_bracket_s3_guard, caller, s3$tables, s3$live, s3$namespaces))
    expect_true(.Call(C_bracket_s3_init, NULL))
    bracket <- function() .Call(C_bracket_s3_guard, caller, s3$tables, s3$live, s3$namespaces)
    fast <- function(values = quosure(quote(x + 1), caller), tables = s3$tables, live = s3$live[1:7]) {
      .Call(C_fast_s3_guard, values, tables, live, s3$namespaces)
    }

    generic <- words("+ +.dta_numeric Ops.dta_numeric +.dta_double Ops.dta_double +.vctrs_vctr")
    arith <- words("vec_arith vec_arith.dta_numeric vec_arith.dta_numeric.double vec_arith.dta_numeric.numeric")
    proxies <- words("vec_proxy.dta_double vec_proxy.dta_numeric")
    defaults <- words("anyDuplicated.default as.list.default unique.default names<-.vctrs_vctr")
    names <- c(generic, arith, proxies, defaults)
    relies_on <- function(env, both, only_bracket = NULL, among = names) {
      expect_relies_on(fast, env, both, among)
      expect_relies_on(bracket, env, c(both, only_bracket), among)
    }
    relies_on(caller, generic, c(proxies, defaults))
    relies_on(globalenv(), generic, c(proxies, defaults))
    relies_on(s3$tables[[1]], generic[-1], defaults[c(1, 4)], among = setdiff(names, defaults[2:3]))
    relies_on(s3$tables[[2]], arith[2], proxies)
    relies_on(s3$tables[[3]], arith[3:4], proxies[1])
    relies_on(package, c(generic[3], arith[c(2, 4)]), proxies[2])
    relies_on(s3$namespaces[[1]], c(generic[6], arith[1]), among = NULL)

    for (position in 1:7) expect_broken_by(fast(), local_element(s3, "live", position, impostor))
    for (position in 1:12) expect_broken_by(bracket(), local_element(s3, "live", position, impostor))
    expect_broken_by(fast(), local_attached("+"))
    expect_broken_by(
      bracket(),
      local_attached("+"), local_shortened(s3, "live"), local_element(s3, "tables", 3, NULL),
      local_element(s3, "namespaces", 1, NULL)
    )
    expect_false(fast(quosure(quote(x + 1), package)))
    expect_true(.Call(C_fast_s3_guard, quote(~ abs(x, y)), NULL, NULL, NULL))
    expect_refusal(fast(quote(~ x + 1)), "bad scratch guard arguments")
    expect_refusal(fast(live = s3$live), "bad scratch guard arguments")
    expect_refusal(fast(tables = list(caller, caller, 1)), "bad scratch guard environments")
  })
})

test_that("the guards of the verbs pass only with open gates, and then until something changes", {
  with_gates(c("shipped", "open"), {
    guards <- new_guards()
    package <- guards$package
    caller <- guards$caller
    bracket <- guards$bracket
    public48 <- guards$public48
    extra <- guards$extra
    vctrs_table <- guards$vctrs$proxy_table
    values <- quosure(quote(x + 1), caller)
    assignments <- rep(list(list(name = "y", values = values)), 5)
    arguments <- verb_arguments("y", quote(x + 1), caller)

    wrapped <- guarded_verb(guards, function(data, n = 1) .Call(C_quarvel_probe_wrapper_guard, wrapper))
    generate <- guarded_verb(guards, function(given, by = NULL) {
      arguments <- given
      .Call(
        C_quarvel_probe_gen_public_guard,
        guards$base, guards$public48, guards$extra, wrapper, guards$namespace, guards$s3
      )
    })
    fused <- stand_in(env = package, function(values, base = guards$base) {
      .Call(C_quarvel_probe_public_fused_guard, base, guards$public48, guards$vctrs, values, guards$scalar_dependencies)
    })

    answers <- c(
      debug_state = .Call(C_probe_public48_debug_state, wrapped) != -1L,
      debug_available = .Call(C_probe_public48_debug_available, wrapped),
      bracket = .Call(C_quarvel_probe_bracket_public_guard, bracket, assignments),
      bracket_live = .Call(C_quarvel_probe_bracket_public_live, bracket, assignments[1]),
      bracket_caller = .Call(C_quarvel_probe_bracket_public_live_caller, bracket, caller),
      extra_captured = !is.null(extra$bodies),
      public48 = .Call(C_quarvel_probe_public48_guard, public48),
      fused = fused(values), wrapper = wrapped(), generate = generate(arguments)
    )
    expect_identical(names(which(answers != gates_open)), character())
    expect_length(public48$bodies, 58)
    expect_length(guards$base$live, 29)
    if (!gates_open) return()

    for (routine in list(C_quarvel_probe_bracket_public_guard, C_quarvel_probe_bracket_public_live)) {
      expect_broken_by(
        .Call(routine, bracket, assignments),
        assignments <- list(),
        local_impostor(caller, "x"),
        local_impostor(globalenv(), "x"),
        local_copy(package, "bracket_4"),
        local_element(bracket, "snapshots", 2, C_snap_new$address),
        local_shortened(bracket, "snapshots"),
        local_shortened(bracket, "primitives"),
        local_binding(bracket, "primitives", rep(bracket$primitives, length.out = 129)),
        local_element(bracket, "primitives", 18, c),
        local_impostor(caller, "Ops.dta_double"),
        local_impostor(caller, "names.vornel"),
        local_impostor(base_methods, "length.tbl"),
        local_attached("length.vornel"),
        local_copy(base_methods, "length.vornel"),
        local_binding(bracket, "length_method", NULL)
      )
    }
    # Only the full guard looks inside the closures, and only it wants five assignments.
    expect_broken_by(
      .Call(C_quarvel_probe_bracket_public_guard, bracket, assignments) ||
        !.Call(C_quarvel_probe_bracket_public_live, bracket, assignments),
      local_attribute(package$bracket_1, "a", 1),
      assignments <- assignments[1]
    )
    expect_true(with_binding(caller, "length.vornel", package$length.vornel, {
      .Call(C_quarvel_probe_bracket_public_live_caller, bracket, caller)
    }))

    # Compiling just in time gives a closure another body, in place.
    package$looping <- eval(str2lang("function() for (i in 1:2) NULL"), package)
    snapshot <- .Call(C_snap_new, mget("looping", package), package)
    local_element(bracket, "snapshots", 1, snapshot)
    expect_true(.Call(C_quarvel_probe_bracket_public_live_caller, bracket, caller))
    compiler::enableJIT(2)
    for (run in 1:3) package$looping()
    compiler::enableJIT(0)
    expect_false(.Call(C_quarvel_probe_bracket_public_live_caller, bracket, caller))
    expect_false(.Call(C_snap_check, snapshot))

    fresh <- function(env, names) list2env(mget(names, env))
    expect_broken_by(
      .Call(C_quarvel_probe_public48_capture, fresh(public48, words("envs labels live expected"))),
      local_copy(package, "filler"),
      local_element(public48, "expected", 58, c(a = 1)),
      local_element(public48, "envs", 58, NULL),
      local_binding(public48, "labels", replace(public48$labels, 58, "")),
      local_shortened(public48, "labels")
    )
    expect_broken_by(
      .Call(C_quarvel_probe_public48_guard, public48),
      local_copy(package, "filler"),
      local_element(public48, "bodies", 58, NULL),
      local_element(public48, "closure_envs", 58, globalenv()),
      local_element(public48, "expected", 58, as.pairlist(alist(x = , n = 2))),
      local_shortened(public48, "expected")
    )

    shape_methods <- c(
      outer(c("dim", "names"), words("dta_numeric dta_double vctrs_vctr double default"), paste, sep = "."),
      paste0("names<-.", words("dta_numeric dta_double double default"))
    )
    overriding <- words("unique.character anyDuplicated.character as.list.list")
    expect_relies_on(function() fused(values), caller, c(shape_methods, overriding, "vec_arith.dta_numeric.double"))
    expect_broken_by(
      fused(values),
      local_copy(package, "filler"),
      local_impostor(package, "as.double"),
      local_element(guards$base, "live", 19, list),
      local_copy(base_methods, "names<-.vctrs_vctr"),
      local_copy(base_methods, "unique.default"),
      local_impostor(base_methods, "dim.dta_double"),
      local_impostor(package$.__S3MethodsTable__., "vec_arith.dta_numeric.double"),
      local_impostor(globalenv(), "vec_proxy.dta_numeric"),
      local_copy(vctrs_table, "vec_proxy.dta_numeric")
    )
    expect_false(fused(values, base = guard_env()))

    wrapper <- environment(wrapped)$wrapper
    expect_true(wrapper$repl())
    expect_false(wrapper$frozen())
    expect_broken_by(
      wrapped(),
      wrapped <- structure(wrapped, a = 1),
      wrapped <- `environment<-`(wrapped, new.env(parent = environment(wrapped))),
      local_binding(wrapper, "body", wrapper$repl_body),
      local_binding(wrapper, "repl_body", NULL),
      local_binding(wrapper, "formals", as.pairlist(alist(data = , n = 2))),
      local_binding(wrapper, "internal", quote),
      local_binding(wrapper, "helper", function(which) NULL)
    )
    expect_broken_by(
      .Call(C_quarvel_probe_wrapper_capture, fresh(wrapper, words("live repl frozen internal"))),
      local_impostor(wrapper, "repl"),
      local_binding(wrapper, "live", `body<-`(wrapped, value = body(wrapped))),
      local_binding(wrapper, "live", structure(wrapped, a = 1)),
      for (name in words("live repl frozen")) local_binding(wrapper, name, structure(wrapped, a = 1)),
      local_binding(wrapper, "internal", quote)
    )

    expect_false(.Call(C_quarvel_probe_gen_extra_capture, extra))
    expect_broken_by(
      .Call(C_quarvel_probe_gen_extra_capture, fresh(extra, words("envs labels live frozen"))),
      local_copy(package, "helper"),
      local_element(extra, "frozen", 2, impostor),
      for (name in letters[1:5]) local_attribute(package$helper, name, 1),
      local_shortened(extra, "frozen")
    )

    expect_false(generate(arguments, by = g))
    expect_relies_on(
      function() generate(arguments), caller,
      c("x", "+", shape_methods, "vec_arith.dta_numeric.double", "vec_proxy.dta_numeric"), c("y", overriding)
    )
    for (values in alist(x + 1L, x + Inf, 1 + x, x - 1, .n + 1, ..1 + 1, x)) {
      expect_false(generate(verb_arguments("y", values, caller)), label = deparse(values))
    }
    expect_broken_by(
      generate(arguments),
      arguments$variable <- quosure(NA_character_),
      arguments$variable <- quosure("y", caller),
      arguments$where <- quosure(TRUE),
      attr(arguments$values, "a") <- 1,
      attr(arguments, "a") <- 1,
      names(arguments)[1] <- "name",
      local_binding(baseenv(), "::", function(pkg, name) getExportedValue(substitute(pkg), substitute(name))),
      local_binding(environment(generate)$wrapper, "formals", NULL),
      local_copy(package, "filler"),
      local_copy(package, "helper"),
      local_attribute(package$helper, "a", 1),
      local_element(extra, "bodies", 2, NULL),
      local_element(extra, "frozen", 2, impostor),
      local_element(guards$base, "frozen", 29, c),
      local_impostor(package, "is_null"),
      local_binding(extra, "primitive_bracket2", `[`),
      local_attached("names.default"),
      local_impostor(base_methods, "dim.dta_double"),
      local_impostor(vctrs_table, "vec_proxy_equal.dta_numeric"),
      local_copy(vctrs_table, "vec_proxy.dta_numeric"),
      local_copy(base_methods, "names<-.vctrs_vctr")
    )
  })
})
