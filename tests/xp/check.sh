#!/usr/bin/env bash
# Will Windows XP start this executable? Its loader refuses a subsystem version above its own
# (5.1) and any import it cannot resolve. This fails on the functions and DLLs of vista.txt
# (those that came with Windows Vista or later) and on Microsoft C run-time functions whose
# name ends in "_s" (the secure run-time, which XP's msvcrt.dll lacks).
# Usage: check.sh EXE
set -euo pipefail
exe=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dump=$(i686-w64-mingw32-objdump -p "$exe")
failed=0
problem() { echo "check-xp: $exe $*" >&2; failed=1; }

field() { sed -n "s/^$1[[:space:]]*\([0-9]*\)\$/\1/p" <<<"$dump"; }
major=$(field MajorSubsystemVersion)
minor=$(field MinorSubsystemVersion)
[ -n "$major" ] && [ -n "$minor" ] || { echo "check-xp: $exe: no PE header" >&2; exit 1; }
if [ "$major" -gt 5 ] || { [ "$major" -eq 5 ] && [ "$minor" -gt 1 ]; }; then
  problem "asks for subsystem version $major.$minor; Windows XP starts 5.1 and below"
fi

# "DLL function" for each import, from the import tables objdump reads out.
imports=$(sed -n '/^The Import Tables/,/^The /p' <<<"$dump" | awk '
  /DLL Name:/ { dll = $3; next }
  dll != "" && $1 ~ /^[0-9a-f]+$/ && NF == 3 { print dll, $3 }')
[ -n "$imports" ] || { echo "check-xp: $exe: no imports found" >&2; exit 1; }

declare -A newer=() newer_dll=()
while read -r dll name; do
  case $dll in ''|'#'*) continue ;; esac
  dll=${dll,,}
  if [ "$name" = '*' ]; then newer_dll[$dll]=1; else newer["$dll $name"]=1; fi
done < "$here/vista.txt"

count=0
while read -r dll name; do
  count=$((count + 1))
  lower=${dll,,}
  for pattern in "${!newer_dll[@]}"; do
    # shellcheck disable=SC2053  # the list's "api-ms-win-*" is a pattern
    if [[ $lower == $pattern ]]; then problem "imports $dll, which Windows XP does not have"; fi
  done
  if [ -n "${newer["$lower $name"]:-}" ]; then
    problem "imports $dll!$name, which came with Windows Vista or later"
  fi
  if [ "$lower" = msvcrt.dll ] && [[ $name == *_s ]]; then
    problem "imports $dll!$name, which Windows XP's msvcrt.dll does not have"
  fi
done <<<"$imports"

[ "$failed" = 0 ] || exit 1
echo "check-xp: $exe: subsystem $major.$minor, $count imported functions, none newer than Windows XP"
