#!/usr/bin/env bash
# Sets up a Debian machine (as root), builds both executables and runs every test.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh

jobs=$(nproc)
cmake --preset native -DDOVREK_WERROR=ON >/dev/null
cmake --build --preset native -j "$jobs"
cmake --preset win32 -DDOVREK_WERROR=ON >/dev/null
cmake --build --preset win32 -j "$jobs"

cmake --preset native-asan >/dev/null
cmake --build --preset native-asan -j "$jobs"

status=0
ctest --preset native || status=1
# The whole native suite again under AddressSanitizer and UndefinedBehaviorSanitizer: any
# finding ends the process with an error, and so fails its test.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --preset native-asan || status=1
ctest --preset win32 || status=1
bash scripts/fuzz.sh || status=1
# Generated awkward settings files, read by the Windows reader under Wine and by ours.
bash tests/parity/parity.sh build/native/tests build/win32/tests 300 || status=1

WINEPREFIX=$PWD/build/wineprefix wineserver -k >/dev/null 2>&1 || true
exit $status
