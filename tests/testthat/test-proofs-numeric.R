local_size_minimum <- function(rows, frame = parent.frame()) {
  previous <- .Call(C_quarvel_test_numeric_size_minimum, rows)
  do.call(on.exit, list(bquote(.Call(C_quarvel_test_numeric_size_minimum, .(previous))), add = TRUE), envir = frame)
}

tagged_a <- tagged("a")
# A missing value whose tag is no letter.
tagged_badly <- readBin(as.raw(c(0xa2, 0x07, 0, 0, 0x31, 0, 0xf0, 0x7f)), "double", endian = "little")

expect_column <- function(column, values, storage, classed = TRUE) {
  expect_identical(attributes(column), if (classed) attributes(dta_column(0, storage)))
  expect_identical(if (is_owned(column)) "double" else compact_storage(column), storage)
  expect_identical(anyNA(column), anyNA(values))
  expect_values(column, values)
}

ordinary_column <- function(values) `attributes<-`(values, attributes(dta_column(0, "double")))

is_forced <- function(name, frame) !rlang::env_binding_are_lazy(frame, name)[[1]]

test_that("scalar arithmetic keeps or widens the column's storage", {
  add <- local_stand_ins()$package$.dta_arith_base
  local_size_minimum(0L)
  .Call(C_quarvel_numeric_entry_stats, TRUE)
  bytes <- dta_column(c(1, 2, tagged_a), "byte")
  longs <- dta_column(c(1, 2), "long")
  doubles <- dta_column(c(0.5, NA), "double")

  frame <- add(bytes, 1, "+")
  expect_true(frame$admitted && is_forced("x", frame) && is_forced("minimum", frame))
  expect_column(frame$native, c(2, 3, NA), "byte")
  expect_column(add(bytes, 200L, "+")$native, c(201, 202, NA), "int")
  expect_column(add(10, bytes, "-", "byte")$native, c(9, 8, NA), "byte")
  expect_column(add(longs, 1e10, "-")$native, c(1, 2) - 1e10, "double")
  expect_column(add(doubles, TRUE, "+")$native, c(1.5, NA), "double")

  labelled <- structure(doubles, label = "x")
  empty <- dta_column(double(), "byte")
  declined <- alist(
    add(bytes, 1, "*"), add(bytes, NA, "+"), add(bytes, Inf, "+"), add(bytes, bytes, "+"),
    add(1, 1, "+", "double"), add(bytes, 1, "+", "int"), add(doubles, 1, "+", "float"),
    add(labelled, 1, "+"), add(empty, 1, "+"), add(bytes, stop("forced"), "+"),
    add(bytes, 1, "+", stop("forced")), add(bytes, 1)
  )
  for (call in declined) {
    frame <- eval(call)
    expect_false(frame$admitted || exists("native", frame, inherits = FALSE), label = deparse1(call))
  }
  expect_identical(.Call(C_quarvel_numeric_entry_stats, FALSE), c(construct = 0, computed = 0, scalar = 5, holds = 0))
})

test_that("a computed result takes the smallest storage from its minimum up", {
  computed <- local_stand_ins()$package$.dta_computed
  local_size_minimum(0L)
  cases <- list(
    list(c(-127, 100, tagged_a), "byte", "byte"),
    list(c(1, 101), "byte", "int"),
    list(c(1, -32768), "byte", "long"),
    list(c(1, 2), "long", "long"),
    list(c(1, 1.5, 2, NA), "byte", "float"),
    list(c(1, 2^32), "int", "float"),
    list(c(1, 2^32), "long", "double"),
    list(c(1, 1e39), "byte", "double"),
    list(c(1, tagged_a), "double", "double"),
    list(c(rep(1, 20000), 300, rep(1, 20000)), "byte", "int"),
    list(double(), "float", "float")
  )
  for (case in cases) {
    values <- case[[1]]
    minimum <- case[[2]]
    expect_column(computed(values, minimum)$native, values, case[[3]])
  }
  unstorable <- c(1, Inf, NaN, -1e308)
  expect_column(computed(unstorable, "byte")$native, c(1, NA, NA, NA), "byte")
  expect_column(computed(unstorable, "double")$native, c(1, NA, NA, NA), "double")

  for (values in list(tagged_badly, c(a = 1), 1L, as.numeric(1:3))) expect_false(computed(values, "byte")$admitted)
  expect_false(computed(1, "str8")$admitted)
  expect_false(computed(1, "byte", 1L)$admitted)
})

