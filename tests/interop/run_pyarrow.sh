#!/bin/sh
# Runs check_files.py on the files of save_files.R in the folder that is given, then write_files.py,
# with the pyarrow of the Debian sid root of tools/debian_root, and leaves its files in that folder.
# Only when there is no root to be had does it say so, write
# nothing and succeed; any other failure fails.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
debian_root=$here/../../tools/debian_root

if ! root=$("$debian_root" sid); then
  echo "pyarrow not checked: no Debian sid root could be made or completed (see above)"
  exit 0
fi
scratch=$(mktemp -d "$root/tmp/quarvel.XXXXXX")
trap 'rm -rf --one-file-system "$scratch"' EXIT
trap 'exit 130' INT TERM
inside=/tmp/${scratch##*/}
cp "$here/write_files.py" "$here/check_files.py" "$scratch/"
mkdir "$scratch/ours"
for codec in uncompressed lz4 zstd; do cp "$1/$codec.arrow" "$scratch/ours/"; done
"$debian_root" sid run python3 "$inside/check_files.py" "$inside/ours"
"$debian_root" sid run python3 "$inside/write_files.py" "$inside"
cp "$scratch"/*.arrow "$1"
