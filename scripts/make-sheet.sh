#!/usr/bin/env bash
# Makes docs/tables.png, the sheet the README shows: huemill 64 96 on our
# sample inputs (examples/) in a scratch folder, then huecheck picture of
# the tables it wrote. Builds both programs in build/ first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
./scripts/setup.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "${JOBS:-4}" --target huemill huecheck >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/make-sheet.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp examples/gloam.pal examples/gamma.dat "$work/"
(cd "$work" && "$root/build/huemill" 64 96 >/dev/null && "$root/build/huecheck" tables >/dev/null)
"$root/build/huecheck" picture "$work" -o "$root/docs/tables.png"
