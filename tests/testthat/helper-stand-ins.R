# The native paths take over only from the very R helpers that the package captured when it was
# loaded. These stand-ins play those helpers, and the parts of vctrs and rlang that they rely on.
# Where a real helper would go on to do the work in R, a stand-in just shows its frame.

# A compiled closure without source references.
stand_in <- function(code, env, quoted = substitute(code)) {
  compiler::cmpfun(eval(parse(text = deparse(quoted), keep.source = FALSE)[[1]], env))
}

# Equal to no function that was captured.
impostor <- stand_in(function(...) stop("the impostor was called"), globalenv())

# Binds `name` until `frame` ends, whether or not it exists or is locked. `bind` can be
# delayedAssign() or makeActiveBinding() in the guise of assign().
local_binding <- function(env, name, value, frame = parent.frame(), bind = assign) {
  existed <- exists(name, env, inherits = FALSE)
  previous <- if (existed) env[[name]]
  locked <- existed && bindingIsLocked(name, env)
  if (locked) unlockBinding(name, env)
  restore <- function() {
    if (!existed || bindingIsActive(name, env)) rm(list = name, envir = env)
    if (existed) assign(name, previous, env)
    if (locked) lockBinding(name, env)
  }
  do.call(on.exit, list(as.call(list(restore)), add = TRUE, after = FALSE), envir = frame)
  bind(name, value, env)
}

with_binding <- function(env, name, value, code, bind = assign) {
  local_binding(env, name, value, bind = bind)
  code
}

# Two kinds of binding that stop if they are ever evaluated.
bind_promise <- function(name, value, env) delayedAssign(name, stop("forced"), assign.env = env)
bind_active <- function(name, value, env) {
  suppressWarnings(rm(list = name, envir = env))
  makeActiveBinding(name, function() stop("called"), env)
}

# The values of those names, which also forces any that are still lazy-loaded.
captured <- function(names, env = baseenv()) mget(names, env, inherits = TRUE)

base_methods <- baseenv()$.__S3MethodsTable__.

words <- function(...) unlist(strsplit(c(...), "\\s+"))

# The names in the lists of dependencies, in their order.
dependency_names <- list(
  numeric = words(
    ".dta_arith_base .dta_read_is_na .collapse_missing .dta_computed .tab_missing_codes",
    ".encode_dta_temporal .dta_storage_candidates .invalid_dta_observed",
    ".construct_dta_numeric_trusted .metadata_copy .repair_data_table_container",
    ".construct_dta_numeric .dta_storage_holds .dta_storage_class .declared_dta_storage .dta_data",
    ".metadata_view is.primitive rep identical inherits utf8ToInt / $ .Call :: isTRUE attr<- paste0",
    "names<- names c { return <- if [[ list .Internal is.null typeof is.factor %in% dim as.double",
    "&& || match switch attributes<- .dta_temporal_none .dta_float_max .dta_storage"
  ),
  math = words(
    "is.na is.infinite is.finite any abs floor ! | & == > < >= <= [ [<- attr names names<- [[ length"
  ),
  validation = words(
    "is.na is.finite any abs floor ! | & == > < >= <= [ [<- rep length utf8ToInt identical / $"
  ),
  plan = words(
    "intersect setdiff startsWith .set_ops_need_as_vector unique unique.default isa tryCatch",
    "parent.frame %in% names<- list identity .generate_attributes .dta_attribute_plan environment",
    "== all c dim isS4 length missing names UseMethod ! > any class"
  ),
  combine_methods = words(
    "vec_ptype2.dta_numeric.dta_numeric vec_cast.dta_numeric.dta_numeric vec_proxy.dta_numeric",
    "vec_restore.dta_numeric as.double.dta_numeric"
  ),
  combine_helpers = words(
    ".dta_promote .dta_common_ptype .dta_ptype .reconcile_dta_metadata .restore_dta_metadata",
    ".dta_classes_from .dta_combine_value_labels .reconcile_dta_metadata_attributes",
    ".apply_haven_labelled_class .dta_snapshot .cast_to_dta .compact_dta_storage_matches"
  ),
  combine_base = words(
    "double is.factor paste0 identical NextMethod environment parent.frame sys.frame"
  ),
  combine_primitives = words(
    "list c .Call is.null nargs length != && if { return <- UseMethod .Internal attributes<- -",
    ".subset attr"
  ),
  mask = words(
    "new.env makeActiveBinding $ names as.name force emptyenv is.character .Internal [[ for { <-",
    "function"
  ),
  capture_helpers = words(
    ".data_columns .plain_data_columns .capture_vornel_nested .metadata_copy",
    ".repair_data_table_container"
  ),
  capture_base = words(
    "unclass attributes<- names<- attr emptyenv $ $<- [[ [[<- names c length + is.null",
    "is.environment is.function typeof != > .Call .Internal :: for { <- if return ||"
  )
)

