# Makes inst/extdata/households.dta, the small synthetic file of the demo and the tests.
source("inst/examples/write_dta.R")

set.seed(1)
rows <- 200
variable <- function(values, label, ...) structure(values, label = label, ...)
refused <- .Call(quarvel:::C_quarvel_tagged_missing, "r")
income <- replace(round(rlnorm(rows, 10, 0.5), 2), c(3, sample(rows, 9)), refused)

households <- list2DF(list(
  id = variable(seq_len(rows), "Household", stata.storage = "int"),
  region = variable(sample(4, rows, TRUE), "Region", stata.storage = "byte",
                    labels = c(North = 1, East = 2, South = 3, West = 4)),
  age = variable(sample(18:90, rows, TRUE), "Age of respondent", stata.storage = "byte"),
  income = variable(income, "Yearly income", labels = c(Refused = refused)),
  interviewed = variable(as.Date("2024-01-01") + sample(300, rows, TRUE), "Date of interview",
                         stata.storage = "int"),
  occupation = variable(sample(c("farmer", "nurse", "teacher", "welder"), rows, TRUE), "Occupation")
))
attr(households, "label") <- "Synthetic households"
invisible(write_dta(households, "inst/extdata/households.dta", timestamp = ""))
