#!/usr/bin/env bash
# The encrypted second copy of one 1 GB unload, against 7-Zip making the same kind of archive
# (`7zz a -tzip -mem=AES256 -mx0 -p...`: AES-256, stored). Dovrek's copy (tests/tools/copyverify
# --password, the same code) also flushes the archive, reads it back past the cache, proves its
# authentication code and decrypts it again; 7-Zip only writes. Timed with GNU time, natively
# with the processor's AES and SHA instructions, natively with the portable code alone
# (--portable), and under Wine, each run the given number of times, interleaved; medians, the
# ratios to 7-Zip and the peak memory are printed. Every archive made is tested by 7-Zip with
# the password once. Not a test.
#   bash bench/encrypt.sh [--size-mb=N] [--repeat=N]      (defaults 1024 and 3; a few minutes)
# DOVREK_NATIVE_BUILD / DOVREK_WIN32_BUILD name other build folders than build/native and
# build/win32; the data goes to a temporary folder under /tmp (DOVREK_BENCH_DIR: elsewhere),
# removed at the end.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
here=$PWD
size_mb=1024
repeat=3
for a in "$@"; do
  case $a in
    --size-mb=*) size_mb=${a#*=} ;;
    --repeat=*) repeat=${a#*=} ;;
    *) echo "usage: bench/encrypt.sh [--size-mb=N] [--repeat=N]" >&2; exit 2 ;;
  esac
done
native=${DOVREK_NATIVE_BUILD:-build/native}
win=${DOVREK_WIN32_BUILD:-build/win32}
cmake --preset native -B "$native" >/dev/null &&
  cmake --build "$native" --target copyverify >/dev/null
cmake --preset win32 -B "$win" >/dev/null && cmake --build "$win" --target copyverify >/dev/null

export WINEPREFIX=${WINEPREFIX:-$here/build/bench-wineprefix}
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
work=$(mktemp -d "${DOVREK_BENCH_DIR:-/tmp}/dovrek-encryptbench-XXXXXX")
trap 'rm -rf "$work"; wineserver -k >/dev/null 2>&1 || true' EXIT
mkdir "$work/dest"
password='Kx7-pQ2vRt9mWz4LsYbN3hJc'
head -c $((size_mb << 20)) /dev/urandom >"$work/unload.dt"
wine_unload="Z:${work//\//\\}\\unload.dt"
wine_dest="Z:${work//\//\\}\\dest"

# The unload in the page cache, as it is right after the job wrote it, and the Wine server up.
cat "$work/unload.dt" >/dev/null
scripts/wine-run.sh cmd /c exit >/dev/null 2>&1 </dev/null

# run NAME COMMAND...: one timed run from an empty destination; "wall_s rss_kb" kept under NAME.
run() {
  local name=$1
  shift
  rm -f "$work"/dest/*
  sync
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >"$work/out" 2>&1 </dev/null || {
    echo "$name failed:" >&2; cat "$work/out" >&2; exit 1; }
  if [ ! -f "$work/tested-$name" ]; then
    7zz t "-p$password" "$work"/dest/*.zip >"$work/test" 2>&1 || {
      echo "$name: 7-Zip does not open its archive" >&2; cat "$work/test" >&2; exit 1; }
    touch "$work/tested-$name"
  fi
  echo "$name $(cat "$work/time")" >>"$work/results"
}
for ((r = 0; r < repeat; r++)); do
  run 7zip 7zz a -tzip -mem=AES256 -mx0 "-p$password" "$work/dest/unload.dt.zip" "$work/unload.dt"
  run native "$native/tests/copyverify" "--password=$password" "$work/unload.dt" "$work/dest"
  run portable "$native/tests/copyverify" --portable "--password=$password" "$work/unload.dt" \
    "$work/dest"
  run wine scripts/wine-run.sh "$win/tests/copyverify.exe" "--password=$password" \
    "$wine_unload" "$wine_dest"
done

python3 - "$work/results" "$size_mb" "$repeat" <<'PY'
import statistics, sys
results, size_mb, repeat = sys.argv[1], sys.argv[2], sys.argv[3]
runs = {}
for line in open(results):
    name, *values = line.split()
    runs.setdefault(name, []).append([float(v) for v in values])
med = lambda n, i: statistics.median(r[i] for r in runs[n])
print(f"encrypted copy of a {size_mb} MB unload, medians of {repeat} runs")
print(f"  7-Zip (7zz a -tzip -mem=AES256 -mx0): {med('7zip', 0):.2f} s, "
      f"peak {med('7zip', 1) / 1024:.1f} MB")
for n, label in (("native", "Dovrek natively, AES and SHA instructions"),
                 ("portable", "Dovrek natively, portable code"),
                 ("wine", "Dovrek under Wine, AES and SHA instructions")):
    print(f"  {label}: {med(n, 0):.2f} s, {med(n, 0) / med('7zip', 0):.2f} of 7-Zip's time;"
          f" peak {med(n, 1) / 1024:.1f} MB")
PY
