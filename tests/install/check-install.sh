#!/usr/bin/env bash
# The installed package as a user meets it: `cmake --install` into a temporary prefix (then moved,
# so nothing may depend on where it was installed), the example applications (C++ and C) built
# against it with find_package and with pkg-config alone, the installed tool run as installed and
# through a link elsewhere, and the examples run on a made file, all without LD_LIBRARY_PATH.
#
#   check-install.sh BUILD_DIR SOURCE_DIR CXX CC CONFIGURED_MODULE [SANITIZERS]
# CONFIGURED_MODULE: where the build's configured prefix puts the module.
# Exit 77 (skipped) when a program that a step needs is missing.
set -euo pipefail

build=$1 src=$2 cxx=$3 cc=$4 configured_module=$5 sanitize=${6:-}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/audioprocs-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
skipped=()

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Runs a command quietly; shows its output when it fails.
quiet() {
  local log=$tmp/last.log
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "$*"; }
}
expect() {  # expect FILE TEXT: FILE contains TEXT
  grep -qF -- "$2" "$1" || { cat "$1" >&2; fail "no '$2' in the output above"; }
}

# A consumer of a sanitized host library must be sanitized too.
flags=""
[ -n "$sanitize" ] && flags="-fsanitize=$sanitize -fno-omit-frame-pointer"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
# The installed programs find the host library and the module by themselves.
unset AUDIOPROCS_MODULE LD_LIBRARY_PATH ENABLEAUWRITE ENABLEAIFFWRITE ENABLEIFFWRITE

echo "== cmake --install"
quiet cmake --install "$build" --prefix "$tmp/staging"
# A prefix the interpreter does not look in: the install says what to set.
expect "$tmp/last.log" "set PYTHONPATH=$tmp/staging/lib/python3."
mv "$tmp/staging" "$tmp/prefix"
p=$tmp/prefix
for f in bin/audioprocs lib/audioprocs/audioprocs.so lib/libaudioprocs-host.so lib/libaudioprocs.so \
  include/audioprocs/audioprocs.h include/audioprocs/AudioStream.h \
  include/audioprocs/Application.h include/audioprocs/AudioHeader.h \
  include/audioprocs/FormatTags.h lib/pkgconfig/audioprocs.pc \
  lib/cmake/audioprocs/audioprocsConfig.cmake lib/cmake/audioprocs/audioprocsConfigVersion.cmake \
  lib/cmake/audioprocs/audioprocsTargets.cmake; do
  [ -e "$p/$f" ] || fail "not installed: $f"
