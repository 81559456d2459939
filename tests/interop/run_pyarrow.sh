#!/bin/sh
# Runs write_files.py with the pyarrow of the Debian sid root of tools/debian_root, and leaves its
# files in the folder that is given. Only when there is no root to be had does it say so, write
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
cp "$here/write_files.py" "$scratch/"
"$debian_root" sid run python3 "$inside/write_files.py" "$inside"
cp "$scratch"/*.arrow "$1"