# A namespace that is not registered, with a function of its own for each of `functions`.
stand_in_namespace <- function(name, functions, imports = emptyenv()) {
  imports <- list2env(mget(ls(imports), imports), parent = .BaseNamespaceEnv)
  namespace <- new.env(parent = structure(imports, name = paste0("imports:", name)))
  exports <- list2env(as.list(setNames(nm = functions)), parent = baseenv())
  namespace$.__NAMESPACE__. <- list2env(list(spec = c(name = name, version = "0"), exports = exports))
  namespace$.__S3MethodsTable__. <- new.env(parent = baseenv())
  for (function_name in functions) {
    namespace[[function_name]] <- stand_in(env = namespace, quoted = bquote(function() .(function_name)))
  }
  namespace
}

# The helpers that call the native routines. Most answer with their frame, `admitted` in it.
stand_in_helpers <- alist(
  # The attribute, or else the storage that a class such as "dta_byte" names.
  .declared_dta_storage = function(x) {
    storage <- attr(x, "stata.storage")
    named <- intersect(paste0("dta_", c("byte", "int", "long", "float", "double")), class(x))
    if (is.null(storage) && length(named)) substring(named[1], 5) else storage
  },
  .dta_arith_base = function(x, y, op, minimum = .declared_dta_storage(x)) {
    admitted <- .Call(C_quarvel_scalar_arithmetic, NULL, NULL, NULL, declared, scalar)
    environment()
  },
  .dta_computed = function(result, minimum, temporal = .dta_temporal_none) {
    admitted <- .Call(C_quarvel_computed_numeric, NULL, NULL, declared, math)
    environment()
  },
  .construct_dta_numeric = function(x, .size = NULL, storage = "double", temporal = 0L) {
    admitted <- .Call(C_quarvel_construct_double, NULL, NULL, validation)
    environment()
  },
  .dta_storage_holds = function(doubles, storage = "double") {
    admitted <- .Call(C_quarvel_double_fits, NULL, NULL, validation)
    environment()
  },
  .dta_attribute_plan = function(source) {
    admitted <- .Call(C_quarvel_canonical_attribute_plan, NULL, .metadata_state)
    again <- .Call(C_quarvel_canonical_attribute_plan, NULL, .metadata_state)
    environment()
  },
  combine = function(pieces) {
    admitted <- .Call(C_quarvel_combine_double_into_current, FALSE, .double_combine_state, .metadata_state)
    environment()
  },
  combine_masked = function(chunks, mask) {
    admitted <- combine_for_caller(chunks, mask)
    environment()
  },
  combine_for_caller = function(chunks, mask) {
    .Call(C_quarvel_combine_double_into_current, TRUE, .double_combine_state, .metadata_state)
  },
  # Gives the mask-building helper of a mutation. Its `prepare` may change the frame first.
  mask_builder = function(state) {
    force(state)
    read <- function(generation, name, id) list(generation, name, id)
    binding <- function(generation, name, id) function() read(generation, name, id)
    function(id = state$id, prepare = identity) {
      prepare(environment())
      admitted <- .Call(C_quarvel_try_mask_bindings, NULL, NULL, mask)
      environment()
    }
  },
  capture_shell = function(data) {
    admitted <- .Call(C_quarvel_initial_capture_shell, capture)
    environment()
  },
  capture_initial = function(columns, prepare = identity) {
    state <- list2env(list(current = list(), generations = list(), names = character()))
    add <- function(name, value) state$current[[name]] <- value
    prepare(environment())
    admitted <- .Call(C_quarvel_initial_capture_initial, capture)
    environment()
  }
)

# The list of 16 for scalar arithmetic, from the real vctrs or a stand-in.
scalar_dependencies <- function(vctrs) {
  unname(c(
    vctrs$vec_recycle_common,
    captured(words("getExportedValue suppressWarnings + - :: is.numeric as.double")),
    vctrs, captured("list2", vctrs), captured(words("withCallingHandlers parent.frame")),
    list(unname(captured(dependency_names$math))), captured(words("list { .External2"))
  ))
}

