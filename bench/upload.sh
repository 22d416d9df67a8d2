#!/usr/bin/env bash
# The upload of one 1 GB unload to the same local S3 service (s3rver, tests/s3) by Dovrek's own
# upload code (tests/tools/s3put: upload/, as the run uses it), by `rclone copyto` (its upload
# cutoff and chunk size set to the same part size) and by `aws s3 cp` (its multipart chunk
# size likewise). Each run in turn, the given number of times, timed with GNU time; medians,
# the ratios of Dovrek's time to each other's, and the peak memory. Every object is checked for
# its length after its upload and deleted before the next. Not a test.
#   bash bench/upload.sh [--size-mb=N] [--part-mb=N] [--repeat=N]   (defaults 1024, 64, 5)
# DOVREK_NATIVE_BUILD names another build folder than build/native; the data goes to a
# temporary folder under /tmp (DOVREK_BENCH_DIR: elsewhere), removed at the end.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
here=$PWD
size_mb=1024
part_mb=64
repeat=5
for a in "$@"; do
  case $a in
    --size-mb=*) size_mb=${a#*=} ;;
    --part-mb=*) part_mb=${a#*=} ;;
    --repeat=*) repeat=${a#*=} ;;
    *) echo "usage: bench/upload.sh [--size-mb=N] [--part-mb=N] [--repeat=N]" >&2; exit 2 ;;
  esac
done
native=${DOVREK_NATIVE_BUILD:-build/native}
cmake --preset native -B "$native" >/dev/null && cmake --build "$native" --target s3put >/dev/null
[ -x tests/s3/node_modules/.bin/s3rver ] || (cd tests/s3 && npm ci --no-audit --no-fund --silent)

work=$(mktemp -d "${DOVREK_BENCH_DIR:-/tmp}/dovrek-uploadbench-XXXXXX")
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir "$work/data"
node tests/s3/node_modules/.bin/s3rver -d "$work/data" -a 127.0.0.1 -p "$port" -s \
  >/dev/null 2>&1 </dev/null &
server=$!
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT
endpoint=http://127.0.0.1:$port
for _ in $(seq 100); do curl -s -o /dev/null "$endpoint" && break; sleep 0.1; done
curl -s -X PUT -o /dev/null "$endpoint/bench"
head -c $((size_mb << 20)) /dev/urandom >"$work/unload.dt"
cat "$work/unload.dt" >/dev/null  # in the page cache, as right after the job wrote it

# s3rver's own key; the tools' settings kept apart from the user's.
export AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER AWS_DEFAULT_REGION=us-east-1
export AWS_CONFIG_FILE=$work/aws.conf RCLONE_CONFIG=$work/rclone.conf
unset AWS_CA_BUNDLE  # rclone refuses a CA bundle for plain HTTP
printf '[default]\ns3 =\n  multipart_threshold = %dMB\n  multipart_chunksize = %dMB\n' \
  "$part_mb" "$part_mb" >"$AWS_CONFIG_FILE"
: >"$RCLONE_CONFIG"
remote=":s3,provider=Other,env_auth=false,access_key_id=S3RVER,secret_access_key=S3RVER,endpoint='$endpoint':bench"

# run NAME KEY COMMAND...: one timed upload of KEY; "wall_s rss_kb" kept under NAME.
run() {
  local name=$1 key=$2
  shift 2
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >"$work/out" 2>&1 </dev/null || {
    echo "$name failed:" >&2; cat "$work/out" >&2; exit 1; }
  local length
  length=$(curl -sI "$endpoint/bench/$key" | tr -d '\r' | awk 'tolower($1)=="content-length:"{print $2}')
  [ "$length" = $((size_mb << 20)) ] || { echo "$name: $key has length '$length'" >&2; exit 1; }
  curl -s -X DELETE -o /dev/null "$endpoint/bench/$key"
  echo "$name $(cat "$work/time")" >>"$work/results"
}
for ((r = 0; r < repeat; r++)); do
  run dovrek d.dt "$native/tests/s3put" "$endpoint" bench d.dt "$work/unload.dt" "$part_mb" S3RVER S3RVER
  run rclone r.dt rclone copyto "$work/unload.dt" "$remote/r.dt" --s3-upload-cutoff "${part_mb}M" \
    --s3-chunk-size "${part_mb}M"
  run aws a.dt aws --endpoint-url "$endpoint" s3 cp "$work/unload.dt" s3://bench/a.dt --only-show-errors
done

python3 - "$work/results" "$size_mb" "$part_mb" "$repeat" <<'PY'
import statistics, sys
results, size_mb, part_mb, repeat = sys.argv[1:5]
runs = {}
for line in open(results):
    name, wall, rss = line.split()
    runs.setdefault(name, []).append((float(wall), int(rss)))
med = lambda n: statistics.median(w for w, _ in runs[n])
peak = lambda n: max(r for _, r in runs[n]) / 1024
print(f"upload of a {size_mb} MB unload in {part_mb} MB parts to a local s3rver, medians of {repeat} runs")
for n, what in (("dovrek", "Dovrek (tests/tools/s3put)"), ("rclone", "rclone copyto"), ("aws", "aws s3 cp")):
    print(f"  {what:28s} {med(n):6.2f} s   peak memory {peak(n):6.1f} MB")
print(f"  Dovrek / rclone: {med('dovrek') / med('rclone'):.2f}   Dovrek / aws: {med('dovrek') / med('aws'):.2f}")
PY
