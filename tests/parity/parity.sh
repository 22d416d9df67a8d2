#!/usr/bin/env bash
# Reader parity: generates COUNT awkward settings files and checks that the POSIX build of
# inidump prints, byte for byte, what the Windows build prints under Wine.
#
#   tests/parity/parity.sh BUILD_NATIVE_DIR BUILD_WIN32_DIR COUNT
#
# WINE names the command that runs a Windows program (default: scripts/wine-run.sh); LOCALES the
# locales to run under (default: ru_RU.UTF-8 en_US.UTF-8). All files go through one Wine process
# per reading, since every Wine start costs a noticeable fraction of a second.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 BUILD_NATIVE_DIR BUILD_WIN32_DIR COUNT" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
native=$(cd "$1" && pwd)
win32=$(cd "$2" && pwd)
count=$3
wine_cmd=${WINE:-$root/scripts/wine-run.sh}
locales=${LOCALES:-ru_RU.UTF-8 en_US.UTF-8}

for tool in "$native/inigen" "$native/inidump" "$win32/inidump.exe"; do
  [ -f "$tool" ] || { echo "parity: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Relative names with a folder part: a bare name would be looked up in the Windows folder.
: > "$work/list"
for ((i = 1; i <= count; i++)); do
  "$native/inigen" "$i" "$work/f$i.ini"
  echo "./f$i.ini" >> "$work/list"
done
# A missing file, a file in a missing folder and a folder, for the defaults.
printf './missing.ini\n./nofolder/x.ini\n./sub\n' >> "$work/list"
mkdir "$work/sub"

# Each reading: buffer sizes and default, then (after '|') the section and the extra keys.
readings=(
  "-n 16384 -v 2048 | Params Log kill7 KILL8 Path x"
  "-n 16384 -v 2048 | Logs Log LOG log"
  "-n 16384 -v 2048 | Kill1CProc Kill7 Kill8"
  "-n 37 -v 7 -d 'dflt  ' | params Log x a"
  "-n 5 -v 2 -d \"q\" | Params Log"
  # As the run reads: UTF-8 and UTF-16 files in memory, each entry's unmapped characters named.
  "-s -n 16384 -v 2048 | Params Log Path x"
  "-s -n 37 -v 7 -d 'dflt  ' | params Log x a"
)

# Prints the part of a dump that belongs to one file (its header line up to the next one).
part() { awk -v h="$2" '/^== /{on = ($0 == h)} on' "$1"; }

failed=0
for loc in $locales; do
  for reading in "${readings[@]}"; do
    eval "opts=(${reading%%|*})"
    eval "names=(${reading#*|})"
    (cd "$work" && LC_ALL=$loc "$native/inidump" "${opts[@]}" --many list "${names[@]}") \
      > "$work/native.out"
    (cd "$work" && LC_ALL=$loc "$wine_cmd" "$win32/inidump.exe" "${opts[@]}" --many list \
      "${names[@]}") \
      > "$work/win32.out" 2> "$work/wine.err" || true
    if ! cmp -s "$work/native.out" "$work/win32.out"; then
      failed=1
      line=$(cmp "$work/native.out" "$work/win32.out" 2>&1 |
             sed -n 's/.* line \([0-9]*\).*/\1/p' || true)
      header=$(head -n "${line:-1}" "$work/native.out" | grep '^== ' | tail -n 1 || true)
      echo "parity: differs under $loc, reading: $reading"
      echo "parity: first differing file: ${header#== }"
      # Kept, since the work folder goes away; the name is the same for every seed.
      kept=${TMPDIR:-/tmp}/parity-failed.ini
      if [ -n "$header" ] && cp "$work/${header:4:-1}" "$kept" 2>/dev/null; then
        echo "parity: the file is kept as $kept"
      fi
      echo "--- native"
      part "$work/native.out" "$header" | head -n 200
      echo "--- win32"
      part "$work/win32.out" "$header" | head -n 200
      if [ -s "$work/wine.err" ]; then
        echo "--- wine stderr"
        head -n 20 "$work/wine.err"
      fi
      break 2
    fi
  done
done

if [ "$failed" -eq 0 ]; then
  echo "parity: $count files, $(wc -w <<< "$locales") locales, ${#readings[@]} readings: identical"
fi
exit "$failed"
