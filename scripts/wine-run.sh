#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own headless prefix, making the prefix
# on first use. Usage: wine-run.sh PROGRAM.exe [ARGS...]
# WINEPREFIX may be set to use another prefix; output goes where the caller sends it.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/wineprefix}
# A prefix lent by CTest from the pool of tests/CMakeLists.txt ("id:N,slots:1"): the tests that
# take one run side by side, each in its own.
if [ -n "${CTEST_RESOURCE_GROUP_0_WINEPREFIX:-}" ]; then
  lent=${CTEST_RESOURCE_GROUP_0_WINEPREFIX#id:}
  lent=${lent%%,*}
  WINEPREFIX=$here/build/wineprefix
  [ "$lent" = 0 ] || WINEPREFIX+=-$lent
fi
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

# Wine's server and services inherit the output of the program that starts them and outlive
# it; were that the caller's pipe, the caller would wait for its end forever. So the program
# writes to a file of its own, which is passed on once it has ended.
wineserver -p >/dev/null 2>&1 </dev/null || true
out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -f "$out"' EXIT
# A GUI program's debug output joins the first program's (Wine gives it no standard error of
# its own): the tests find it here.
export DOVREK_WINE_OUTPUT=$out
rc=0
wine "$@" >"$out" 2>&1 </dev/null || rc=$?
cat "$out"
exit $rc