done
# The installed headers are one closed set: each includes only the system's headers and its
# siblings, and no test-only header (fault injection, framework counters) is among them.
for h in "$p"/include/audioprocs/*.h; do
  case $(basename "$h") in FaultInjection.h | FrameworkStats.h) fail "test-only header installed: $h" ;; esac
  while read -r included; do
    [ -e "$p/include/$included" ] || fail "$(basename "$h") includes $included, which is not installed"
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$h")
done
grep -l 'FrameworkStats\|faults::\|hostStorageReadCount\|hostLiveBufferCount\|hostRuntimeStats' "$p"/include/audioprocs/*.h && fail "an installed header declares test-only functions"
# The fault plans of the tests live in a library of their own, never installed; the host library
# only refers to them weakly, so the shipped reads and writes reach no plan.
[ -e "$p/lib/libaudioprocs-host-faults.so" ] && fail "the test-only fault library is installed"
nm -DC --defined-only "$p"/lib/libaudioprocs-host.so | grep -q 'faults::' &&
  fail "the installed host library defines fault plans"
# Only what an application uses goes into the prefix.
[ -z "$(find "$p" -name '*.a' -o -name '*Test*' -o -name '*bench*')" ] ||
  fail "test or build-only files installed: $(find "$p" -name '*.a' -o -name '*Test*' -o -name '*bench*')"

echo "== installed tool"
"$p/bin/audioprocs" formats >"$tmp/formats.txt" 2>&1 || { cat "$tmp/formats.txt" >&2; fail "formats"; }
for entry in IFFIOProc SNDIOProc AIFFIOProc; do expect "$tmp/formats.txt" "$entry"; done

echo "== the tool linked elsewhere, and without its module"
# A link in another folder (~/bin) finds the module beside the program it points to.
mkdir -p "$tmp/links"
ln -s "$p/bin/audioprocs" "$tmp/links/audioprocs"
"$tmp/links/audioprocs" formats >"$tmp/link.txt" 2>&1 || { cat "$tmp/link.txt" >&2; fail "linked tool: formats"; }
expect "$tmp/link.txt" SNDIOProc
# With no module where it looks, the tool says where it looked and how to name one.
if [ ! -e "$configured_module" ]; then
  mv "$p/lib/audioprocs/audioprocs.so" "$tmp/module.so"
  if "$p/bin/audioprocs" formats >"$tmp/nomodule.txt" 2>&1; then fail "the tool ran without a module"; fi
  for word in "$p/lib/audioprocs/audioprocs.so" "$configured_module" --module AUDIOPROCS_MODULE; do
    expect "$tmp/nomodule.txt" "$word"
  done
  AUDIOPROCS_MODULE=$tmp/module.so "$p/bin/audioprocs" formats >"$tmp/named.txt" 2>&1 ||
    { cat "$tmp/named.txt" >&2; fail "formats with AUDIOPROCS_MODULE"; }
  "$p/bin/audioprocs" --module "$tmp/module.so" formats >"$tmp/named.txt" 2>&1 ||
    { cat "$tmp/named.txt" >&2; fail "formats with --module"; }
  mv "$tmp/module.so" "$p/lib/audioprocs/audioprocs.so"
fi

echo "== examples against the package (find_package)"
quiet cmake -S "$src/examples" -B "$tmp/with-cmake" "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_PREFIX_PATH="$p" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags"
grep -q "^audioprocs_DIR:PATH=$p/lib/cmake/audioprocs\$" "$tmp/with-cmake/CMakeCache.txt" ||
  fail "find_package did not take the installed package: $(grep audioprocs_DIR "$tmp/with-cmake/CMakeCache.txt")"
quiet cmake --build "$tmp/with-cmake" -j 2

echo "== a tone through the installed tool"
"$tmp/with-cmake/make-tone" --bits 16 --rate 8000 --seconds 0.5 "$tmp/tone.wav"
ENABLEAUWRITE=YES "$p/bin/audioprocs" encode -o "$tmp/tone.au" "$tmp/tone.wav"
"$p/bin/audioprocs" info --json "$tmp/tone.au" >"$tmp/info.json"
for kv in '"format":"au"' '"channels":1' '"samplesPerSec":8000' '"bitsPerSample":16' \
  '"dataLength":8000'; do
  tr -d ' \n' <"$tmp/info.json" >"$tmp/info.flat"
  expect "$tmp/info.flat" "$kv"
done
# Same samples back (the last 8000 bytes of both WAV files) from the installed tool and a link
# to it.
"$p/bin/audioprocs" decode -o "$tmp/back.wav" "$tmp/tone.au"
"$tmp/links/audioprocs" decode -o "$tmp/back-link.wav" "$tmp/tone.au"
for back in back back-link; do
  cmp <(tail -c 8000 "$tmp/tone.wav") <(tail -c 8000 "$tmp/$back.wav") || fail "$back: decoded samples differ"
done

want="1 channel(s), 8000 Hz, 16-bit, 8000 of 8000 bytes read, peak 50%"
"$tmp/with-cmake/read-file" "$p/lib/audioprocs/audioprocs.so" "$tmp/tone.au" >"$tmp/read.txt"
expect "$tmp/read.txt" "'SND ' (SNDIOProc), $want"
# The C example finds the module installed beside the library it runs on.
"$tmp/with-cmake/peak" "$tmp/tone.au" >"$tmp/peak.txt"
expect "$tmp/peak.txt" "$tmp/tone.au: au, pcm16, 1 channel(s), 8000 Hz, 4000 frames, peak 0.500"

echo "== examples against the package (pkg-config)"
if command -v pkg-config >/dev/null; then
  export PKG_CONFIG_PATH=$p/lib/pkgconfig
  pc() { pkg-config "$@" audioprocs; }
  [ "$(realpath "$(pc --variable=libdir)")" = "$(realpath "$p/lib")" ] || fail "libdir $(pc --variable=libdir)"
  module=$(pc --variable=module)
  [ -f "$module" ] || fail "pkg-config module variable names no file: $module"
  # shellcheck disable=SC2046,SC2086
  quiet "$cxx" -std=c++20 $flags "$src/examples/read-file.cpp" -o "$tmp/read-file-pc" \
    $(pc --cflags) $(pc --libs) -Wl,-rpath,"$(pc --variable=libdir)"
  "$tmp/read-file-pc" "$module" "$tmp/tone.au" >"$tmp/read-pc.txt"
  expect "$tmp/read-pc.txt" "'SND ' (SNDIOProc), $want"
  # A C program from the flags alone: strict C99, and it runs with no search path set.
  # shellcheck disable=SC2046,SC2086
  quiet "$cc" -std=c99 -Wall -Wextra -pedantic -Werror $flags "$src/examples/c/peak.c" -o "$tmp/peak-pc" \
    $(pkg-config --cflags --libs audioprocs)
  readelf -d "$tmp/peak-pc" | grep -q "R.*PATH.*$(pc --variable=libdir)" || fail "no run path to the library in peak-pc"
  "$tmp/peak-pc" "$tmp/tone.au" >"$tmp/peak-pc.txt"
  expect "$tmp/peak-pc.txt" "$tmp/tone.au: au, pcm16, 1 channel(s), 8000 Hz, 4000 frames, peak 0.500"
else
  skipped+=("pkg-config is not installed: the pkg-config build was not tried")
fi

echo "== the installed Python package"
python=/usr/bin/python3
preload=""
case "$sanitize" in
*thread*) python="" ;;  # an interpreter cannot load a library built with ThreadSanitizer
*address*)
  runtime=$("$cxx" -print-file-name=libasan.so)
  [[ "$cxx" == *clang* ]] && runtime=$("$cxx" -print-file-name=libclang_rt.asan-x86_64.so)
  [ -f "$runtime" ] && preload=$runtime || python=""
  ;;
esac
packages=("$p"/lib/python3*/site-packages/audioprocs)
if [ ! -d "${packages[0]}" ]; then
  fail "not installed: lib/python3*/site-packages/audioprocs"
