equivalent <- function(a, b) .Call(C_quarvel_test_numeric_old_proof, a, b)

# A compiled closure whose body holds `constant` itself.
holding <- function(constant) {
  compiler::cmpfun(as.function(list(call("identity", constant)), globalenv()))
}

test_that("closures are equivalent when their home, source and byte code are", {
  home <- new.env()
  f <- stand_in(function(x, by = 1) x + by * 2, home)
  expect_true(equivalent(f, stand_in(function(x, by = 1) x + by * 2, home)))
  expect_true(equivalent(sum, sum))
  expect_true(equivalent(tryCatch, unserialize(serialize(tryCatch, NULL))))
  expect_true(equivalent(f, structure(f, srcref = 1)))
  expect_true(equivalent(holding("\u00e9"), holding(iconv("\u00e9", "UTF-8", "latin1"))))

  uncompiled <- eval(str2lang("function(x, by = 1) x + by * 2"), home)
  different <- list(
    home = stand_in(function(x, by = 1) x + by * 2, new.env()),
    constant = stand_in(function(x, by = 1) x + by * 3, home),
    type = stand_in(function(x, by = 1) x + by * 2L, home),
    default = stand_in(function(x, by = 2) x + by * 2, home),
    formals = stand_in(function(by = 1, x) x + by * 2, home),
    code = compiler::cmpfun(uncompiled, list(optimize = 0)),
    attribute = structure(f, note = 1),
    uncompiled = uncompiled, primitive = sum, value = 1
  )
  for (what in names(different)) {
    expect_false(equivalent(f, different[[what]]), label = what)
    expect_false(equivalent(different[[what]], f), label = what)
  }
  expect_false(equivalent(uncompiled, uncompiled))
  expect_false(equivalent(sum, max))
  expect_false(equivalent(holding(0), holding(-0)))
})

test_that("what is too large, too deep or not plain data is not even equivalent to itself", {
  nested <- function(depth) Reduce(function(inner, i) as.call(list(quote(g), inner)), seq_len(depth), quote(x))
  wide <- function(calls, arguments = 50) as.call(c(quote(g), rep(list(as.call(c(quote(g), as.list(1:arguments)))), calls)))
  # The compiler itself could not walk these defaults.
  with_default <- function(default) .Internal(bcClose(pairlist(x = default), compiler::compile(NULL), globalenv()))
  doubling <- Reduce(function(inner, i) as.call(list(quote(g), inner, inner)), 1:16, 1)
  is_examinable <- function(f) equivalent(f, f)

  expect_true(is_examinable(with_default(nested(500))))
  expect_true(is_examinable(holding(wide(30))))
  expect_false(is_examinable(holding(wide(45))))
  expect_false(is_examinable(with_default(nested(5000))))
  expect_false(is_examinable(with_default(doubling)))
  expect_true(is_examinable(holding(wide(1, 200))))
  expect_false(is_examinable(holding(wide(1, 300))))
  for (constant in list(1:3, list(1), c(a = 1), globalenv())) {
    expect_false(is_examinable(holding(constant)))
  }
})

test_that("byte code's constants are compared within a budget, and shared ones only once", {
  code <- .Internal(disassemble(compiler::compile(NULL)))
  with_constant <- function(constant) {
    .Internal(bcClose(NULL, .Internal(mkCode(code[[2]], c(code[[3]], list(constant)))), globalenv()))
  }
  same <- function(a, b = a) equivalent(with_constant(a), with_constant(b))
  doubling <- function(leaf) Reduce(function(inner, i) list(inner, inner), 1:20, leaf)
  cyclic <- list(NULL)
  .Call(data.table:::Csetlistelt, cyclic, 1L, cyclic)

  expect_true(same(doubling(1), doubling(1)))
  expect_false(same(doubling(1), doubling(2)))
  expect_true(same(0, -0))
  expect_true(same(structure(1L, class = "index"), structure(1L, class = "index")))
  expect_false(same(structure(1L, class = "index"), structure(1L, class = "other")))
  expect_true(same(rep(list(1), 100000)))
  expect_false(same(rep(list(1), 200000)))
  expect_false(same(structure(1L, within = doubling(1))))
  expect_false(same(cyclic))
  expect_false(same(structure(1, class = "index")))
  expect_false(same(new.env(), new.env()))
})

