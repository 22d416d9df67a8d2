#!/usr/bin/env bash
# The window as a person sees it: runs the Windows build under Wine on a virtual X display
# (Xvfb) with Wine's own desktop, in a Wine prefix of its own that uses the X11 graphics
# driver (build/wineprefix-x11), with a program folder whose two jobs start the stand-in for
# the 1C programs. While both job lines are shown it takes a screenshot
# (build/screenshot/dovrek.png) and measures the window with tests/tools/wininfo.cpp, run in
# the same prefix and desktop: caption, client size at 96 dpi, always on top, the two lines of
# its text box, the tray icon; in the picture, that the two lines are drawn and no third.
# Then it lets the second job end and checks that the run finished.
#
# Usage: check.sh [--build DIR] [--out DIR]
#   --build  the win32 build folder (default build/win32): Dovrek.exe, tests/standin.exe,
#            tests/wininfo.exe
#   --out    where the screenshot and the run's files go (default build/screenshot)
# Exit code 0 when every measure is as expected.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$root/build/win32
out=$root/build/screenshot
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--out DIR]" >&2; exit 2 ;;
  esac
done

for f in "$build/Dovrek.exe" "$build/tests/standin.exe" "$build/tests/wininfo.exe"; do
  [ -f "$f" ] || { echo "check: missing $f (build the win32 preset first)" >&2; exit 2; }
done
for t in Xvfb import convert wine wineboot wineserver flock; do
  command -v "$t" >/dev/null || { echo "check: $t not installed (scripts/setup.sh)" >&2; exit 2; }
done

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$out/run            # the program folder
logs=$out/logs           # what Xvfb and Wine print
rm -rf "$work" "$logs" "$out/dovrek.png" "$out/wininfo.txt" "$out/gone.txt"
mkdir -p "$work/1Cv77/BIN" "$work/1cv8/bin" "$logs"

export WINEPREFIX=${DOVREK_X11_PREFIX:-$root/build/wineprefix-x11}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
export LC_ALL=ru_RU.UTF-8
unset WAYLAND_DISPLAY
desktop=Dovrek
size=1024x768

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok:   $*"; }

xvfb_pid=
cleanup() {
  # Only what this script started: the prefix's own Wine processes and its Xvfb.
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Waits up to $1 seconds for the command after it to succeed.
wait_until() {
  local limit=$1; shift
  local t=0
  while ! "$@"; do
    [ "$t" -ge $((limit * 10)) ] && return 1
    sleep 0.1
    t=$((t + 1))
  done
}

# --- a virtual display on a free number, chosen by Xvfb itself --------------------------------
exec 5>"$logs/xvfb.display"
Xvfb -displayfd 5 -screen 0 ${size}x24 -dpi 96 -nolisten tcp >"$logs/xvfb.out" 2>&1 &
xvfb_pid=$!
exec 5>&-
if ! wait_until 60 test -s "$logs/xvfb.display"; then
  echo "check: Xvfb did not start" >&2; cat "$logs/xvfb.out" >&2; exit 2
fi
export DISPLAY=:$(tr -dc 0-9 <"$logs/xvfb.display")
echo "display $DISPLAY (Xvfb pid $xvfb_pid), prefix $WINEPREFIX"

# --- the prefix: X11 driver, every program on the one virtual desktop with a taskbar ---------
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.dovrek-x11-ready" ]; then
    echo "making the prefix (the first time takes a while)"
    wineboot -i >"$logs/wineboot.out" 2>&1 </dev/null
    wineserver -w
    touch "$WINEPREFIX/.dovrek-x11-ready"
  fi
) 9>"$WINEPREFIX.lock"
wineserver -p >/dev/null 2>&1 </dev/null
reg() { wine reg add "$@" /f >>"$logs/reg.out" 2>&1 </dev/null; }
reg 'HKCU\Software\Wine\Drivers' /v Graphics /d x11
reg 'HKCU\Software\Wine\Explorer' /v Desktop /d "$desktop"
reg 'HKCU\Software\Wine\Explorer\Desktops' /v "$desktop" /d "$size"
reg "HKCU\\Software\\Wine\\Explorer\\Desktops\\$desktop" /v EnableShell /t REG_DWORD /d 1
reg 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96

