#!/usr/bin/env bash
# Builds the release package: dist/Dovrek-<version>.zip holding Dovrek.exe (the win32 build),
# Dovrek.ini (the sample settings, res/Dovrek.sample.ini) and README.md, all at the top of the
# archive, so that unpacking it into C:\Dovrek gives the program folder.
# The version is the one of project(Dovrek VERSION ...) in CMakeLists.txt; the script checks
# that the executable's version resource carries the same. Usage: bash scripts/package.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh >/dev/null

version=$(sed -n 's/^project(Dovrek VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package: no version in CMakeLists.txt" >&2; exit 1; }

cmake --preset win32 >/dev/null
cmake --build --preset win32 --target Dovrek >/dev/null
exe=build/win32/Dovrek.exe

# The fixed part of the version resource: its signature 0xFEEF04BD, a structure version, then
# the file version as two double words (major<<16|minor, patch<<16|0), little-endian.
offset=$(LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe' "$exe" | head -n 1 | cut -d: -f1)
[ -n "$offset" ] || { echo "package: $exe has no version resource" >&2; exit 1; }
read -r minor major build patch < <(od -An -tu2 -j $((offset + 8)) -N 8 "$exe")
resource="$major.$minor.$patch"
if [ "$resource" != "$version" ] || [ "$build" != 0 ]; then
  echo "package: the executable says $major.$minor.$patch.$build, CMakeLists.txt $version" >&2
  exit 1
fi

stage=build/package/Dovrek-$version
rm -rf "$stage" && mkdir -p "$stage" dist
cp "$exe" "$stage/Dovrek.exe"
cp res/Dovrek.sample.ini "$stage/Dovrek.ini"
cp README.md "$stage/README.md"
zip=dist/Dovrek-$version.zip
rm -f "$zip"
(cd "$stage" && zip -q -X "../../../$zip" Dovrek.exe Dovrek.ini README.md)
unzip -l "$zip"
echo "package: $zip (version $version, as in the executable's version resource)"