test_that("a profile matches the functions that it captured, and counts them", {
  home <- new.env()
  f <- stand_in(function(x = 1) x, home)
  profile <- .Call(C_quarvel_expected_numeric_profile, list(sum, f, "not captured"), 2L)
  matches <- function(value, index, of = profile) .Call(C_quarvel_test_numeric_proof, value, of, index)
  gc()
  .Call(C_quarvel_numeric_proof_stats, TRUE)

  expect_true(matches(sum, 1L))
  expect_true(matches(stand_in(function(x = 1) x, home), 2L))
  for (other in list(sum, stand_in(function(x = 2) x, home), stand_in(function(x = 1) -x, home),
                     stand_in(function(x = 1) x, new.env()), structure(f, note = 1))) {
    expect_false(matches(other, 2L))
  }
  for (index in list(0L, 3L, NA_integer_, 1)) expect_false(matches(NULL, index) || matches(sum, index))
  expect_false(matches(sum, 1L, unserialize(serialize(profile, NULL))))
  expect_false(matches(sum, 1L, C_quarvel_test_numeric_proof$address))
  expect_identical(.Call(C_quarvel_numeric_proof_stats, TRUE), c(functions = 2, closures = 1))
  expect_identical(.Call(C_quarvel_numeric_proof_stats, FALSE), c(functions = 0, closures = 0))

  expect_type(.Call(C_quarvel_expected_numeric_profile, rep(list(sum), 129), 128L), "externalptr")
  refused <- list(
    list(rep(list(sum), 129), 129L), list(list(sum), 2L), list(list(sum), 0L), list(list(sum), 1),
    list(list(1), 1L), list(list(eval(str2lang("function() 1"))), 1L)
  )
  for (case in refused) expect_null(.Call(C_quarvel_expected_numeric_profile, case[[1]], case[[2]]))
})

test_that("the execution probe tells whether byte code ignores a masked base function", {
  probe <- function(source, optimize) {
    f <- compiler::cmpfun(eval(str2lang(source), globalenv()), list(optimize = optimize))
    .Call(C_quarvel_metadata_execution_profile, f)
  }
  expect_true(probe('function() vector("list", 1L)', 3))
  expect_false(probe('function() vector("list", 1L)', 0))
  expect_false(probe('function() vector("list", 1)', 3))
  expect_false(probe('function() vector(mode = "list", 1L)', 3))
  expect_false(probe('function(x) vector("list", 1L)', 3))
})

test_that("the helper entry is sys.function(), sealed off from any masking", {
  pair <- list(sys.function, .Internal)
  entry <- .Call(C_quarvel_numeric_entry_state, pair)
  expect_identical(entry[[2]], pair)
  sealed <- environment(entry[[1]])
  expect_identical(as.list(sealed, all.names = TRUE), list(.Internal = .Internal))
  expect_identical(parent.env(sealed), emptyenv())
  expect_true(environmentIsLocked(sealed) && bindingIsLocked(".Internal", sealed))

  for (other in list(list(sys.call, .Internal), list(sys.function, sum), rev(pair), pair[1], NULL)) {
    expect_null(.Call(C_quarvel_numeric_entry_state, other))
  }
})

