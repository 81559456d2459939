# Reads the files of save_files.R with pyarrow, checking each batch in full, so that what quarvel
# keeps in their footers is seen to leave them valid Arrow.
import sys
from pathlib import Path

import pyarrow.ipc as ipc

EXPECTED = ("uncompressed", "lz4", "zstd")
folder = Path(sys.argv[1])

for name in EXPECTED:
    with ipc.open_file(folder / f"{name}.arrow") as reader:
        for index in range(reader.num_record_batches):
            reader.get_batch(index).validate(full=True)
        table = reader.read_all()
    print(f"{name}: {table.num_rows} rows of {table.num_columns} columns valid in pyarrow")