test_that("doubles are constructed and validated only if a Stata double holds them all", {
  package <- local_stand_ins()$package
  construct <- package$.construct_dta_numeric
  holds <- package$.dta_storage_holds
  local_size_minimum(0L)
  .Call(C_quarvel_numeric_entry_stats, TRUE)

  for (values in list(c(1.5, 8e307), c(1, NA, tagged_a))) {
    expect_column(construct(values)$native, values, "double")
    frame <- holds(values)
    expect_true(frame$admitted && is_forced("doubles", frame))
  }
  for (values in list(c(NA, NaN), c(rep(1, 20000), Inf), 9e307, tagged_badly, c(a = 1), 1L)) {
    expect_false(construct(values)$admitted || holds(values)$admitted)
  }
  expect_false(construct(1, 1L)$admitted || construct(1, temporal = 1L)$admitted)
  expect_false(construct(1, storage = "float")$admitted || holds(1, "float")$admitted)
  expect_identical(.Call(C_quarvel_numeric_entry_stats, TRUE), c(construct = 2, computed = 0, scalar = 0, holds = 2))

  owned <- owned_column(c(1, 2))
  expect_length(copied_bytes(frame <- construct(owned)), 0)
  expect_column(frame$native, c(1, 2), "double")
  expect_null(attributes(owned))
})

test_that("given an environment, the routines answer with their result", {
  package <- local_stand_ins()$package
  .Call(C_quarvel_numeric_entry_stats, TRUE)
  env <- list2env(list(x = 10, y = dta_column(1, "double"), op = "-", minimum = "double", temporal = 0L, storage = "double"),
                  parent = package)
  subtract <- function(x, y) .Call(C_quarvel_scalar_arithmetic, x, y, env, package$declared, package$scalar)

  expect_column(subtract(5, c(1, 2)), c(4, 3), "double", classed = FALSE)
  expect_null(subtract(5, env$y))
  expect_null(subtract(c(1, 2), 5))
  env$y <- dta_column(c(1, 2), "byte")
  env$minimum <- "byte"
  expect_column(subtract(5, env$y), c(4, 3), "byte", classed = FALSE)

  computed <- .Call(C_quarvel_computed_numeric, c(a = 1, b = 200), env, package$declared, package$math)
  expect_identical(computed[[2]], "int")
  expect_column(computed[[1]], c(1, 200), "int", classed = FALSE)
  expect_column(.Call(C_quarvel_construct_double, c(1, NA), env, package$validation), c(1, NA), "double", classed = FALSE)
  expect_true(.Call(C_quarvel_double_fits, c(1, NA), env, package$validation))
  expect_null(.Call(C_quarvel_double_fits, c(1, NaN), env, package$validation))
  expect_null(.Call(C_quarvel_construct_double, 1, "no environment", package$validation))
  expect_identical(sum(.Call(C_quarvel_numeric_entry_stats, FALSE)), 0)
})

