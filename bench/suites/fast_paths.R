# The shipped library declines every fast path, so what counts is that declining costs nothing much.
# The grouped mutate and the grouped generate read their keys first; the second stops at a million.
for (topic in c("columns", "reference", "stand-ins", "guards", "fast-paths")) {
  sys.source(sprintf("tests/testthat/helper-%s.R", topic), environment())
}
sys.source("inst/examples/modify.R", environment())

group_keys <- function(rows, groups) sample(groups, rows, replace = TRUE)

report_declines <- function() {
  guards <- new_guards()
  withr::local_options(quarvel.generate_type = "double")
  frame_of <- function(rows) keyed_frame(x = doubles(runif(rows)), g = dta_column(group_keys(rows, 100), "long"))
  small <- frame_of(1e3)
  large <- frame_of(1e7)
  sums <- five_sums(guards$caller)
  new_sum <- verb_arguments("y", quote(x + 1), guards$caller)
  own_sum <- verb_arguments("x", quote(x + 1), guards$caller)
  generate <- generate_verb(guards)
  replace <- replace_verb(guards)
  calls <- list(
    "bracket" = function(data) .Call(C_quarvel_probe_bracket_general_batch, data, sums, guards$bracket),
    "grouped bracket" = function(data) grouped_bracket(guards, data, sums),
    "generate" = function(data) generate(data, new_sum),
    "replace" = function(data) replace(data, own_sum, c(FALSE, FALSE))
  )
  for (name in names(calls)) {
    call <- calls[[name]]
    report_cost(paste(name, "declines 10 million rows, against 1,000"),
                seconds(call(large), calls = 2000), seconds(call(small), calls = 2000), at_most = 1.5)
  }
}

report_plan <- function(groups) {
  g <- group_keys(1e7, groups)
  keys <- dta_column(g, "long")
  report_speedup(sprintf("plan of 10 million keys in %s groups, against split()", format(groups, big.mark = ",")),
                 seconds(stopifnot(is.list(.Call(C_quarvel_probe_grouped_bracket_selection, keys, "g"))), runs = 3),
                 seconds(split(seq_along(g), g), runs = 3))
}

report_declines()
report_plan(100L)
report_plan(100000L)
