#!/usr/bin/env bash
# The zip check of one large 7.7-like unload archive against `unzip -t` on the same archive:
# wall time and peak memory of `unzip -t`, of tests/tools/zipcheck natively and of
# zipcheck.exe under Wine (with the program's own peak as it reports it), each run the given
# number of times, interleaved; medians are printed. Not a test: it asserts only that every
# checker found the archive sound.
#   bash bench/zip.sh [--size-mb=N] [--repeat=N]      (defaults 600 and 3; about two minutes)
# DOVREK_NATIVE_BUILD / DOVREK_WIN32_BUILD name other build folders than build/native and
# build/win32; the data and the archive go to a temporary folder under /tmp, removed at the end.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
here=$PWD
size_mb=600
repeat=3
for a in "$@"; do
  case $a in
    --size-mb=*) size_mb=${a#*=} ;;
    --repeat=*) repeat=${a#*=} ;;
    *) echo "usage: bench/zip.sh [--size-mb=N] [--repeat=N]" >&2; exit 2 ;;
  esac
done
native=${DOVREK_NATIVE_BUILD:-build/native}
win=${DOVREK_WIN32_BUILD:-build/win32}
cmake --preset native -B "$native" >/dev/null &&
  cmake --build "$native" --target zipcheck >/dev/null
cmake --preset win32 -B "$win" >/dev/null && cmake --build "$win" --target zipcheck >/dev/null

export WINEPREFIX=${WINEPREFIX:-$here/build/bench-wineprefix}
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
work=$(mktemp -d /tmp/dovrek-zipbench-XXXXXX)
trap 'rm -rf "$work"; wineserver -k >/dev/null 2>&1 || true' EXIT

# Tables of fixed-width records, as a 7.7 infobase keeps them: codes, names and goods from short
# lists, padding, and dates, amounts and numbers at random; deflate makes about a quarter of
# them. Eight distinct blocks of 12 MB repeat: much further apart than deflate's 32 KB window,
# so the archive compresses as if every record were new.
python3 - "$work/data" "$size_mb" <<'EOF'
import os, random, sys
out, size_mb = sys.argv[1], int(sys.argv[2])
os.makedirs(out)
names = ["Ivanov", "Petrov", "Sidorova", "Kuznetsov", "Smirnova", "Popov", "Vasilyev",
         "Sokolova", "Mikhailov", "Novikova", "Fedorov", "Morozova", "Volkov", "Alekseeva",
         "Lebedev", "Semenova"]
goods = ["Paper A4", "Toner", "Chair", "Desk", "Monitor 24", "Cable", "Stapler", "Folder",
         "Lamp", "Keyboard", "Mouse", "Phone", "Printer", "Scanner", "Router", "Battery"]
cities = ["Moscow", "Kazan", "Tver", "Omsk", "Perm", "Samara", "Ufa", "Tula"]
blocks = []
for seed in range(8):
    r = random.Random(seed)
    blocks.append("".join(
        "%010d%-20s%-24s%-12s%12.2f%8d2026%02d%02d%s%06d%08d%s\r\n" % (
            i * 3 + r.randrange(3), r.choice(names), r.choice(goods), r.choice(cities),
            r.randrange(100, 5000000) / 100, r.randrange(1, 500), r.randrange(1, 13),
            r.randrange(1, 29), r.choice("NNNNY"), r.randrange(1000000),
            r.randrange(100000000), " " * 8) for i in range(100000)).encode())
total = size_mb << 20
n = 0
for name, share in (("1SJOURN.DBF", 40), ("1SENTRY.DBF", 25), ("RG1.DBF", 15), ("RG2.DBF", 10),
                    ("SC1.DBF", 10)):
    with open(os.path.join(out, name), "wb") as f:
        left = total * share // 100
        while left > 0:
            b = blocks[n % len(blocks)][:left]
            f.write(b)
            left -= len(b)
            n += 1
with open(os.path.join(out, "1Cv7.DD"), "wb") as f:
    f.write(b"# dictionary\r\n" * 5000)
EOF
(cd "$work/data" && zip -q -X -r ../unload.zip .)
data_bytes=$(du -sb "$work/data" | cut -f1)
rm -rf "$work/data"
archive=$work/unload.zip
zip_bytes=$(stat -c %s "$archive")
python3 -c "import zipfile; zipfile.ZipFile('$work/tiny.zip', 'w').writestr('A.DBF', b'x' * 100)"
wine_archive="Z:${archive//\//\\}"
wine_tiny="Z:${work//\//\\}\\tiny.zip"

# The archive in the page cache and the Wine server up before anything is timed.
cat "$archive" >/dev/null
scripts/wine-run.sh cmd /c exit >/dev/null 2>&1 </dev/null

# run NAME COMMAND...: one timed run; its "wall_s rss_kb" and output are kept under NAME.
run() {
  local name=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >"$work/out" 2>&1 </dev/null || {
    echo "$name failed:" >&2; cat "$work/out" >&2; exit 1; }
  echo "$name $(cat "$work/time") $(grep -o 'peak_resident_kb=[0-9]*' "$work/out" | tail -1 |
    cut -d= -f2)" >>"$work/results"
  if [ "$name" != unzip ] && ! grep -q '^ok: ' "$work/out"; then
    echo "$name: $(head -1 "$work/out")" >&2
    exit 1
  fi
}
for ((r = 0; r < repeat; r++)); do
  run unzip unzip -tqq "$archive"
  run native "$native/tests/zipcheck" --memory "$archive"
  run wine scripts/wine-run.sh "$win/tests/zipcheck.exe" --memory "$wine_archive"
  run wine_tiny scripts/wine-run.sh "$win/tests/zipcheck.exe" --memory "$wine_tiny"
done

python3 - "$work/results" "$data_bytes" "$zip_bytes" "$repeat" "$(unzip -v | head -1)" <<'EOF'
import statistics, sys
results, data, zipped, repeat = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
unzip = " ".join(sys.argv[5].split()[:2])
runs = {}
for line in open(results):
    name, *values = line.split()
    runs.setdefault(name, []).append([float(v) for v in values])


def med(name, i):
    vals = [r[i] for r in runs[name] if len(r) > i]
    return statistics.median(vals) if vals else None


mb = data / 1048576
print("archive: %.0f MB of records in %.0f MB (%.1fx), %s runs each, medians"
      % (mb, zipped / 1048576, data / zipped, repeat))
print("%-34s %8s %8s %10s %13s" % ("", "wall s", "MB/s", "peak RSS", "own peak"))
labels = [("unzip", unzip + " -t"), ("native", "zipcheck, native"),
          ("wine", "zipcheck.exe, Wine"), ("wine_tiny", "zipcheck.exe, Wine, tiny archive")]
for name, label in labels:
    wall, rss, own = (med(name, i) for i in range(3))
    speed = "-" if name == "wine_tiny" else "%.0f" % (mb / wall)
    print("%-34s %8.2f %8s %7.1f MB %13s" % (
        label, wall, speed, rss / 1024, "-" if own is None else "%.1f MB" % (own / 1024)))
print("(peak RSS: /usr/bin/time of the process; own peak: what zipcheck reports of itself,\n"
      " getrusage natively, GetProcessMemoryInfo's peak working set under Wine, where Wine's own\n"
      " DLLs count in: the tiny archive's run shows how much)")
EOF
