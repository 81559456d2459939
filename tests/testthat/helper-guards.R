# What the package's R code prepares for the guards, made from the real base R, rlang and vctrs and a
# stand-in for the package's own namespace. It registers methods: use it only inside with_gates().

guard_names <- list(
  base = c(
    "is.data.frame", "anyDuplicated", "isTRUE", "identical", "eval", "getOption", "unique", "exists",
    "vapply", "lapply", "new.env", "as.list", "parent.frame", "suppressWarnings", "getExportedValue",
    "unique.default", "anyDuplicated.default", "as.list.default", "c", "$", "missing", "&&", "if",
    "return", "!", "is.null", ".Call", "attr<-", "attributes<-"
  ),
  base16 = c(
    ".row_names_info", "%in%", "all.names", "character", "environment", "is.factor", "is.primitive",
    "isNamespace", "logical", "numeric", "parent.env", "paste", "paste0", "setdiff", "unique.default",
    "anyDuplicated.default"
  ),
  rlang = c("is_bool", "is_formula", "is_quosure", "quo_get_env", "quo_get_expr", "quo_is_missing"),
  slots = c(
    "new.env", "setdiff", ".set_ops_need_as_vector", "isa", "%in%", "unique", "unique.default",
    "tryCatch", "identical", "parent.frame", "environment", "obj_address", "maybe_missing", "is_missing"
  )
)

guard_env <- function(...) list2env(list(...), parent = emptyenv())

# An equal function that shares nothing with f but its environment, as if read from a file.
frozen_copy <- function(f) {
  bytes <- serialize(f, NULL, refhook = function(env) if (identical(env, environment(f))) "enclosure")
  unserialize(bytes, refhook = function(name) environment(f))
}

quosure <- function(expression, env = emptyenv()) rlang::new_quosure(expression, env)

# The `arguments` of generate and replace.
verb_arguments <- function(target, values, env) {
  list(variable = quosure(target), values = quosure(values, env), where = quosure(NULL))
}

# The bindings with which a guard environment lists closures: one label for each environment.
listed_closures <- function(labels, envs) {
  list(envs = envs, labels = labels, live = unname(Map(get, labels, envs)))
}

new_guarded_package <- function() {
  vctrs <- asNamespace("vctrs")
  package <- new.env(parent = asNamespace("quarvel"))
  package$.__S3MethodsTable__. <- new.env(parent = baseenv())
  define <- function(name, code, table = new.env()) {
    package[[name]] <- table[[name]] <- stand_in(env = package, quoted = code)
  }
  define("Ops.dta_numeric", quote(function(e1, e2) get(.Generic)(as.vector(e1), as.vector(e2))), base_methods)
  define("length.vornel", quote(function(x) length(unclass(x))), base_methods)
  define("vec_proxy.dta_numeric", quote(function(x, ...) invisible(x)), vctrs$.__S3MethodsTable__.)
  define("vec_arith.dta_numeric", quote(function(op, x, y, ...) stop(op)), vctrs$.__S3MethodsTable__.)
  define("vec_arith.dta_numeric.numeric", quote(function(op, x, y, ...) stop(x)), package$.__S3MethodsTable__.)
  for (name in c("filler", "helper", "plain_helper", "grouped_helper", paste0("bracket_", 1:4))) {
    define(name, bquote(function(x, n = 1) c(x, .(name))))
  }
  package$is_null <- is.null

  # Registered methods are promises until they are first used.
  registered <- c("+.vctrs_vctr", "names<-.vctrs_vctr", "unique.default", "anyDuplicated.default", "as.list.default")
  mget(registered, base_methods)
  package
}

s3_guard_env <- function(package, bracket = FALSE) {
  vctrs <- asNamespace("vctrs")
  methods <- c(
    package$Ops.dta_numeric, vctrs$`+.vctrs_vctr`, vctrs$vec_arith, package$vec_arith.dta_numeric,
    package$vec_arith.dta_numeric.numeric, package$vec_arith.dta_numeric, `+`,
    package$vec_proxy.dta_numeric, anyDuplicated.default, as.list.default, unique.default,
    vctrs$`names<-.vctrs_vctr`
  )
  guard_env(
    tables = list(base_methods, vctrs$.__S3MethodsTable__., package$.__S3MethodsTable__.),
    live = if (bracket) methods else methods[1:7], namespaces = list(vctrs, package)
  )
}

