#!/usr/bin/env bash
# The run's own cost per job entry at 10, 1,000 and 10,000 entries, on both builds: every entry
# names a program that does not exist, so what is measured is the run itself (window line, log
# line, start attempt), not the programs. Prints milliseconds per entry; not a test.
#   bash bench/entries.sh [COUNTS...]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10 1000 10000)
cmake --preset native >/dev/null && cmake --build --preset native --target Dovrek >/dev/null
cmake --preset win32 >/dev/null && cmake --build --preset win32 --target Dovrek >/dev/null
work=$(mktemp -d /tmp/dovrek-entries-XXXXXX)
trap 'rm -rf "$work"' EXIT

settings() {  # settings COUNT FOLDER SEP
  printf '[Logs]\r\nLog=Y\r\n[Params]\r\n'
  for ((i = 0; i < $1; i++)); do
    printf 'job%05d=%s%smissing%s1cv8.exe;DESIGNER /FC:\\Bases\\B%d /NAdmin /DumpIB;;D:\\Arc\\B_;N\r\n' \
      "$i" "$2" "$3" "$3" "$i"
  done
}

ms() { date +%s%3N; }
printf '%-8s %14s %14s\n' entries "native ms/entry" "Wine ms/entry"
for n in "${counts[@]}"; do
  rm -rf "$work"/n "$work"/w && mkdir -p "$work"/n "$work"/w
  cp build/native/Dovrek "$work"/n/ && settings "$n" "$work/n" / > "$work"/n/Dovrek.ini
  cp build/win32/Dovrek.exe "$work"/w/ && settings "$n" "Z:${work//\//\\}\\w" '\' > "$work"/w/Dovrek.ini
  t0=$(ms); XDG_RUNTIME_DIR=$work "$work"/n/Dovrek >/dev/null; t1=$(ms)
  scripts/wine-run.sh "$work"/w/Dovrek.exe >/dev/null 2>&1; t2=$(ms)
  # The fixed start-up cost (about 200 ms of timer, and Wine's process start) is in both.
  awk -v n="$n" -v a=$((t1 - t0)) -v b=$((t2 - t1)) 'BEGIN { printf "%-8d %14.2f %14.2f\n", n, a / n, b / n }'
done
