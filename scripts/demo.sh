#!/usr/bin/env bash
# Sets up a Debian machine (as root), builds, and runs Dovrek as an administrator would set it
# up: a demo program folder with one good and one failing job (stand-ins for a 1C:Enterprise
# 7.7 and an 8.x program), [Check] with a time limit, [Keep], [Copy] to a second folder (a NAS
# share in real life), and [Notify] to a small listener
# this script starts on 127.0.0.1, plus the event log. Shows the window's lines, the run log,
# LastRun.json, the exit code, the requests the listener received and the event; first the
# Windows build under Wine (build/demo), then the native build (build/demo-native).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh >/dev/null

cmake --preset win32 >/dev/null && cmake --build --preset win32 --target Dovrek standin wininfo >/dev/null
cmake --preset native >/dev/null && cmake --build --preset native --target Dovrek standin >/dev/null

here=$PWD
listener_pid=
stop_listener() {
  if [ -n "$listener_pid" ]; then kill "$listener_pid" 2>/dev/null || true; fi
  listener_pid=
}
trap stop_listener EXIT

start_listener() {  # start_listener DIR [WINDOW_CMD...]: the port in $port
  local dir=$1; shift
  rm -rf "$dir" && mkdir -p "$dir"
  python3 scripts/demo-listener.py "$dir/port" "$dir/requests.txt" "$@" &
  listener_pid=$!
  for _ in $(seq 100); do [ -s "$dir/port" ] && break; sleep 0.05; done
  port=$(cat "$dir/port")
}

demo() {  # demo FOLDER EXE STANDIN SEP ROOT EXT: lays out the program folder
  local dir=$1 exe=$2 standin=$3 sep=$4 root=$5 ext=$6
  rm -rf "$dir" && mkdir -p "$dir/1C/bin77" "$dir/1C/bin8" "$dir/Arc" "$dir/Offsite"
  cp "$exe" "$dir/"
  # The 7.7 job hands over a sound archive; the 8.x program fails with exit code 1.
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED).writestr("1Cv7.DD", "demo " * 1000)' "$dir/1C/buh.zip"
  cp "$standin" "$dir/1C/bin77/1cv7s$ext" && printf 'sleep=500\nunload=%s\n' "${root}${sep}1C${sep}buh.zip" > "$dir/1C/bin77/1cv7s$ext.cfg"
  cp "$standin" "$dir/1C/bin8/1cv8$ext" && printf 'sleep=500\nexit=1\n' > "$dir/1C/bin8/1cv8$ext.cfg"
  local url="http://127.0.0.1:$port/ping/5f8e-demo"
  printf '%s\r\n' \
    '[Logs]' 'Log=Y' \
    '[Check]' 'Verify=Y' 'Timeout=2m' \
    '[Keep]' 'Unloads=3' 'Logs=10' \
    '[Copy]' "To=${root}${sep}Offsite" 'Keep=7' 'SameDisk=Y' \
    '[Notify]' "Start=$url/start" "Success=$url" "Failure=$url/fail" 'FailureBody={"text":"{summary}"}' 'EventLog=Y' \
    '[Params]' \
    "Buh77=${root}${sep}1C${sep}bin77${sep}1cv7s$ext;CONFIG /DC:\\Bases\\Buh /NAdmin /PSecret;${root}${sep}1C${sep}bin77;${root}${sep}Arc${sep}Buh_;Y" \
    "Trade8=${root}${sep}1C${sep}bin8${sep}1cv8$ext;DESIGNER /FC:\\Bases\\Trade /NAdmin /PSecret /DisableStartupMessages /DumpIB;${root}${sep}1C${sep}bin8;${root}${sep}Arc${sep}Trade_;N" \
    > "$dir/Dovrek.ini"
  chmod 600 "$dir/Dovrek.ini"  # only its owner may read the passwords in it
}

show() {  # show FOLDER CODE: what the run left
  local dir=$1 code=$2
  echo "-- run log $(cd "$dir" && ls Log*.log) (Windows-1251, shown as UTF-8):"
  iconv -f cp1251 -t utf-8 "$dir"/Log*.log | sed 's/\r$//; s/^/    /'
  echo "-- LastRun.json:"; sed 's/^/    /' "$dir/LastRun.json"; echo
  echo "-- exit code: $code (the number of failed jobs)"
  echo "-- the listener on 127.0.0.1 received:"; sed 's/^/    /' "$dir.listener/requests.txt" 2>/dev/null || echo "    nothing"
  echo "-- the program folder now holds: $(cd "$dir" && ls | tr '\n' ' ')"
  echo "   and its backup folder Arc: $(cd "$dir/Arc" && ls | tr '\n' ' ')"
  echo "   and the second copy's folder Offsite: $(cd "$dir/Offsite" && ls | tr '\n' ' ')"
}

echo "== Windows build under Wine: build/demo"
winroot="Z:${here//\//\\}\\build\\demo"
start_listener build/demo.listener bash -c 'scripts/wine-run.sh build/win32/tests/wininfo.exe --timeout=5000 > build/demo.listener/window.txt'
demo build/demo build/win32/Dovrek.exe build/win32/tests/standin.exe '\' "$winroot" .exe
code=0
LC_ALL=${DEMO_LOCALE:-ru_RU.UTF-8} WINEDEBUG=-all,fixme+advapi,+eventlog \
  scripts/wine-run.sh build/demo/Dovrek.exe > build/demo.out 2>&1 || code=$?
stop_listener
echo "-- window lines (read while the last request was answered):"
sed -n 's/^line=/    /p' build/demo.listener/window.txt
show build/demo "$code"
echo "-- the event (Wine's event log keeps none, but shows what it was given):"
sed -n 's/^.*fixme:advapi:ReportEventW ([^,]*,0x\(....\),[^,]*,0x\([0-9a-f]*\),.*/\1 \2/p' build/demo.out |
  while read -r type id; do
    case $type in 0001) t=Error ;; 0002) t=Warning ;; *) t=Information ;; esac
    echo "    Application log, source Dovrek, $t, event ID $((16#$id))"
  done
# (Wine shows only the first 300 or so characters of a string, then "...")
sed -n 's/^.*:eventlog:ReportEventW L"\(.*\)"\(\.\.\.\)\{0,1\}$/\1\2/p' build/demo.out |
  sed 's/\\r\\n/\n/g; s/\\\\/\\/g' | sed 's/^/    /'

echo
echo "== Native build: build/demo-native"
start_listener build/demo-native.listener
demo build/demo-native build/native/Dovrek build/native/tests/standin / "$here/build/demo-native" ""
code=0
echo "-- window lines (standard output):"
(cd build/demo-native && LC_ALL=${DEMO_LOCALE:-ru_RU.UTF-8} XDG_RUNTIME_DIR=$here/build ./Dovrek > ../demo-native.listener/window.txt) || code=$?
stop_listener
sed 's/^/    /' build/demo-native.listener/window.txt
show build/demo-native "$code"
echo "-- the event went to syslog (ident Dovrek, priority err): journalctl -t Dovrek shows it where a journal runs"
