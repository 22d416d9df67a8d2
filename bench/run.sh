#!/usr/bin/env bash
# Builds both backends and prints, side by side, what Dovrek costs while it runs stand-in jobs
# (natively and as Dovrek.exe under Wine) against a plain script running the same jobs.
# Usage: bash bench/run.sh [--jobs=N] [--sleep-ms=MS] [--repeat=N]   (defaults 3, 3000, 3)
# Takes about two and a half minutes; its figures are those of this machine at this moment.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
here=$PWD
bash scripts/setup.sh >/dev/null

cmake --preset win32 >/dev/null && cmake --build --preset win32 --target Dovrek standin >/dev/null
cmake --preset native >/dev/null &&
  cmake --build --preset native --target Dovrek standin dovrek_bench >/dev/null

# A prefix of the bench's own: Dovrek.exe runs one copy per prefix, and the tests use theirs.
export WINEPREFIX=$here/build/bench-wineprefix
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
# Makes the prefix on first use and leaves its server running, so that every run finds the
# same warm server and the figures hold no server start.
scripts/wine-run.sh cmd /c exit </dev/null >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

build/native/bench/dovrek_bench --work="$here/build/bench" \
  --native-dovrek=build/native/Dovrek --native-standin=build/native/tests/standin \
  --wine-dovrek=build/win32/Dovrek.exe --wine-standin=build/win32/tests/standin.exe "$@"