captured_combine_state <- function(package, vctrs, rlang) {
  listed <- function(names, env = package) unname(captured(names, env))
  methods <- c(
    vctrs$list_unchop, listed(dependency_names$combine_methods),
    listed(words("vec_ptype_finalise.default names<-.vctrs_vctr"), vctrs)
  )
  callees <- list(
    listed(dependency_names$combine_helpers), listed(dependency_names$combine_base),
    listed(words("names_repair_missing check_dots_empty0 current_env"), vctrs),
    listed(dependency_names$combine_primitives), rlang
  )
  list(
    vctrs, package, methods, listed(words("names dim as.double names<- :: <-")),
    c("dta_numeric", "dta_double", "vctrs_vctr", "double"), "double", "vctrs-0.7.3",
    listed(dependency_names$validation), callees
  )
}

# What the package does when it is loaded.
capture_dependencies <- function(package, vctrs, rlang) {
  listed <- function(names) unname(captured(names, package))
  state <- function(...) list2env(list(...), parent = emptyenv())
  package$.numeric_helper_state <- state(
    entry = .Call(C_quarvel_numeric_entry_state, list(sys.function, .Internal)),
    dependencies = captured(dependency_names$numeric, package)
  )
  package$.metadata_state <- state(dependencies = captured(dependency_names$plan, package))
  package$.double_combine_state <- state(
    dependencies = .Call(C_quarvel_double_combine_dependencies, captured_combine_state(package, vctrs, rlang))
  )
  package$declared <- package$.declared_dta_storage
  package$scalar <- scalar_dependencies(vctrs)
  package$math <- listed(dependency_names$math)
  package$validation <- listed(dependency_names$validation)
  package$mask <- c(listed(dependency_names$mask), environment(package$mask_builder(NULL))$binding)
  package$capture <- NULL
  package$capture <- list(
    package$capture_shell, package$capture_initial, package$capture_initial(NULL)$add,
    listed(dependency_names$capture_helpers), listed(dependency_names$capture_base),
    rlang, rlang$new_weakref, new.env, `%in%`
  )
}

new_stand_ins <- function() {
  rlang <- stand_in_namespace("rlang", words("list2 check_dots_empty0 current_env new_weakref"))
  vctrs <- stand_in_namespace(
    "vctrs",
    words("list_unchop vec_recycle_common vec_ptype_finalise.default names<-.vctrs_vctr names_repair_missing"),
    imports = rlang
  )
  others <- with(dependency_names, c(numeric[1:17], combine_methods, combine_helpers, capture_helpers))
  package <- stand_in_namespace("package", unique(c(others, ".generate_attributes")), asNamespace("quarvel"))
  for (name in names(stand_in_helpers)) {
    package[[name]] <- stand_in(env = package, quoted = stand_in_helpers[[name]])
  }
  package$.dta_temporal_none <- 0L
  package$.dta_float_max <- 1.7014117331926443e38
  package$.dta_storage <- c("byte", "int", "long", "float", "double")
  list2env(mget(dependency_names$combine_methods[1:4], package), vctrs$.__S3MethodsTable__.)
  list(package = package, vctrs = vctrs, rlang = rlang)
}

# The three namespaces, in a session that is arranged for them until `frame` ends. Compiling takes a
# while, so they are made once: change them only through local_binding().
local_stand_ins <- local({
  made <- NULL
  function(frame = parent.frame()) {
    if (is.null(made)) made <<- new_stand_ins()
    # An older base lacks this function, but its namespace also sees the global environment.
    if (!exists(".set_ops_need_as_vector", baseenv())) {
      local_binding(globalenv(), ".set_ops_need_as_vector", stand_in(function() FALSE, globalenv()), frame)
    }
    method <- "names<-.vctrs_vctr"
    local_binding(base_methods, method, made$vctrs[[method]], frame)
    do.call(capture_dependencies, made)
    made
  }
})

# Which of `names` make admits() answer FALSE when they are masked in `env`, one at a time.
names_relied_on <- function(names, env, admits) {
  stopifnot(admits())
  Filter(function(name) !with_binding(env, name, impostor, admits()), unique(names))
}

expect_relies_on <- function(admits, env, names, others = character()) {
  expect_identical(names_relied_on(c(names, setdiff(others, names)), env, admits), unique(names))
}