test_that("each helper relies on just the functions that its R code would call", {
  world <- local_stand_ins()
  package <- world$package
  local_size_minimum(0L)
  helpers <- as.list(package, all.names = TRUE)
  column <- dta_column(1, "byte")
  owned <- owned_column(1)
  computing <- function(value, minimum) {
    force(value)
    function() helpers$.dta_computed(value, minimum)$admitted
  }

  validating <- words(".tab_missing_codes .invalid_dta_observed rep identical / $ .Call .Machine .numeric_helper_state")
  building <- c(validating, words(
    ".encode_dta_temporal .metadata_copy .repair_data_table_container .dta_storage_class attr<- paste0 names<-",
    "names c { return <- if [[ list .Internal .dta_temporal_none as.double .double_combine_state",
    "names<-.dta_numeric names<-.dta_double names<-.vctrs_vctr names<-.double names<-.default"
  ))
  arithmetic <- c(building, dependency_names$math, words(
    ".dta_computed .dta_storage_candidates .construct_dta_numeric_trusted .declared_dta_storage"
  ))
  computed <- c(arithmetic, "names<-.dta_byte", "names<-.dta_float")
  constructing <- c(building, dependency_names$validation, words(".construct_dta_numeric is.factor %in% dim"))
  paths <- list(
    list(function() helpers$.dta_arith_base(column, 1, "+")$admitted, c(arithmetic, words(
      ".dta_arith_base .dta_read_is_na .collapse_missing .dta_data .metadata_view is.primitive :: attributes<-",
      "+ names.dta_numeric names.default"
    ))),
    list(computing(2^32, "long"), computed),
    list(computing(1, "byte"), c(computed, ".dta_storage")),
    list(computing(NA_real_, "float"), c(computed, ".dta_storage")),
    list(computing(1.5, "byte"), c(computed, ".dta_storage", ".dta_float_max")),
    list(computing(1e39, "byte"), c(computed, ".dta_float_max")),
    list(function() helpers$.construct_dta_numeric(1)$admitted, constructing),
    list(function() helpers$.construct_dta_numeric(owned)$admitted, c(constructing, "isTRUE")),
    list(function() helpers$.dta_storage_holds(1)$admitted,
         c(validating, dependency_names$validation, ".dta_storage_holds"))
  )
  everything <- c(dependency_names$numeric, unlist(lapply(paths, `[[`, 2)))
  for (path in paths) expect_relies_on(path[[1]], package, path[[2]], everything)

  admits <- computing(1, "byte")
  expect_relies_on(admits, world$vctrs, words(
    "names<-.vctrs_vctr names<-.dta_int names_repair_missing NextMethod is.null length != && if { return <- .Internal"
  ), dependency_names$combine_primitives)
  expect_relies_on(admits, base_methods, words("names<-.vctrs_vctr names<-.dta_long names<-.default"))
})

test_that("a profile of the dependencies is used when it was made from them", {
  package <- local_stand_ins()$package
  local_size_minimum(0L)
  state <- package$.numeric_helper_state
  holds <- package$.dta_storage_holds
  matches <- function(functions, count) {
    state$proof <- .Call(C_quarvel_expected_numeric_profile, functions, count)
    .Call(C_quarvel_numeric_proof_stats, TRUE)
    expect_true(holds(1)$admitted)
    unname(.Call(C_quarvel_numeric_proof_stats, FALSE))
  }
  expect_identical(matches(state$dependencies, 49L), c(0, 0))
  expect_identical(matches(state$dependencies[1:53], 50L), c(0, 0))
  # Three helpers, and five base functions twice, of which only identical() is a closure.
  expect_identical(matches(state$dependencies, 50L), c(13, 5))
  expect_relies_on(function() holds(1)$admitted, package, words(".tab_missing_codes .Call"), "paste0")
})

test_that("only the captured helper itself is served", {
  package <- local_stand_ins()$package
  local_size_minimum(0L)
  holds <- package$.dta_storage_holds
  variant <- stand_in(function(doubles, storage = "double") .Call(C_quarvel_double_fits, NULL, NULL, validation), package)
  expect_false(variant(1))
  expect_true(stand_in(env = package, quoted = stand_in_helpers$.dta_storage_holds)(1)$admitted)

  state <- package$.numeric_helper_state
  unsealed <- state$entry
  unsealed[[1]] <- sys.function
  for (entry in list(unsealed, list(impostor, state$entry[[2]]), state$entry[1], NULL)) {
    expect_false(with_binding(state, "entry", entry, holds(1)$admitted))
  }
  for (name in c("entry", "dependencies")) {
    for (bind in c(bind_promise, bind_active)) expect_false(with_binding(state, name, NULL, holds(1)$admitted, bind))
  }
})