bracket_guard_env <- function(package) {
  env <- s3_guard_env(package, bracket = TRUE)
  env$snapshots <- lapply(paste0("bracket_", 1:4), function(name) .Call(C_snap_new, mget(name, package), package))
  env$primitives <- captured(c(guard_names$base[19:29], "+", "-", "abs", "length", "names", "list", "nargs"))
  env$length_method <- package$length.vornel
  .Call(C_bracket_s3_init, NULL)
  env
}

public48_guard_env <- function(package) {
  vctrs <- asNamespace("vctrs")
  labels <- rep("filler", 58)
  envs <- rep(list(package), 58)
  in_base <- c(13, 14, 15, 33)
  labels[in_base] <- c("parent.frame", "suppressWarnings", "getExportedValue", "withCallingHandlers")
  labels[c(40, 41, 51)] <- c("list2", "vec_recycle_common", "names<-.vctrs_vctr")
  envs[in_base] <- list(baseenv())
  envs[c(40, 41, 51)] <- list(parent.env(vctrs), vctrs, vctrs)
  env <- do.call(guard_env, listed_closures(labels, envs))
  env$expected <- lapply(env$live, function(f) formals(frozen_copy(f)))
  .Call(C_quarvel_probe_public48_capture, env)
  env
}

# Captures base's nrow() and one function of the package, which needs the gates open.
extra_guard_env <- function(package, label, ...) {
  env <- do.call(guard_env, c(listed_closures(c("nrow", label), list(baseenv(), package)), list(...)))
  env$frozen <- lapply(env$live, frozen_copy)
  .Call(C_quarvel_probe_gen_extra_capture, env)
  env
}

vctrs_guard_env <- function(package) {
  size <- vctrs::vec_size
  proxy <- package$vec_proxy.dta_numeric
  guard_env(
    namespace = asNamespace("vctrs"), frozen_source = frozen_copy(size), frozen_code = frozen_copy(size),
    proxy_namespace = package, proxy_table = asNamespace("vctrs")$.__S3MethodsTable__.,
    proxy_source = frozen_copy(proxy), proxy_code = frozen_copy(proxy)
  )
}

# Every guard environment, ready for its guard to pass when the gates are open. `caller` is a user's
# environment: quosures need one, since the tests' own reach base's namespace before the global one.
new_guards <- function() {
  package <- new_guarded_package()
  frozen <- function(names, env = baseenv()) lapply(captured(names, env), frozen_copy)
  grouped_labels <- c("match", "identity", rep("grouped_helper", 17))
  package$guards <- guard_env(
    package = package,
    caller = new.env(parent = globalenv()),
    base = guard_env(frozen = frozen(guard_names$base)),
    base16 = guard_env(source = frozen(guard_names$base16), compiled = frozen(guard_names$base16)),
    rlang = guard_env(namespace = asNamespace("rlang"), frozen = frozen(guard_names$rlang, asNamespace("rlang"))),
    vctrs = vctrs_guard_env(package),
    s3 = s3_guard_env(package),
    bracket = bracket_guard_env(package),
    public48 = public48_guard_env(package),
    namespace = guard_env(namespace = package),
    scalar_dependencies = scalar_dependencies(asNamespace("vctrs")),
    extra = extra_guard_env(
      package, "helper",
      primitive_length = length, primitive_bracket2 = `[[`, primitive_minus = `-`,
      primitive_names_set = `names<-`, primitive_list = list
    ),
    grouped_gen = extra_guard_env(
      package, "grouped_helper",
      primitive_as_integer = as.integer, primitive_as_character = as.character,
      primitive_is_symbol = is.symbol, primitive_is_atomic = is.atomic, primitive_names = names,
      primitive_seq_len = seq_len
    ),
    plain = extra_guard_env(package, "plain_helper", primitive_names = "cumsum", primitive_values = list(cumsum)),
    grouped_bracket = do.call(guard_env, c(
      listed_closures(grouped_labels, c(baseenv(), baseenv(), rep(list(package), 17))),
      function_primitive = `function`
    )),
    # The grouped pin table takes only primitives, so one plays each of the functions that it needs.
    slots = do.call(guard_env, sapply(guard_names$slots, function(name) c))
  )
  package$guards
}

