# Prints docs/routines.md from the comments of each module's routines.h. There a comment right above
# a routine describes it, and one that stands alone opens a section: its first sentence is the title.

MODULES <- c(
  io = "Files", columns = "Columns", mutation = "Changing and summarising data", proofs = "Proofs",
  guards = "Guards", fast_paths = "Fast paths"
)

prose <- function(comment) paste(sub("^// ?", "", comment), collapse = " ")
paragraph <- function(text, ...) writeLines(strwrap(text, 100, ...))

print_section <- function(comment) {
  title <- sub("\\. .*", "", prose(comment))
  cat("\n### ", title, "\n\n", sep = "")
  rest <- substring(prose(comment), nchar(title) + 3)
  if (nzchar(rest)) writeLines(c(strwrap(rest, 100), ""))
}

print_routines <- function(lines) {
  ends <- endsWith(lines, ";")
  for (entry in split(lines, cumsum(c(0, ends[-length(ends)])))) {
    is_comment <- startsWith(entry, "//")
    signature <- gsub("SEXP |;", "", paste(trimws(entry[!is_comment]), collapse = " "))
    cat("- `", signature, "`<br>\n", sep = "")
    paragraph(prose(entry[is_comment]), prefix = "  ")
  }
}

cat("# The routines\n\n")
paragraph(paste(
  "Every routine, with its arguments in order. [Calling the library](calling.md) explains the values",
  "that they share. `make docs` writes this page from the headers in `src/native`."
))
for (module in names(MODULES)) {
  lines <- readLines(file.path("src/native", module, "routines.h"))
  cat("\n## ", MODULES[[module]], "\n\n", sep = "")
  paragraph(prose(lines[seq_len(match("#pragma once", lines) - 1)]))
  body <- lines[-seq_len(grep("^namespace", lines))]
  for (block in split(body, cumsum(body == ""))) {
    block <- block[block != ""]
    if (any(startsWith(block, "SEXP C_"))) {
      print_routines(block)
    } else if (length(block) > 0 && all(startsWith(block, "//"))) {
      print_section(block)
    }
  }
}