# --- the program folder: a 7.7 job that ends soon, an 8.x job that waits to be let go -------
winpath() { echo "Z:${1//\//\\}"; }
wf=$(winpath "$work")
cp "$build/Dovrek.exe" "$work/"
# The 7.7 job is told apart by "1cv7" in its folder's name; the stand-ins keep their own name,
# so that no test that ends processes named like a 1C program ends them.
cp "$build/tests/standin.exe" "$work/1Cv77/BIN/standin.exe"
printf 'sleep=1000\r\n' >"$work/1Cv77/BIN/standin.exe.cfg"
cp "$build/tests/standin.exe" "$work/1cv8/bin/standin.exe"
printf 'wait=%s\r\n' "$(winpath "$work/release")" >"$work/1cv8/bin/standin.exe.cfg"
printf '%s\r\n' \
  '[Logs]' 'Log=Y' \
  '[Kill1CProc]' 'Kill7=N' 'Kill8=N' \
  '[Params]' \
  "Buh=$wf\\1Cv77\\BIN\\standin.exe;CONFIG /DC:\\Bases\\Buh /NAdmin /PSecret77;$wf\\1Cv77\\BIN;D:\\Arc\\Buh_;Y" \
  '//Old=C:\1Cv77\BIN\1cv7s.exe;CONFIG /DC:\Bases\Old /NAdmin;C:\1Cv77\BIN;D:\Arc\Old_;N' \
  "Trade=$wf\\1cv8\\bin\\standin.exe;DESIGNER /FC:\\Bases\\Trade /DisableStartupMessages /DisableStartupDialogs /NAdmin /PSecret8 /DumpIB;$wf\\1cv8\\bin;D:\\Arc\\Trade_;N" \
  >"$work/Dovrek.ini"
# Kept to its owner, as the passwords in it should be: no warning line in the window.
chmod 600 "$work/Dovrek.ini"

# --- the run ------------------------------------------------------------------------------------
(cd "$work" && exec wine explorer /desktop="$desktop,$size" "$wf\\Dovrek.exe" \
   >"$logs/dovrek.out" 2>&1 </dev/null) &

# wininfo waits (up to two minutes) until the window shows two lines.
wine "$(winpath "$build/tests/wininfo.exe")" --lines=2 --timeout=120000 \
  >"$out/wininfo.txt" 2>"$logs/wininfo.err" </dev/null
sed -i 's/\r$//' "$out/wininfo.txt"
sleep 1  # let the last line and the tray be painted
import -window root "$out/dovrek.png" >"$logs/import.out" 2>&1 || fail "no screenshot taken"

echo "-- measured (build/screenshot/wininfo.txt):"
sed 's/^/   /' "$out/wininfo.txt"
value() { sed -n "s/^$1=//p" "$out/wininfo.txt" | head -n 1; }

expect() {  # expect NAME VALUE
  local got; got=$(value "$1")
  if [ "$got" = "$2" ]; then pass "$1 = $2"; else fail "$1: expected '$2', got '$got'"; fi
}
expect found 1
expect caption Maravel
expect dpi 96
expect client 537x175
expect topmost 1
expect visible 1
expect tray_window 1
expect tray_icon 1
expect tray_icon_other 0

mapfile -t lines < <(sed -n 's/^line=//p' "$out/wininfo.txt")
datetime='[0-9]{2}\.[0-9]{2}\.[0-9]{4} [0-9]{1,2}:[0-9]{2}:[0-9]{2}'
if [ "${#lines[@]}" -eq 2 ]; then pass "two lines in the text box"; else fail "expected 2 lines, got ${#lines[@]}"; fi
[[ "${lines[0]:-}" =~ ^${datetime}\ Backuping:\ C:\\Bases\\Buh$ ]] \
  && pass "line 1: ${lines[0]}" || fail "line 1: '${lines[0]:-}'"