test_that("the size gate measures a variable without evaluating anything", {
  gate <- stand_in(function(bits, x, y, result, doubles) {
    .Call(C_quarvel_test_numeric_size_gate, bits)
  }, asNamespace("quarvel"))
  outcome <- function(passed) {
    .Call(C_quarvel_numeric_size_stats, TRUE)
    force(passed)
    counted <- names(which(.Call(C_quarvel_numeric_size_stats, FALSE) == 1))
    expect_identical(passed, any(endsWith(counted, "continue")))
    counted
  }
  long <- double(2048)
  short <- double(2047)
  integers <- integer(2048)
  compact <- dta_column(long, "int")
  owned <- dta_column(long, "double")
  foreign <- as.numeric(1:5000)
  makeActiveBinding("active", function() stop("called"), environment())
  delayedAssign("circular", circular)
  ring <- new.env()
  delayedAssign("lost", nowhere, ring)
  try(parent.env(ring) <- new.env(parent = ring), silent = TRUE) # a newer R refuses rings itself
  on.exit(parent.env(ring) <- emptyenv())
  passing_on <- function(...) gate(2L, result = ..1)

  cases <- alist(
    computed.continue = gate(2L, result = long), computed.small = gate(2L, result = short),
    computed.unknown = gate(2L, result = integers), computed.unknown = gate(2L, result = stop("forced")),
    computed.unknown = gate(2L, result = active), computed.unknown = gate(2L, result = circular),
    computed.unknown = gate(2L, result = lost), computed.unknown = passing_on(long), computed.unknown = gate(2L),
    construct.continue = gate(4L, compact), construct.unknown = gate(4L, foreign),
    holds.continue = gate(8L, doubles = owned), holds.small = gate(8L, long, doubles = 1),
    scalar.continue = gate(1L, long), scalar.continue = gate(1L, 1, integers), scalar.small = gate(1L, 1, short),
    scalar.unknown = gate(1L, "x", long), scalar.unknown = gate(1L, 1, "y")
  )
  for (i in seq_along(cases)) {
    expect_identical(outcome(eval(cases[[i]])), names(cases)[i], label = deparse1(cases[[i]]))
  }
  expect_identical(outcome(gate(3L, long)), character())

  holds <- local_stand_ins()$package$.dta_storage_holds
  expect_identical(outcome(holds(long)$admitted), "holds.continue")
  expect_identical(outcome(holds(short)$admitted), "holds.small")

  for (value in list(-1L, NA_integer_, 5, c(1L, 2L))) {
    expect_refusal(.Call(C_quarvel_test_numeric_size_minimum, value), "size minimum must be a nonnegative integer")
  }
  expect_identical(.Call(C_quarvel_test_numeric_size_minimum, NULL), 2048L)
  local_size_minimum(0L)
  expect_true(gate(3L))
})

