# What one admitted call costs, proofs included, in microseconds. The stand-ins for the package's
# own helpers are small; the base functions that are compared are the real ones.
sys.source("tests/testthat/helper-columns.R", environment())
sys.source("tests/testthat/helper-stand-ins.R", environment())

report_admitted_calls <- function() {
  package <- local_stand_ins()$package
  report_call <- function(what, helper, calls = 500) {
    stopifnot(helper()$admitted)
    time <- seconds(helper(), calls = calls)
    report(paste0(what, ", us"), time * 1e6)
  }

  values <- as.double(sample(100, 2048, replace = TRUE))
  column <- dta_column(values, "int")
  source <- attributes(column)
  pieces <- rep(list(dta_column(values[1:256], "double")), 8)
  columns <- setNames(rep(list(column), 200), paste0("v", 1:200))
  mask <- package$mask_builder(list2env(list(current = lapply(columns, function(x) new.env()), id = 1L)))

  report_call("attribute plan", function() package$.dta_attribute_plan(source))
  report_call("fit test, 2,048 rows", function() package$.dta_storage_holds(values))
  report_call("construction, 2,048 rows", function() package$.construct_dta_numeric(values))
  report_call("computed result, 2,048 rows", function() package$.dta_computed(values, "byte"))
  report_call("column + 1, 2,048 rows", function() package$.dta_arith_base(column, 1, "+"))
  report_call("combine, 2,048 rows in 8 pieces", function() package$combine(pieces))
  report_call("mask, 200 columns", mask)
  report_call("initial capture, 200 columns", function() package$capture_initial(columns), 100)

  long <- rep_len(values, 1e7)
  report_cost("computed result of 10 million rows, against as.integer()",
              seconds(package$.dta_computed(long, "byte")), seconds(as.integer(long)))
}

report_admitted_calls()
