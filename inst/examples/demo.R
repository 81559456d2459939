# A tour of the library: Rscript demo.R [file.dta]

examples <- dir(system.file("examples", package = "quarvel"), "\\.R$", full.names = TRUE)
for (example in examples[basename(examples) != "demo.R"]) source(example)

file <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(file)) file <- system.file("extdata", "households.dta", package = "quarvel")

heading <- function(...) cat("\n== ", ..., "\n\n", sep = "")
size <- function(bytes) format(structure(bytes, class = "object_size"), units = "auto")
text_attribute <- function(x, ...) c(unlist(attributes(x)[c(...)]), "")[[1]]

# The first values of a column as Stata would list them.
first_values <- function(column, rows) {
  values <- .subset(column, seq_len(min(rows, length(column))))
  if (is.character(values)) return(strtrim(values, 24))
  shown <- if (inherits(column, "Date")) {
    format(.Date(values))
  } else if (inherits(column, "POSIXct")) {
    format(.POSIXct(values, "UTC"))
  } else {
    format(values, digits = 6, trim = TRUE)
  }
  labels <- attr(column, "labels", exact = TRUE)
  labelled <- !is.na(values) & values %in% labels
  shown[labelled] <- names(labels)[match(values[labelled], labels)]
  tags <- .Call(quarvel:::C_quarvel_missing_tag, values)
  ifelse(is.na(values), paste0(".", ifelse(is.na(tags), "", tags)), shown)
}

show_rows <- function(data, rows = 5) {
  columns <- utils::head(.subset(data, TRUE), 10)
  print(list2DF(lapply(columns, first_values, rows)), right = TRUE)
}

show_variables <- function(data, most = 20) {
  columns <- utils::head(.subset(data, TRUE), most)
  attribute <- function(...) vapply(columns, text_attribute, "", ...)
  print(right = FALSE, row.names = FALSE, list2DF(list(
    variable = names(columns),
    storage = attribute("stata.storage", "stata.string.storage"),
    format = attribute("format.stata"),
    label = attribute("label")
  )))
  if (length(data) > most) cat(" and", length(data) - most, "more\n")
}

# What the rows take: a cell for each number, and a code for each string.
bytes_held <- function(data) {
  widths <- c(byte = 1, int = 2, long = 4, float = 4, double = 8)
  width <- widths[vapply(data, text_attribute, "", "stata.storage")]
  nrow(data) * sum(ifelse(is.na(width), 4, width))
}

heading("Reading ", basename(file), " (", size(file.size(file)), ")")
invisible(loadNamespace("quarvel"))
start <- Sys.time()
data <- read_dta(file)
elapsed <- as.numeric(Sys.time() - start, units = "secs")

cat(text_attribute(data, "label"), "\n", sep = "")
cat(sprintf("%d rows of %d variables, read in %.1f ms\n", nrow(data), ncol(data), 1000 * elapsed))
cat(sprintf(
  "The rows hold %s; as ordinary R vectors they would hold %s\n\n",
  size(bytes_held(data)), size(8 * nrow(data) * ncol(data))
))
show_variables(data)
cat("\n")
show_rows(data)

heading("Writing it back")
copy <- tempfile(fileext = ".dta")
start <- Sys.time()
replaced <- write_dta(data, copy)
elapsed <- as.numeric(Sys.time() - start, units = "secs")
cat(sprintf("%s written in %.1f ms; %d values did not fit their storage\n",
            size(file.size(copy)), 1000 * elapsed, sum(replaced)))

# identical() turns the columns that it compares into ordinary vectors, so it gets its own.
same <- identical(read_dta(copy, n_max = 1e5), read_dta(file, n_max = 1e5), single.NA = FALSE)
cat(sprintf("Read again, its attributes and first %d rows are %s\n", min(nrow(data), 1e5),
            if (same) "identical" else "not identical: older files may need wider storages"))
unlink(copy)

heading("Keeping it in a cache file")
cache <- tempfile(fileext = ".arrow")
start <- Sys.time()
save_cache(data, cache, compression = "lz4")
saved <- Sys.time()
cached <- read_cache(cache)
cat(sprintf("%s saved in %.1f ms; %d rows read back and verified in %.1f ms\n",
            size(file.size(cache)), 1000 * as.numeric(saved - start, units = "secs"), nrow(cached),
            1000 * as.numeric(Sys.time() - saved, units = "secs")))

signatures <- c("The frame" = data_signature(data), "The file" = file_signature(cache),
                "Read back" = data_signature(cached))
cat(sprintf("%-10s %s\n", names(signatures), signatures), sep = "")
cat("The signatures", if (all(signatures == signatures[1])) "agree\n" else "differ\n")
unlink(cache)

heading("Changing it in place")
frame <- as_reference(data)
rows <- nrow(data)
generate(frame, "decile", ceiling(10 * seq_len(rows) / rows), "byte")
cat("Generated `decile`, one byte a row, and appended it without copying the frame\n")

backing <- function() .Call(quarvel:::C_quarvel_mutation_info, frame, length(frame))$backing
before <- backing()
second <- utils::head(seq_len(rows)[-1], 1)
replace_values(frame, "decile", .Call(quarvel:::C_quarvel_tagged_missing, "a"), second)
cat("Replaced row 2 by .a,", if (backing() == before) "in the same cells\n" else "in a copy\n")
tryCatch(replace_values(frame, "decile", 1000), error = function(error) {
  cat("1000 is refused, and nothing is written: ", conditionMessage(error), "\n\n", sep = "")
})
show_rows(.subset(frame, unique(c(1, length(frame)))))

heading("Replacing where a condition holds, and summarising by group")
replace_where(frame, "decile", ">", 3, 4)
cat("replace decile = 4 if decile > 3, which as in Stata takes the missing value too\n\n")
decile <- .subset2(frame, "decile")
groups <- .Call(quarvel:::C_quarvel_egen_group, list(decile), TRUE, FALSE)
summary <- list(decile = .subset(decile, groups$first), rows = tabulate(groups$codes, length(groups$first)))
for (name in utils::head(names(Filter(is.double, .subset(data, TRUE))), 4)) {
  group_mean <- function(rows) {
    .Call(quarvel:::C_quarvel_egen_summary, .subset(.subset2(data, name), rows), 0L, FALSE, TRUE)
  }
  summary[[paste("mean", name)]] <- unname(vapply(split(seq_len(rows), groups$codes), group_mean, 0))
}
print(list2DF(summary), row.names = FALSE)