[[ "${lines[1]:-}" =~ ^${datetime}\ Backuping:\ C:\\Bases\\Trade$ ]] \
  && pass "line 2: ${lines[1]}" || fail "line 2: '${lines[1]:-}'"
grep -q Secret "$out/wininfo.txt" && fail "a password shows in the window"

# --- the picture: the window where Wine says it is, two lines of text drawn, no third --------
if [ -s "$out/dovrek.png" ]; then
  geom=$(identify -format '%wx%h' "$out/dovrek.png")
  [ "$geom" = "$size" ] && pass "screenshot $geom" || fail "screenshot is $geom, not $size"
  IFS=',x' read -r mx my mw mh <<<"$(value memo)"
  lh=$(value line_height)
  if [ -n "${mx:-}" ] && [ -n "${lh:-}" ] && [ "$lh" -gt 0 ]; then
    # Dark (text) pixels in one band of the text box: x, y from its top, height.
    dark() {
      convert "$out/dovrek.png" -crop "$((mw - 24))x$3+$((mx + 4))+$((my + $2))" +repage \
        -colorspace Gray -threshold 50% -negate -format '%[fx:round(mean*w*h)]' info:
    }
    white=$(convert "$out/dovrek.png" -crop "$((mw - 24))x$((mh - 4))+$((mx + 4))+$((my + 2))" \
      +repage -colorspace Gray -threshold 90% -format '%[fx:round(100*mean)]' info:)
    d1=$(dark x 2 "$lh"); d2=$(dark x $((2 + lh)) "$lh"); d3=$(dark x $((2 + 2 * lh)) $((mh - 4 - 2 * lh)))
    echo "   picture: text box ${white}% white; dark pixels in line 1: $d1, line 2: $d2, below: $d3"
    [ "$white" -ge 80 ] && pass "the text box is drawn (white)" || fail "the text box is not drawn where Wine puts it"
    [ "$d1" -ge 100 ] && pass "line 1 drawn" || fail "line 1 not drawn ($d1 dark pixels)"
    [ "$d2" -ge 100 ] && pass "line 2 drawn" || fail "line 2 not drawn ($d2 dark pixels)"
    [ "$d3" -le 20 ] && pass "nothing drawn below the two lines" || fail "more than two lines drawn ($d3 dark pixels below)"
  else
    fail "no text box geometry to look at in the picture"
  fi
fi

# --- let the second job end: the run finishes by itself ------------------------------------
: >"$work/release"
# Wine's desktop stays after the program; the window going is what tells the run ended.
wine "$(winpath "$build/tests/wininfo.exe")" --gone --timeout=120000 \
  >"$out/gone.txt" 2>>"$logs/wininfo.err" </dev/null
if grep -q '^gone=1' "$out/gone.txt"; then
  pass "the window closed itself after the last job"
else
  fail "the window was still open two minutes after the last job was let go"
fi
log=$(ls "$work"/Log*.log 2>/dev/null | head -n 1)
if [ -n "$log" ]; then
  n=$(iconv -f cp1251 -t utf-8 "$log" | grep -c -e 'начало выгрузки' -e 'завершение выгрузки')
  [ "$n" -eq 3 ] && pass "run log: two start lines and the end line" || fail "run log holds $n of the 3 lines"
else
  fail "no run log"
fi
grep -q 'UnloadToFile="D:\\\\Arc\\\\Buh_' "$work/1Cv77/BIN/standin.exe.rec" 2>/dev/null \
  && pass "the 7.7 job was given its parameter file" || fail "the 7.7 stand-in did not record its parameter file"
grep -q 'DumpIB D:\\\\Arc\\\\Trade_' "$work/1cv8/bin/standin.exe.rec" 2>/dev/null \
  && pass "the 8.x job was given its dump file" || fail "the 8.x stand-in did not record its dump command"

if [ "$failures" -eq 0 ]; then
  echo "screenshot check passed: $out/dovrek.png"
  exit 0
fi
echo "screenshot check: $failures failure(s); screenshot $out/dovrek.png, Wine output in $logs"
exit 1