test_that("the trusted constructor stores values and codes as they come", {
  trusted <- function(values, codes, storage = 0L, temporal = 0L) {
    .Call(C_quarvel_construct_numeric_trusted, values, codes, storage, temporal)
  }
  for (code in 0:3) {
    expect_column(trusted(c(-5, 0, 0), c(NA, 0L, 97L), code), c(-5, NA, tagged_a),
                  c("byte", "int", "long", "float")[code + 1], classed = FALSE)
  }
  expect_column(trusted(as.numeric(1:3), rep(NA_integer_, 3)), c(1, 2, 3), "byte", classed = FALSE)
  expect_column(trusted(c(1.9, 102), c(NA_integer_, NA)), c(1, tagged_a), "byte", classed = FALSE)
  expect_identical(trusted(3653, NA_integer_, 2L, 1L)[[1]], 0)

  expect_refusal(trusted(1L, 0L), "invalid trusted Stata numeric construction buffers")
  expect_refusal(trusted(1, integer()), "invalid trusted Stata numeric construction buffers")
  expect_refusal(trusted(1, 0L, 4L), "invalid compact Stata numeric storage type")
  expect_refusal(trusted(1, 0L, 4L, 3L), "invalid compact Stata temporal storage type")
  expect_refusal(trusted(1, 65L), "invalid trusted Stata numeric missing code")
})

combiner <- function(world) {
  function(pieces, indices = NULL, unchop = world$vctrs$list_unchop,
           state = world$package$.double_combine_state$dependencies) {
    .Call(C_quarvel_try_combine_double, pieces, indices, unchop, state, world$package$.metadata_state$dependencies)
  }
}

test_that("double columns are concatenated, or scattered over a permutation of the rows", {
  combine <- combiner(local_stand_ins())
  pieces <- list(dta_column(c(1, 2), "double"), ordinary_column(tagged_a), dta_column(double(), "double"))
  expect_column(combine(pieces[1]), c(1, 2), "double")
  expect_identical(copied_bytes(column <- combine(pieces, list(c(3L, 1L), 2L, integer()))),
                   c(combine_copied_payload_bytes = 24, combine_root_r_bytes = 24, combine_partition_r_bytes = 1))
  expect_column(column, c(2, tagged_a, 1), "double")

  values <- runif(40000)
  rows <- sample(80000)
  long <- list(dta_column(values, "double"), dta_column(-values, "double"))
  expect_column(combine(long), c(values, -values), "double")
  expect_column(combine(long, list(rows[1:40000], rows[-(1:40000)])), c(values, -values)[order(rows)], "double")

  for (rows in list(c(1L, 2L), c(1L, 4L), c(0L, 1L), c(NA, 1L), c(1, 3), 1L)) {
    expect_null(combine(pieces, list(rows, 2L, integer())))
  }
  expect_null(combine(pieces, list(c(2L, 1L))))
  for (piece in list(ordinary_column(Inf), ordinary_column(NaN), dta_column(1, "float"), 1,
                     structure(pieces[[1]], label = "x"))) {
    expect_null(combine(c(pieces, list(piece))))
  }
  expect_null(combine(list()))
  expect_null(combine(setNames(pieces, letters[1:3])))
})

test_that("the combine relies on all that list_unchop() would reach", {
  world <- local_stand_ins()
  combine <- combiner(world)
  pieces <- list(dta_column(1, "double"))
  admits <- function(...) !is.null(combine(pieces, ...))
  methods <- function(generic) paste0(generic, words(".dta_numeric .dta_double .vctrs_vctr .double"))
  base <- c(dependency_names$combine_base, dependency_names$combine_primitives)
  of_base <- c(methods("names"), methods("dim"), methods("names<-"), words("names.default dim.default names<-.default"))

  expect_relies_on(admits, world$package, c(
    base, of_base, dependency_names$combine_helpers, dependency_names$validation,
    words("as.double.dta_numeric names dim as.double names<- .Machine .dta_storage isTRUE unique")
  ), others = ".dta_computed")
  expect_relies_on(admits, world$vctrs, c(base, methods("names"), methods("vec_ptype_finalise"), words(
    "names names_repair_missing check_dots_empty0 current_env vec_restore.dta_numeric vec_ptype_finalise.default",
    "names<-.double names<-.default .__S3MethodsTable__."
  )), others = methods("dim"))
  expect_relies_on(admits, world$rlang, c(base, words("check_dots_empty0 current_env")))
  expect_relies_on(admits, world$vctrs$.__S3MethodsTable__.,
                   c(dependency_names$combine_methods[1:4], methods("vec_ptype"), methods("vec_ptype_finalise")))
  expect_relies_on(admits, base_methods, of_base)
  expect_relies_on(admits, globalenv(),
                   c(dependency_names$combine_methods[1:3], methods("vec_ptype"), "names<-.vctrs_vctr"))
  expect_false(admits(unchop = impostor))

  previous <- options(vctrs.no_guessing = FALSE)
  on.exit(options(previous), add = TRUE)
  expect_true(admits())
  options(vctrs.no_guessing = TRUE)
  expect_false(admits())
})

