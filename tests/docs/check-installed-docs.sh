#!/usr/bin/env bash
# The man page and the bash completion where `cmake --install` puts them, found the way a user's
# system finds them: man through MANPATH, the completion through bash-completion's loader.
#
#   check-installed-docs.sh BUILD_DIR
# Exit 77 (skipped) when man-db or bash-completion is missing.
set -euo pipefail

build=$1
library=/usr/share/bash-completion/bash_completion
command -v man >/dev/null || { echo "SKIP: man (man-db) is not installed"; exit 77; }
[ -r "$library" ] || { echo "SKIP: bash-completion is not installed ($library)"; exit 77; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/audioprocs-docs-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log" >&2; fail "cmake --install"; }
p=$tmp/prefix
for f in share/man/man1/audioprocs.1 share/bash-completion/completions/audioprocs; do
  [ -s "$p/$f" ] || fail "not installed: $f"
done

found=$(MANPATH=$p/share/man man -w audioprocs 2>&1) || fail "man -w audioprocs: $found"
[ "$found" = "$p/share/man/man1/audioprocs.1" ] || fail "man found '$found'"

# bash-completion loads a command's completion on first use, by the command's name, from
# share/bash-completion/completions of each directory in XDG_DATA_DIRS.
loaded=$(XDG_DATA_DIRS=$p/share BASH_COMPLETION_USER_DIR=$tmp/none bash --norc --noprofile -c "
  source '$library'
  __load_completion audioprocs || exit 1
  complete -p audioprocs" 2>&1) || fail "bash-completion did not load the installed file: $loaded"
[[ $loaded == *"-F _audioprocs"*" audioprocs" ]] || fail "registered as: $loaded"
echo "ok: man page and completion installed and found"
