#!/usr/bin/env bash
# Sets up a Debian machine (as root), builds, and runs Dovrek.exe under Wine on a demo program
# folder (build/demo) whose jobs start stand-ins for a 1C:Enterprise 7.7 and an 8.x program.
# Shows the window's lines, the run log and the command lines the stand-ins were given; then
# does the same with the native build (build/demo-native).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh >/dev/null

cmake --preset win32 >/dev/null && cmake --build --preset win32 --target Dovrek standin >/dev/null
cmake --preset native >/dev/null && cmake --build --preset native --target Dovrek standin >/dev/null

show_rec() {  # what a stand-in recorded, made readable
  sed -n 's/^cmdline=/    command line: /p; s/^cwd=/    folder:       /p; s/^prm=/    Dovrek.prm:   /p' "$1" |
    sed 's/\\r\\n/ | /g; s/\\\\/\\/g'
}

demo() {  # demo FOLDER EXE STANDIN SEP
  local dir=$1 exe=$2 standin=$3 sep=$4 winroot=$5 ext=$6
  rm -rf "$dir" && mkdir -p "$dir/1C/bin77" "$dir/1C/bin8"
  cp "$exe" "$dir/"
  cp "$standin" "$dir/1C/bin77/1cv7s$ext" && echo "sleep=1500" > "$dir/1C/bin77/1cv7s$ext.cfg"
  cp "$standin" "$dir/1C/bin8/1cv8$ext" && echo "sleep=1500" > "$dir/1C/bin8/1cv8$ext.cfg"
  local root=$winroot
  printf '%s\r\n' \
    '[Logs]' 'Log=Y' \
    '[Kill1CProc]' 'Kill7=N' 'Kill8=N' \
    '[Params]' \
    "Buh77=${root}${sep}1C${sep}bin77${sep}1cv7s$ext;CONFIG /DC:\\Bases\\Buh /NAdmin /PSecret;${root}${sep}1C${sep}bin77;D:\\Arc\\Buh_;Y" \
    '//Old=C:\1Cv77\BIN\1cv7s.exe;CONFIG /DC:\Bases\Old /NAdmin;C:\1Cv77\BIN;D:\Arc\Old_;N' \
    "Trade8=${root}${sep}1C${sep}bin8${sep}1cv8$ext;DESIGNER /FC:\\Bases\\Trade /NAdmin /PSecret /DisableStartupMessages /DumpIB;${root}${sep}1C${sep}bin8;D:\\Arc\\Trade_;N" \
    > "$dir/Dovrek.ini"
  chmod 600 "$dir/Dovrek.ini"  # only its owner may read the passwords in it
}

echo "== Windows build under Wine: build/demo"
here=$PWD
demo build/demo build/win32/Dovrek.exe build/win32/tests/standin.exe '\' "Z:${here//\//\\}\\build\\demo" .exe
LC_ALL=${DEMO_LOCALE:-ru_RU.UTF-8} scripts/wine-run.sh build/demo/Dovrek.exe > build/demo.out 2>&1
echo "-- window lines (as the 8.x stand-in found the window):"
sed -n 's/^window=//p' build/demo/1C/bin8/1cv8.exe.rec | sed 's/\\r\\n/\n/g' | sed '/^$/d; s/\\\\/\\/g; s/^/    /'
echo "-- run log $(cd build/demo && ls Log*.log) (Windows-1251, shown as UTF-8):"
iconv -f cp1251 -t utf-8 build/demo/Log*.log | sed 's/\r$//; s/^/    /'
echo "-- the 7.7 stand-in was given:"; show_rec build/demo/1C/bin77/1cv7s.exe.rec
echo "-- the 8.x stand-in was given:"; show_rec build/demo/1C/bin8/1cv8.exe.rec
echo "-- left in the folder: $(cd build/demo && ls | tr '\n' ' ')"

echo
echo "== Native build: build/demo-native"
demo build/demo-native build/native/Dovrek build/native/tests/standin / "$here/build/demo-native" ""
echo "-- window lines (standard output):"
(cd build/demo-native && LC_ALL=${DEMO_LOCALE:-ru_RU.UTF-8} XDG_RUNTIME_DIR=$here/build ./Dovrek | sed 's/^/    /')
echo "-- run log:"
iconv -f cp1251 -t utf-8 build/demo-native/Log*.log | sed 's/\r$//; s/^/    /'
echo "-- the 8.x stand-in was given:"; show_rec build/demo-native/1C/bin8/1cv8.rec
