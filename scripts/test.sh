#!/usr/bin/env bash
# Sets up a Debian machine (as root), builds both executables and runs every test.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh

jobs=$(nproc)
# timed NAME COMMAND...: runs COMMAND and prints how long it took, wall and processor seconds.
timed() {
  local name=$1 start=$SECONDS rc=0 before after
  shift
  before=$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)
  "$@" || rc=$?
  after=$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)
  echo "time: $name: $((SECONDS - start)) s, processor $(((after - before) / $(getconf CLK_TCK))) s"
  return $rc
}
build() {  # build PRESET [CONFIGURE OPTION...]
  local preset=$1
  shift
  cmake --preset "$preset" "$@" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
}
timed "native build" build native -DDOVREK_WERROR=ON
timed "Windows build" build win32 -DDOVREK_WERROR=ON
timed "sanitizer build" build native-asan

passed=0
failed=0
step() {  # step NAME COMMAND...: runs one part of the suite and counts it
  local name=$1
  shift
  if timed "$name" "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $name"; fi
}

step "native tests" ctest --preset native
# The whole native suite again under AddressSanitizer and UndefinedBehaviorSanitizer: any
# finding ends the process with an error, and so fails its test.
step "native tests under sanitizers" env ASAN_OPTIONS=detect_leaks=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --preset native-asan
step "Windows tests under Wine" ctest --preset win32
step "fuzz smoke run" bash scripts/fuzz.sh
# Generated awkward settings files, read by the Windows reader under Wine and by ours.
step "settings parity" bash tests/parity/parity.sh build/native/tests build/win32/tests 300
# The release package of the Windows build just tested, read back with Python's zipfile.
step "release package" python3 tests/package/check.py --build build/win32

# Every Wine prefix the tests used (the pool, and those of single tests) has its server ended.
for prefix in build/wineprefix build/wineprefix-* build/win32/wineprefix-*; do
  if [ -d "$prefix" ]; then WINEPREFIX=$PWD/$prefix wineserver -k >/dev/null 2>&1 || true; fi
done
echo "test suites: $passed passed, $failed failed, in $SECONDS s"
[ "$failed" = 0 ]