elif [ -z "$python" ] || ! "$python" -c "import numpy" 2>/dev/null; then
  skipped+=("no Python with NumPy that can load this build: the installed package was not imported")
else
  # From the moved prefix, with nothing set but the package's folder on the path.
  PYTHONPATH=$(dirname "${packages[0]}") LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0 \
    "$python" -c '
import sys, audioprocs
assert audioprocs.__file__.startswith(sys.argv[1]), audioprocs.__file__
data, rate = audioprocs.read(sys.argv[2], dtype="int16")
info = audioprocs.info(sys.argv[2])
print(info.format, info.channels, rate, len(data), data.dtype, sum(data[:64].astype(int) ** 2) > 0)
' "$p" "$tmp/tone.au" >"$tmp/python.txt" 2>&1 || { cat "$tmp/python.txt" >&2; fail "python"; }
  expect "$tmp/python.txt" "AU 1 8000 4000 int16 True"
  # The samples are those the installed tool decodes.
  PYTHONPATH=$(dirname "${packages[0]}") LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0 \
    "$python" -c 'import sys, audioprocs; sys.stdout.buffer.write(audioprocs.read(sys.argv[1], dtype="int16")[0].tobytes())' \
    "$tmp/tone.au" >"$tmp/python.raw"
  cmp "$tmp/python.raw" <(tail -c 8000 "$tmp/back.wav") || fail "the installed package reads other samples"
fi

# Where the interpreter imports from by itself: the user site for the user base (~/.local, under a
# HOME of the test's own), and Debian's folders for /usr and /usr/local (staged with DESTDIR).
if [ -x /usr/bin/python3 ]; then
  echo "== the package where python3 looks"
  home=$tmp/home
  mkdir -p "$home"
  HOME=$home quiet cmake --install "$build" --prefix "$home/.local"
  user_site=$(HOME=$home /usr/bin/python3 -c 'import site; print(site.getusersitepackages())')
  [ -f "$user_site/audioprocs/__init__.py" ] || fail "not in the user site $user_site: $(find "$home" -name __init__.py)"
  grep -q PYTHONPATH "$tmp/last.log" && fail "the install to the user base asks for PYTHONPATH"
  if [ -n "$python" ] && "$python" -c "import numpy" 2>/dev/null; then
    (cd / && env -u PYTHONPATH HOME="$home" LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0 "$python" -c '
import sys, audioprocs
assert audioprocs.__file__.startswith(sys.argv[1]), audioprocs.__file__
print(audioprocs.info(sys.argv[2]).frames)' "$user_site" "$tmp/tone.au") >"$tmp/user.txt" 2>&1 ||
      { cat "$tmp/user.txt" >&2; fail "import from the user site"; }
    expect "$tmp/user.txt" 4000
  fi
  for system_prefix in /usr /usr/local; do
    DESTDIR=$tmp/staged quiet cmake --install "$build" --prefix "$system_prefix"
    wanted=$(/usr/bin/python3 -c '
import sys
print(next(p for p in sys.path if p.startswith(sys.argv[1] + "/lib/") and p.endswith("-packages")))' "$system_prefix")
    [ -f "$tmp/staged$wanted/audioprocs/_location.py" ] ||
      fail "$system_prefix: not in $wanted: $(find "$tmp/staged" -name _location.py)"
  done
fi

if ((${#skipped[@]})); then
  printf 'SKIP: %s\n' "${skipped[@]}"
  exit 77
fi
echo "installed package works"
