#!/usr/bin/env bash
# Writes a UTF-8 text file as UTF-16 little-endian with its byte-order mark and CR LF line
# ends, as Task Scheduler exports its task definitions. Usage: utf16.sh IN OUT
set -euo pipefail
in=$1
out=$2
tmp=$out.tmp
{ printf '\xff\xfe'; sed 's/\r$//; s/$/\r/' "$in" | iconv -f UTF-8 -t UTF-16LE; } > "$tmp"
mv "$tmp" "$out"
