# Saving, reading and signing the survey workload as a cache file.

dta_path <- workload_path("survey")
survey <- read_dta(dta_path)
path <- file.path(WORKLOAD_FOLDER, "survey.arrow")
other_path <- file.path(WORKLOAD_FOLDER, "survey.other")

run <- function(command, ...) stopifnot(system2(command, c(...), stdout = FALSE) == 0)

save <- seconds(save_cache(survey, path), setup = unlink(path))
plain_write <- seconds(
  run("dd", "if=/dev/zero", paste0("of=", other_path), "bs=1M", "iflag=count_bytes", "conv=fsync",
      "status=none", sprintf("count=%.0f", file.size(path))),
  setup = unlink(other_path)
)
report_cost("save with checksums, against a plain write and fsync", save, plain_write, at_most = 2)

# The codecs' own programs work at the level that a save uses. They have one thread, so it has too.
codec_options <- list(lz4 = "-1", zstd = c("-3", "--single-thread"))
for (codec in names(codec_options)) {
  compressed_save <- seconds(save_cache(survey, other_path, codec, threads = 1), runs = 3,
                             setup = unlink(other_path))
  codec_alone <- seconds(run(codec, codec_options[[codec]], "-c", path), runs = 3)
  report_cost(paste(codec, "save on one thread, against that write and the codec"),
              compressed_save, plain_write + codec_alone, at_most = 1.3)
}

report_cost("signature, against the save", seconds(data_signature(survey)), save, at_most = 1)

rm(survey)
# In turn, so that the two medians meet the same state of the machine: the one column takes about a
# millisecond, and apart their ratio went from 0.025 to 0.031 between runs of the bench.
reads <- seconds_in_turn(read_cache(path, columns = 1), read_cache(path), runs = 15)
read <- reads[["theirs"]]
report_cost("one byte column, against the full read", reads[["ours"]], read, at_most = 0.03)
report_speedup("verified read, against haven on the .dta file", read,
               seconds(haven::read_dta(dta_path), runs = 1), at_least = 60)

unlink(c(path, other_path))
