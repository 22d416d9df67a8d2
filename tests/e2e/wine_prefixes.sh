#!/usr/bin/env bash
# Makes the pool of Wine prefixes the end-to-end entries run in (build/wineprefix,
# build/wineprefix-1, ...), side by side, and maps drive Y: of each to FOLDER.
# Usage: wine_prefixes.sh COUNT FOLDER
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
pids=()
for ((i = 0; i < $1; i++)); do
  prefix=$here/build/wineprefix
  [ "$i" = 0 ] || prefix+=-$i
  WINEPREFIX=$prefix bash "$here/tests/e2e/map_drive.sh" "$2" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
