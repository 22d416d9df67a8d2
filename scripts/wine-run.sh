#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own headless prefix, making the prefix
# on first use. Usage: wine-run.sh PROGRAM.exe [ARGS...]
# WINEPREFIX may be set to use another prefix; output goes where the caller sends it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=${WINEARCH:-win64}
unset DISPLAY WAYLAND_DISPLAY 2>/dev/null || true
[ -n "${DOVREK_DISPLAY:-}" ] && export DISPLAY=$DOVREK_DISPLAY

mkdir -p "$(dirname "$WINEPREFIX")"
(
  # One prefix does not like parallel first use: make it under a lock.
  flock 9
  if [ ! -f "$WINEPREFIX/.dovrek-ready" ]; then
    wineboot -i >/dev/null 2>&1 </dev/null
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 </dev/null
    wineserver -w
    touch "$WINEPREFIX/.dovrek-ready"
  fi
) 9>"$WINEPREFIX.lock"

# A persistent server started here, with its output going nowhere: otherwise the server that
# the first program starts would hold the caller's output open after the program ends.
wineserver -p >/dev/null 2>&1 </dev/null || true
exec wine "$@"
