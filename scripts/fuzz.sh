#!/usr/bin/env bash
# Builds the fuzz targets (every fuzz/NAME_fuzz.cpp) and runs each over a copy of its seeds.
#   bash scripts/fuzz.sh                 a short smoke run (CI): FUZZ_RUNS runs per target, in turn
#   FUZZ_SECONDS=600 bash scripts/fuzz.sh   ten minutes per target, in turn
#   bash scripts/fuzz.sh long 3600 [NAME...]   every target (or those named) at once for an hour;
#                                        prints each one's runs
# A target's own libFuzzer options are on a line "// fuzz options: ..." of its source.
# The working corpora (build/fuzz/corpus-NAME) grow from run to run; findings are written to
# build/fuzz/crash-NAME-*. Set FUZZ_CPUS (e.g. 0-5) to keep the long run to those processors.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
runs=${FUZZ_RUNS:-20000}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_all -j "$(nproc)" >/dev/null

targets=()
for src in fuzz/*_fuzz.cpp; do
  name=${src##*/}
  targets+=("${name%_fuzz.cpp}")
done

# run NAME LIMIT...: one target over its working corpus, its output in build/fuzz/NAME.log.
run() {
  local name=$1
  shift
  local work=build/fuzz/corpus-$name
  mkdir -p "$work"
  cp -n fuzz/corpus/"$name"/* "$work"/ 2>/dev/null || true
  local own
  own=$(sed -n 's|^// fuzz options: ||p' fuzz/"$name"_fuzz.cpp)
  # shellcheck disable=SC2086  # the options are words
  build/fuzz/fuzz/fuzz_"$name" "$@" -max_len=4096 $own -artifact_prefix=build/fuzz/crash-"$name"- \
    "$work" >build/fuzz/"$name".log 2>&1
}

# report NAME STATUS: one line per target; a finding also shows the end of its log.
report() {
  local name=$1 log=build/fuzz/$1.log
  if [ "$2" = 0 ]; then
    echo "fuzz $name: $(grep -E '^Done [0-9]+ runs' "$log" || tail -n 1 "$log"), no finding"
  else
    echo "fuzz $name: FINDING (see $log)"
    tail -n 30 "$log"
  fi
}

status=0
if [ "${1:-}" = long ]; then
  seconds=${2:?usage: fuzz.sh long SECONDS [NAME...]}
  shift 2
  [ $# = 0 ] || targets=("$@")
  pin=()
  [ -n "${FUZZ_CPUS:-}" ] && pin=(taskset -c "$FUZZ_CPUS")
  pids=()
  for name in "${targets[@]}"; do
    "${pin[@]}" bash -c "$(declare -f run); run \"\$@\"" run "$name" -max_total_time="$seconds" \
      -print_final_stats=1 &
    pids+=($!)
  done
  for i in "${!targets[@]}"; do
    rc=0
    wait "${pids[$i]}" || rc=$?
    report "${targets[$i]}" "$rc"
    [ "$rc" = 0 ] || status=1
  done
  exit $status
fi

for name in "${targets[@]}"; do
  if [ -n "${FUZZ_SECONDS:-}" ]; then limit=(-max_total_time="$FUZZ_SECONDS"); else limit=(-runs="$runs"); fi
  rc=0
  run "$name" "${limit[@]}" || rc=$?
  report "$name" "$rc"
  [ "$rc" = 0 ] || status=1
done
exit $status
