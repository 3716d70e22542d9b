#!/usr/bin/env bash
# The man page and the completion against the tool itself: every command and every option that
# `audioprocs --help` and `audioprocs COMMAND --help` list is documented in the man page and offered
# by the completion, so neither falls behind when the tool gains one.
#
#   check-against-tool.sh MAN_PAGE COMPLETION_FILE TOOL
# Exit 77 (skipped) when man-db or bash-completion is missing.
set -uo pipefail

page=$1 completion=$2 tool=$3
library=/usr/share/bash-completion/bash_completion
command -v man >/dev/null || { echo "SKIP: man (man-db) is not installed"; exit 77; }
[ -r "$library" ] || { echo "SKIP: bash-completion is not installed ($library)"; exit 77; }
# shellcheck source=/dev/null
source "$library"
# shellcheck source=/dev/null
source "$completion"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/audioprocs-against-tool.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# Wide enough that no option is broken across lines.
LC_ALL=C.UTF-8 MANWIDTH=400 man -l "$page" >"$tmp/page.txt" 2>/dev/null ||
  { echo "FAIL: man -l $page"; exit 1; }

# The names in the first column of one section of CLI11's help: "Subcommands:" or "Options:".
help_names() {
  awk -v section="$1" '
    $0 == section { inside = 1; next }
    /^[^ ]/ || /^$/ { inside = 0 }
    inside && /^  [^ ]/ { n = split($1, names, ","); for (i = 1; i <= n; i++) print names[i] }'
}

offers() {  # offers LINE: the completion's offers for the last word of LINE, one a line
  read -ra COMP_WORDS <<<"$1"
  [[ $1 == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$1 COMP_POINT=${#1}
  COMPREPLY=()
  _audioprocs audioprocs "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}"
}

failures=0
check() {  # check WHERE NAME OFFERED: NAME is in the man page and among OFFERED
  local where=$1 name=$2 offered=$3
  grep -qE -- "(^|[^-[:alnum:]])$name([^-[:alnum:]]|\$)" "$tmp/page.txt" ||
    { echo "FAIL: $where '$name' is not in the man page"; failures=$((failures + 1)); }
  grep -qxF -- "$name" <<<"$offered" ||
    { echo "FAIL: $where '$name' is not offered by the completion"; failures=$((failures + 1)); }
}

"$tool" --help >"$tmp/help.txt" 2>&1 || { echo "FAIL: $tool --help"; exit 1; }
commands=$(help_names Subcommands: <"$tmp/help.txt")
[ -n "$commands" ] || { echo "FAIL: no commands in $tool --help"; cat "$tmp/help.txt"; exit 1; }
offered=$(offers "audioprocs -")
for option in $(help_names Options: <"$tmp/help.txt"); do check "option" "$option" "$offered"; done
offered=$(offers "audioprocs ")
checked=0
for command in $commands; do
  check "command" "$command" "$offered"
  "$tool" "$command" --help >"$tmp/command.txt" 2>&1 ||
    { echo "FAIL: $tool $command --help"; failures=$((failures + 1)); continue; }
  command_offered=$(offers "audioprocs $command -")
  for option in $(help_names Options: <"$tmp/command.txt"); do
    check "$command's option" "$option" "$command_offered"
    checked=$((checked + 1))
  done
done
((failures == 0)) && echo "ok: $(wc -w <<<"$commands") commands and $checked of their options"
((failures == 0))
