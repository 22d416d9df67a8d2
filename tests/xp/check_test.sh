#!/usr/bin/env bash
# The check of check.sh itself, on small programs built here: one importing only what Windows
# XP has passes; one importing Vista's functions fails naming each; a subsystem version of
# Windows Vista fails.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/check-xp.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc=i686-w64-mingw32-gcc-win32
fails=0
bad() { echo "check_test: $*" >&2; fails=1; }

"$cc" -Os -o "$work/xp.exe" "$here/probe.c"
"$cc" -Os -DPROBE_NEWER -o "$work/newer.exe" "$here/probe.c"
"$cc" -Os -o "$work/subsystem6.exe" "$here/probe.c" \
  -Wl,--major-subsystem-version,6,--minor-subsystem-version,0

bash "$here/check.sh" "$work/xp.exe" >"$work/xp.out" 2>&1 || bad "XP program refused: $(cat "$work/xp.out")"

if bash "$here/check.sh" "$work/newer.exe" >"$work/newer.out" 2>&1; then
  bad "program importing Vista's functions passed"
fi
for f in GetTickCount64 AcquireSRWLockExclusive InitializeConditionVariable InitOnceExecuteOnce \
         FlsAlloc GetLocaleInfoEx QueryFullProcessImageNameA GetFileInformationByHandleEx \
         CancelIoEx InitializeCriticalSectionEx GetSystemTimePreciseAsFileTime; do
  grep -q "imports KERNEL32.dll!$f, " "$work/newer.out" || bad "$f not reported"
done

if bash "$here/check.sh" "$work/subsystem6.exe" >"$work/sub.out" 2>&1; then
  bad "subsystem version 6.0 passed"
fi
grep -q "subsystem version 6.0" "$work/sub.out" || bad "subsystem 6.0 not reported: $(cat "$work/sub.out")"

[ "$fails" = 0 ] && echo "check_test: check.sh passes the XP program and fails the newer ones"
