#!/usr/bin/env bash
# A copy of the tool's binary put in another folder (~/bin) runs on the installation it was built
# for: the project configured for a temporary prefix, built without tests, installed there, the
# binary copied elsewhere, and `formats`, an encode and a decode run from the copy with nothing
# set in the environment.
#
#   check-copied-tool.sh SOURCE_DIR CXX MAKE_TONE
set -euo pipefail

src=$1 cxx=$2 make_tone=$3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/audioprocs-copied-tool.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
quiet() {
  "$@" >"$tmp/last.log" 2>&1 || { cat "$tmp/last.log" >&2; fail "$*"; }
}
unset AUDIOPROCS_MODULE LD_LIBRARY_PATH ENABLEAUWRITE ENABLEAIFFWRITE ENABLEIFFWRITE
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

echo "== configured for $tmp/prefix, built and installed"
quiet cmake -S "$src" -B "$tmp/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_INSTALL_PREFIX="$tmp/prefix" -DAUDIOPROCS_BUILD_TESTS=OFF \
  -DAUDIOPROCS_BUILD_BENCH=OFF -DAUDIOPROCS_BUILD_EXAMPLES=OFF
quiet cmake --build "$tmp/build" -j 3
quiet cmake --install "$tmp/build"

echo "== the binary copied to another folder"
mkdir -p "$tmp/home/bin"
cp "$tmp/prefix/bin/audioprocs" "$tmp/home/bin/audioprocs"
rm -rf "$tmp/build"
copy=$tmp/home/bin/audioprocs
"$copy" formats >"$tmp/formats.txt" 2>&1 || { cat "$tmp/formats.txt" >&2; fail "copy: formats"; }
for entry in IFFIOProc SNDIOProc AIFFIOProc; do
  grep -q "$entry" "$tmp/formats.txt" || { cat "$tmp/formats.txt" >&2; fail "copy: no $entry"; }
done
"$make_tone" --bits 16 --rate 8000 --seconds 0.25 "$tmp/tone.wav"
ENABLEAUWRITE=YES "$copy" encode -o "$tmp/tone.au" "$tmp/tone.wav" || fail "copy: encode"
"$copy" decode -o "$tmp/back.wav" "$tmp/tone.au" || fail "copy: decode"
cmp <(tail -c 4000 "$tmp/tone.wav") <(tail -c 4000 "$tmp/back.wav") || fail "copy: decoded samples differ"
echo "a copied tool runs"
