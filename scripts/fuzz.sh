#!/usr/bin/env bash
# Builds the fuzz targets and runs each one over a copy of its seed corpus.
#   bash scripts/fuzz.sh            a short smoke run (CI): FUZZ_RUNS runs per target
#   FUZZ_SECONDS=600 bash scripts/fuzz.sh    ten minutes per target
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
runs=${FUZZ_RUNS:-20000}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_all -j "$(nproc)" >/dev/null
status=0
for exe in build/fuzz/fuzz/fuzz_*; do
  name=${exe##*/fuzz_}
  work=build/fuzz/corpus-$name
  mkdir -p "$work"
  cp -n fuzz/corpus/"$name"/* "$work"/ 2>/dev/null || true
  if [ -n "${FUZZ_SECONDS:-}" ]; then limit=(-max_total_time="$FUZZ_SECONDS"); else limit=(-runs="$runs"); fi
  if "$exe" "${limit[@]}" -max_len=4096 -artifact_prefix=build/fuzz/crash-"$name"- "$work" \
      > build/fuzz/"$name".log 2>&1; then
    echo "fuzz $name: $(grep -E '^Done [0-9]+ runs' build/fuzz/"$name".log || tail -n 1 build/fuzz/"$name".log), no finding"
  else
    echo "fuzz $name: FINDING (see build/fuzz/$name.log)"; tail -n 30 build/fuzz/"$name".log
    status=1
  fi
done
exit $status
