#!/usr/bin/env bash
# The Python package as pip installs it, from a fresh copy of the sources (the files git tracks, as
# a clone holds them): `pip install --no-build-isolation .` into a virtual environment that sees
# the system's NumPy, offline; imported from / with no search path set, the library and the
# module found inside the package; `python -m audioprocs` runs the tool shipped there; `pip wheel`
# makes a wheel that installs the same way into a second environment; `pip uninstall` leaves
# nothing of it.
#
#   check-pip.sh SOURCE_DIR
# Exit 77 (skipped) when python3's venv or pip, or git, is missing.
set -euo pipefail

src=$1
python=/usr/bin/python3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/audioprocs-pip.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
quiet() {  # quiet SECONDS COMMAND...: runs it bounded; shows its output when it fails
  local seconds=$1
  shift
  timeout "$seconds" "$@" >"$tmp/last.log" 2>&1 || { tail -n 60 "$tmp/last.log" >&2; fail "$* (status $?)"; }
}
skip() {
  echo "SKIP: $*"
  exit 77
}
[ -x "$python" ] || skip "no $python"
"$python" -c "import ensurepip, venv" 2>/dev/null || skip "python3-venv is not installed"
"$python" -c "import setuptools, wheel, numpy, pip" 2>/dev/null ||
  skip "python3-pip, python3-setuptools, python3-wheel or python3-numpy is not installed"
command -v git >/dev/null && git -C "$src" rev-parse --git-dir >/dev/null 2>&1 || skip "$src is no git checkout"

export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_CACHE_DIR=1 PYTHONDONTWRITEBYTECODE=1
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
unset PYTHONPATH AUDIOPROCS_LIBRARY AUDIOPROCS_MODULE LD_LIBRARY_PATH

echo "== a fresh copy of the sources"
mkdir "$tmp/clone"
git -C "$src" ls-files -z --cached --others --exclude-standard |
  (cd "$src" && tar --null -T - -c) | tar -x -C "$tmp/clone"
[ ! -e "$tmp/clone/build" ] || fail "the copy holds a build folder"

echo "== pip install --no-build-isolation ."
quiet 60 "$python" -m venv --system-site-packages "$tmp/env"
(cd "$tmp/clone" && quiet 900 "$tmp/env/bin/pip" install --no-build-isolation .)

# A file written by the package's own tool, read back through the package, both from /.
check_environment() {  # check_environment ENV
  local env=$1 site
  site=$("$env/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
  [ -f "$site/audioprocs/py.typed" ] || fail "no py.typed in $site/audioprocs"
  (cd / && quiet 60 "$env/bin/python" -c '
import sys
import numpy as np
import audioprocs as sf
assert sf.__file__.startswith(sys.argv[1]), sf.__file__
tone = (np.arange(800, dtype=np.int16) * 40).reshape(400, 2)
sf.write(sys.argv[2], tone, 8000, subtype="PCM_16")
data, rate = sf.read(sys.argv[2], dtype="int16")
assert rate == 8000 and np.array_equal(data, tone), (rate, data[:4])
assert sf.module_path().startswith(sys.argv[1]), sf.module_path()  # the module read it
print("read", data.shape)' "$site" "$tmp/tone.au")
  grep -qF "read (400, 2)" "$tmp/last.log" || { cat "$tmp/last.log"; fail "$env: read"; }
  (cd / && quiet 60 "$env/bin/python" -m audioprocs info "$tmp/tone.au")
  grep -qF "frames           400" "$tmp/last.log" || { cat "$tmp/last.log"; fail "$env: python -m audioprocs info"; }
  (cd / && quiet 60 "$env/bin/python" -m audioprocs formats)
  grep -qF "SNDIOProc" "$tmp/last.log" || { cat "$tmp/last.log"; fail "$env: the tool found no module"; }
}
check_environment "$tmp/env"

echo "== pip wheel, installed into another environment"
(cd "$tmp/clone" && quiet 900 "$tmp/env/bin/pip" wheel --no-build-isolation --no-deps -w "$tmp/wheels" .)
wheels=("$tmp"/wheels/audioprocs-*.whl)
[ -f "${wheels[0]}" ] || fail "pip wheel made no wheel: $(ls "$tmp/wheels")"
[[ ${wheels[0]} == *-py3-none-linux_* ]] || fail "the wheel's tag: ${wheels[0]}"
quiet 60 "$python" -m venv --system-site-packages "$tmp/env2"
quiet 300 "$tmp/env2/bin/pip" install "${wheels[0]}"
check_environment "$tmp/env2"

echo "== pip uninstall"
site=$("$tmp/env/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
quiet 120 "$tmp/env/bin/pip" uninstall -y audioprocs
left=$(find "$site" -iname '*audioprocs*')
[ -z "$left" ] || fail "left after pip uninstall: $left"
(cd / && ! "$tmp/env/bin/python" -c "import audioprocs" 2>/dev/null) || fail "audioprocs still imports after pip uninstall"
echo "pip installs, wheels and uninstalls the package"
