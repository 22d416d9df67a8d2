#!/usr/bin/env bash
# Maps the drive letter Y: of the tests' Wine prefix to a folder, as a mapped share would be:
# the copy tests put their destination there. Usage: map_drive.sh FOLDER
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
prefix=${WINEPREFIX:-$here/build/wineprefix}
mkdir -p "$1"
# The prefix is made on first use.
bash "$here/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true
ln -sfn "$1" "$prefix/dosdevices/y:"