test_that("scalar arithmetic's public dependencies are proven from the caller's frame", {
  world <- local_stand_ins()
  probe <- stand_in(function(list16) .Call(C_quarvel_probe_scalar_public_dependencies, list16), world$package)
  admits <- function() probe(world$package$scalar)
  expect_relies_on(
    admits, world$package,
    c(words("getExportedValue suppressWarnings + - :: is.numeric as.double .Machine"), dependency_names$math),
    others = words("list list2 parent.frame")
  )
  expect_relies_on(admits, world$vctrs, words("vec_recycle_common list2 { .External2 .__NAMESPACE__."))
  expect_relies_on(admits, world$rlang, words("{ .External2"))
  expect_relies_on(admits, world$vctrs$.__NAMESPACE__.$exports, "vec_recycle_common")
  expect_false(with_binding(world$vctrs$.__NAMESPACE__., "spec", "rlang", admits()))
  expect_false(with_binding(world$package, ".Machine", list(double.xmax = 1e308), admits()))
  for (i in 1:16) expect_false(probe(replace(world$package$scalar, i, list(impostor))), label = i)
  expect_true(probe(scalar_dependencies(asNamespace("vctrs"))))
})

test_that("a chain of environments is followed only so far, and never through R code", {
  list16 <- local_stand_ins()$package$scalar
  sees <- function(env, formula = ~ x + 1) {
    environment(formula) <- env
    .Call(C_quarvel_probe_caller_plus, formula, list16)
  }
  below_base <- function(depth) Reduce(function(env, i) new.env(parent = env), seq_len(depth), baseenv())
  env <- below_base(1)

  expect_true(sees(below_base(15)))
  expect_false(sees(below_base(16)))
  expect_false(sees(structure(below_base(1), class = "dispatches")))
  expect_false(sees(emptyenv()))
  for (bind in c(assign, bind_promise, bind_active)) {
    expect_false(with_binding(env, "+", impostor, sees(env), bind))
  }
  delayedAssign("+", .Primitive("+"), assign.env = env)
  expect_false(sees(env))
  force(env$`+`)
  expect_true(sees(env))

  expect_relies_on(function() sees(env, ~ abs(x - 1)), env, c("abs", "-"), others = "+")
  expect_false(sees(env, ~ x * 1))
  expect_false(sees(env, ~x))
})

test_that("the canonical attribute plan is bound in the helper's frame, once", {
  package <- local_stand_ins()$package
  plan <- package$.dta_attribute_plan
  source <- list(stata.storage = "double", class = "dta_numeric")
  .Call(C_quarvel_attribute_plan_stats, TRUE)

  frame <- plan(source)
  expect_identical(mget(c("admitted", "again", "unknown"), frame),
                   list(admitted = TRUE, again = FALSE, unknown = character()))
  for (other in list(rev(source), c(source, label = "x"), unname(source), structure(source, class = "x"))) {
    expect_false(plan(other)$admitted)
  }

  elsewhere <- stand_in(function(source, given) {
    force(source)
    c(.Call(C_quarvel_canonical_attribute_plan, given, .metadata_state), exists("unknown", inherits = FALSE))
  }, package)
  expect_identical(elsewhere(source, source), c(TRUE, FALSE))
  expect_identical(elsewhere(source, as.list(unlist(source))), c(FALSE, FALSE))
  expect_identical(elsewhere(source, NULL), c(FALSE, FALSE))
  expect_identical(.Call(C_quarvel_attribute_plan_stats, FALSE), 1)
})

test_that("the attribute plan relies on its functions, and on unique() having no string method", {
  package <- local_stand_ins()$package
  expected <- package$.metadata_state$dependencies
  holds <- function(list = expected, env = package) .Call(C_quarvel_metadata_dependencies_unchanged, env, list)
  generate_only <- words(".generate_attributes ! > any class")
  expect_relies_on(holds, package, c(setdiff(names(expected), generate_only), "unique.character"), generate_only)
  expect_relies_on(holds, globalenv(), "unique.character", others = "unique")
  expect_relies_on(holds, base_methods, "unique.character")
  expect_false(holds(rev(expected)))
  expect_false(holds(expected[-29]))

  # Base's own code would still see the other function.
  local_binding(package, ".set_ops_need_as_vector", expected$.set_ops_need_as_vector)
  expect_relies_on(holds, environment(expected$.set_ops_need_as_vector), ".set_ops_need_as_vector")

  # Dispatch skips the search path.
  attach(list(unique.character = impostor), name = "methods_on_the_path")
  on.exit(detach("methods_on_the_path"), add = TRUE)
  expect_true(holds())
})
