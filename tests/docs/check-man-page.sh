#!/usr/bin/env bash
# The man page renders with man-db and groff without a warning, and its NAME line makes a whatis
# entry.
#
#   check-man-page.sh MAN_PAGE
# Exit 77 (skipped) when man-db is missing.
set -euo pipefail

page=$1
command -v man >/dev/null || { echo "SKIP: man (man-db) is not installed"; exit 77; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/audioprocs-man.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Every width a terminal commonly has: a line that cannot be broken shows only at some of them.
for width in 80 120; do
  LC_ALL=C.UTF-8 MANWIDTH=$width man --warnings -l "$page" >"$tmp/page.txt" 2>"$tmp/warnings.txt" ||
    { cat "$tmp/warnings.txt" >&2; fail "man -l failed at width $width"; }
  [ ! -s "$tmp/warnings.txt" ] || { cat "$tmp/warnings.txt" >&2; fail "warnings at width $width"; }
  grep -q '^EXIT STATUS' "$tmp/page.txt" || fail "nothing rendered at width $width"
done

# mandb indexes the page for whatis and apropos by its NAME section.
whatis=$(lexgrog "$page") || fail "lexgrog cannot read the NAME section: $whatis"
[[ $whatis == *'"audioprocs - '* ]] || fail "whatis entry: $whatis"
echo "ok: $page renders without warnings"
