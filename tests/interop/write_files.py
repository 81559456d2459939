# Writes, with pyarrow, forms of file that quarvel's own writer never makes, for read_files.R to
# check: slices that keep the whole buffers of what they were cut from, dictionary columns without
# a record batch, and texts that hold a NUL byte.
import sys
from pathlib import Path

import pyarrow as pa
import pyarrow.ipc as ipc

ROWS = 1000
folder = Path(sys.argv[1])


def write(name, table, compression=None):
    write_batches(name, table.schema, table.to_batches(), compression)


def write_batches(name, schema, batches, compression=None):
    options = ipc.IpcWriteOptions(compression=compression)
    with ipc.new_file(folder / f"from-pyarrow-{name}.arrow", schema, options=options) as out:
        for batch in batches:
            out.write_batch(batch)


# Row i holds i, whether i is odd, "é" and i, and lo, mid or hi by i % 3; every seventh row is null.
def rows(start, end):
    row = range(start, end)
    missing = [i % 7 == 3 for i in row]
    return pa.table({
        "number": pa.array([i for i in row], pa.int32(), mask=missing),
        "odd": pa.array([i % 2 == 1 for i in row], mask=missing),
        "text": pa.array([f"é{i}" for i in row], pa.string(), mask=missing),
        "level": pa.array([["lo", "mid", "hi"][i % 3] for i in row], mask=missing).dictionary_encode(),
    })


whole = rows(0, ROWS).combine_chunks()
batch = whole.to_batches()[0]
for compression in [None, "lz4", "zstd"]:
    suffix = f"-{compression}" if compression else ""
    write_batches(f"zero-row-slice{suffix}", whole.schema, [batch.slice(500, 0)], compression)
    write(f"slice{suffix}", whole.slice(100, 10), compression)

levels = pa.dictionary(pa.int8(), pa.string(), ordered=True)
write("dictionary-without-batch",
      pa.schema([("level", levels), ("number", pa.float64())]).empty_table())

write("nul-text", pa.table({"s": ["a", "b\0b", "c"]}))
write("nul-text-with-null", pa.table({"s": ["a", None, "c\0"]}))
write("nul-level", pa.table({"f": pa.array(["lo", "h\0i", "lo"]).dictionary_encode()}))
print(f"from-pyarrow: files of pyarrow {pa.__version__} written")