slot_entries <- function(guards) {
  lapply(guard_names$slots, function(name) list(guards$slots, name, guards$slots[[name]]))
}

# Takes every pin, and tells which were taken.
pin_guards <- function(guards) {
  absent <- list(list(guards$package, "unique.character"), list(guards$package, "abs.dta_numeric"))
  c(
    operators = .Call(C_quarvel_grouped_pin_operators, list(`+`, abs, `-`)),
    absent = .Call(C_quarvel_grouped_pin_absent, absent),
    grouped_bracket = .Call(C_quarvel_probe_grouped_bracket_pin, guards$grouped_bracket),
    table = .Call(C_quarvel_grouped_pin_public, slot_entries(guards)),
    plain = .Call(C_quarvel_probe_plain_public_pin, guards$plain)
  )
}

# Whether a bracket append marks the frame itself, which it may do only while the pins hold.
append_keeps_reference <- function() {
  data <- reference_frame(a = c(1, 2))
  unreferenced_state <- function() list2env(as.list(attr(data, ".quarvel_ref_state")), parent = emptyenv())
  result <- .Call(
    C_quarvel_probe_bracket_append_mark_reference, data, "b", c(3, 4), unreferenced_state(), attr(data, "class")
  )
  stopifnot(identical(names(data), c("a", "b")))
  result == 1L
}

# A public verb of the package, as the wrapper guard wants it. Its code sees `guards` and `wrapper`,
# its own wrapper guard environment.
guarded_verb <- function(guards, code) {
  env <- new.env(parent = guards$package)
  verb <- stand_in(env = env, quoted = substitute(code))
  env$wrapper <- guard_env(live = verb, repl = frozen_copy(verb), frozen = frozen_copy(verb), internal = .Internal)
  stopifnot(.Call(C_quarvel_probe_wrapper_capture, env$wrapper))
  verb
}

# Expects `holds` to be TRUE, FALSE after each change alone, and TRUE at the end. A change is code
# that undoes itself when its function ends, as local_binding() does.
expect_broken_by <- function(holds, ...) {
  holds <- substitute(holds)
  env <- parent.frame()
  after <- function(change) eval(call("function", NULL, call("{", change, holds)), env)()
  expect_true(after(NULL), label = deparse1(holds))
  for (change in eval(substitute(alist(...)))) {
    expect_false(after(change), label = paste(deparse1(holds), "after", deparse1(change)))
  }
  expect_true(after(NULL), label = paste(deparse1(holds), "at the end"))
}

# Changes for it.

local_copy <- function(env, name) local_binding(env, name, frozen_copy(env[[name]]), parent.frame())

local_impostor <- function(env, name, ...) local_binding(env, name, impostor, parent.frame(), ...)

local_element <- function(env, name, position, value) {
  changed <- env[[name]]
  changed[position] <- list(value)
  local_binding(env, name, changed, parent.frame())
}

local_shortened <- function(env, name) local_binding(env, name, env[[name]][-1], parent.frame())

local_attached <- function(name) {
  attach(setNames(list(impostor), name), name = "impostors", warn.conflicts = FALSE)
  withr::defer(detach("impostors"), parent.frame())
}

# Changes the object itself, not a copy.
local_attribute <- function(x, name, value) {
  previous <- attr(x, name)
  data.table::setattr(x, name, value)
  withr::defer(data.table::setattr(x, name, previous), parent.frame())
}