test_that("a malformed combine state is declined", {
  world <- local_stand_ins()
  combine <- combiner(world)
  local_size_minimum(0L)
  complete <- function(state) .Call(C_quarvel_double_combine_dependencies, state)
  state <- do.call(captured_combine_state, world)
  expect_identical(complete(state), append(state, c(world$vctrs$.__S3MethodsTable__., base_methods), 7))

  for (i in 1:9) expect_null(complete(replace(state, i, list(list()))))
  expect_null(complete(replace(state, 7, "vctrs-0.7.4")))
  expect_null(complete(replace(state, 3, list(state[[3]][c(2, 1, 3:8)]))))
  for (i in 1:5) {
    broken <- state
    broken[[9]][[i]] <- double(length(state[[9]][[i]]))
    local_binding(world$package$.double_combine_state, "dependencies", complete(broken))
    expect_null(combine(list(dta_column(1, "double"))))
    expect_identical(world$package$.construct_dta_numeric(1)$admitted, i %in% c(1, 5))
  }
})

test_that("the combined column is bound in the helper's frame, or in its caller's", {
  world <- local_stand_ins()
  package <- world$package
  pieces <- list(dta_column(1, "double"), dta_column(2, "double"))
  mask <- list(size = 2L, rows = list(2L, 1L))

  frame <- package$combine(pieces)
  expect_true(frame$admitted && is_forced("pieces", frame))
  expect_column(frame$result, c(1, 2), "double")
  frame <- package$combine_masked(pieces, mask)
  expect_true(frame$admitted && is_forced("chunks", frame) && is_forced("mask", frame))
  expect_column(frame$value, c(2, 1), "double")

  admits <- function(with = mask) package$combine_masked(pieces, with)$admitted
  expect_relies_on(admits, package, words("<- :: $ .double_combine_state .metadata_state"))
  expect_relies_on(admits, world$vctrs, "list_unchop")
  padded <- function(length) c(mask, setNames(as.list(3:length), 3:length))
  for (other in list(mask[1], padded(129), list2env(mask))) expect_false(admits(other))
  other <- padded(128)
  expect_true(admits(other))
  expect_false(package$combine(stop("forced"))$admitted)
  expect_false(package$combine_for_caller(pieces, mask))

  locked <- stand_in(function(pieces) {
    result <- NULL
    lockBinding("result", environment())
    .Call(C_quarvel_combine_double_into_current, FALSE, .double_combine_state, .metadata_state)
  }, package)
  expect_false(locked(pieces))
})

test_that("the results survive a collection at every allocation", {
  package <- local_stand_ins()$package
  local_size_minimum(0L)
  bytes <- dta_column(1, "byte")
  pieces <- list(dta_column(1, "double"), dta_column(2, "double"))
  mask <- list(rows = list(2L, 1L))
  frames <- with_gctorture(list(
    package$.dta_arith_base(bytes, 200, "+"), package$.dta_computed(0.1, "double"),
    package$.construct_dta_numeric(3), package$combine_masked(pieces, mask)
  ))
  expect_column(frames[[1]]$native, 201, "int")
  expect_column(frames[[2]]$native, 0.1, "double")
  expect_column(frames[[3]]$native, 3, "double")
  expect_column(frames[[4]]$value, c(2, 1), "double")
})
