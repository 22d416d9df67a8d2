#!/usr/bin/env bash
# The second copy of one 1 GB unload, copied and proven whole, against what an administrator
# would script for the same proof: `cp`, `sha256sum` of the unload, and an unbuffered read of
# the copy (`dd iflag=direct bs=1M`) through `sha256sum`. Timed with GNU time: Dovrek's copy
# (tests/tools/copyverify, the same code) natively and under Wine, and the script, each run the
# given number of times, interleaved; medians and the ratios to the script are printed, with
# the peak memory. Not a test: it asserts only that every copy was verified.
#   bash bench/copy.sh [--size-mb=N] [--repeat=N]      (defaults 1024 and 3; a few minutes)
# DOVREK_NATIVE_BUILD / DOVREK_WIN32_BUILD name other build folders than build/native and
# build/win32; the data goes to a temporary folder under /tmp (DOVREK_BENCH_DIR: elsewhere, for
# a destination on another disk), removed at the end.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
here=$PWD
size_mb=1024
repeat=3
for a in "$@"; do
  case $a in
    --size-mb=*) size_mb=${a#*=} ;;
    --repeat=*) repeat=${a#*=} ;;
    *) echo "usage: bench/copy.sh [--size-mb=N] [--repeat=N]" >&2; exit 2 ;;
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
work=$(mktemp -d "${DOVREK_BENCH_DIR:-/tmp}/dovrek-copybench-XXXXXX")
trap 'rm -rf "$work"; wineserver -k >/dev/null 2>&1 || true' EXIT
mkdir "$work/dest"
head -c $((size_mb << 20)) /dev/urandom >"$work/unload.dt"
wine_unload="Z:${work//\//\\}\\unload.dt"
wine_dest="Z:${work//\//\\}\\dest"

# The unload in the page cache, as it is right after the job wrote it, and the Wine server up.
cat "$work/unload.dt" >/dev/null
scripts/wine-run.sh cmd /c exit >/dev/null 2>&1 </dev/null

script() {
  cp "$work/unload.dt" "$work/dest/unload.dt"
  a=$(sha256sum <"$work/unload.dt")
  b=$(dd if="$work/dest/unload.dt" iflag=direct bs=1M status=none | sha256sum)
  [ "$a" = "$b" ] && echo "ok: same digest"
}
export -f script
export work

# run NAME COMMAND...: one timed run from an empty destination; "wall_s rss_kb" kept under NAME.
run() {
  local name=$1
  shift
  rm -f "$work"/dest/*
  sync
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >"$work/out" 2>&1 </dev/null || {
    echo "$name failed:" >&2; cat "$work/out" >&2; exit 1; }
  grep -q '^ok: ' "$work/out" || { echo "$name: $(head -1 "$work/out")" >&2; exit 1; }
  echo "$name $(cat "$work/time") $(grep -o 'peak_resident_kb=[0-9]*' "$work/out" | tail -1 |
    cut -d= -f2)" >>"$work/results"
}
for ((r = 0; r < repeat; r++)); do
  run script bash -c script
  run native "$native/tests/copyverify" --memory "$work/unload.dt" "$work/dest"
  run wine scripts/wine-run.sh "$win/tests/copyverify.exe" --memory "$wine_unload" "$wine_dest"
done

python3 - "$work/results" "$size_mb" "$repeat" <<'PY'
import statistics, sys
results, size_mb, repeat = sys.argv[1], sys.argv[2], sys.argv[3]
runs = {}
for line in open(results):
    name, *values = line.split()
    runs.setdefault(name, []).append([float(v) for v in values])
med = lambda n, i: statistics.median(r[i] for r in runs[n])
print(f"copy and verify of a {size_mb} MB unload, medians of {repeat} runs")
print(f"  script (cp, sha256sum, dd iflag=direct | sha256sum): {med('script', 0):.2f} s")
for n, label in (("native", "Dovrek natively"), ("wine", "Dovrek under Wine")):
    print(f"  {label}: {med(n, 0):.2f} s, {med(n, 0) / med('script', 0):.2f} of the script;"
          f" peak {med(n, 1) / 1024:.1f} MB (GNU time)" +
          (f", {med(n, 2) / 1024:.1f} MB (its own count)" if len(runs[n][0]) > 2 else ""))
PY
