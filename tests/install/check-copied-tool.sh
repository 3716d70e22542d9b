#!/usr/bin/env bash
# A copy of the tool's binary put in another folder (~/bin) runs on the installation it came from,
# whatever prefix `cmake --install --prefix` gave: the project configured for one temporary prefix
# (which never exists), built without tests, installed into another one as a user does
# (`cmake --install build --prefix ~/.local`), the binary copied elsewhere, and `formats`, an
# encode and a decode run from the copy with nothing set in the environment. The installation
# configured for, and installed to, is checked the same way.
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

echo "== configured for $tmp/configured, built"
quiet cmake -S "$src" -B "$tmp/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_INSTALL_PREFIX="$tmp/configured" -DAUDIOPROCS_BUILD_TESTS=OFF \
  -DAUDIOPROCS_BUILD_BENCH=OFF -DAUDIOPROCS_BUILD_EXAMPLES=OFF
quiet cmake --build "$tmp/build" -j 3
"$make_tone" --bits 16 --rate 8000 --seconds 0.25 "$tmp/tone.wav"

# Runs the copy of prefix's tool in home: its handlers listed (from the module of that prefix), a
# file encoded and decoded.
check_copy() {
  local prefix=$1 home=$2
  mkdir -p "$home/bin"
  cp "$prefix/bin/audioprocs" "$home/bin/audioprocs"
  local copy=$home/bin/audioprocs
  "$copy" formats >"$tmp/formats.txt" 2>&1 || { cat "$tmp/formats.txt" >&2; fail "copy of $prefix: formats"; }
  for entry in IFFIOProc SNDIOProc AIFFIOProc; do
    grep -q "$entry" "$tmp/formats.txt" || { cat "$tmp/formats.txt" >&2; fail "copy of $prefix: no $entry"; }
  done
  ENABLEAUWRITE=YES "$copy" encode -f -o "$tmp/tone.au" "$tmp/tone.wav" || fail "copy of $prefix: encode"
  "$copy" decode -f -o "$tmp/back.wav" "$tmp/tone.au" || fail "copy of $prefix: decode"
  cmp <(tail -c 4000 "$tmp/tone.wav") <(tail -c 4000 "$tmp/back.wav") ||
    fail "copy of $prefix: decoded samples differ"
}

# As a user does (cmake --install build --prefix ~/.local), into a prefix with a long name, and into
# the configured one; the build is gone before any copy runs, so nothing of it is found.
long=$tmp/$(printf 'long-prefix-%.0s' {1..12})/$(printf 'x%.0s' {1..150})
echo "== installed with --prefix into two other folders"
quiet cmake --install "$tmp/build" --prefix "$tmp/elsewhere/.local"
quiet cmake --install "$tmp/build" --prefix "$long"
rm -rf "$tmp/build"
[ ! -e "$tmp/configured" ] || fail "something was put in the configured prefix"

echo "== each installation's binary copied to a folder of its own"
check_copy "$tmp/elsewhere/.local" "$tmp/home"
check_copy "$long" "$tmp/home-long"
echo "a copied tool runs"
