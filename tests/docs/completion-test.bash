#!/usr/bin/env bash
# The bash completion as bash calls it: the words of a command line in COMP_WORDS, the function
# called, COMPREPLY compared with what a user should be offered, in a directory of real files.
#
#   completion-test.bash COMPLETION_FILE library|plain
# "library" loads bash-completion first, as an interactive shell does; "plain" runs the fallbacks
# that the file uses without it. Exit 77 (skipped) when bash-completion is wanted but missing.
set -uo pipefail

file=$1 mode=$2
if [ "$mode" = library ]; then
  library=/usr/share/bash-completion/bash_completion
  [ -r "$library" ] || { echo "SKIP: bash-completion is not installed ($library)"; exit 77; }
  # shellcheck source=/dev/null
  source "$library"
fi
# shellcheck source=/dev/null
source "$file" || { echo "FAIL: $file does not load"; exit 1; }
complete -p audioprocs 2>/dev/null | grep -q -- '-F _audioprocs' ||
  { echo "FAIL: no completion registered for audioprocs"; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/audioprocs-completion.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
touch tone.aiff tone.au 'with space.wav' voice.8svx
mkdir outdir

# Sets COMPREPLY for the last word of LINE; a line ending in a blank completes an empty word.
complete_line() {
  local line=$1
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  local previous=""
  ((COMP_CWORD > 0)) && previous=${COMP_WORDS[COMP_CWORD - 1]}
  _audioprocs audioprocs "${COMP_WORDS[COMP_CWORD]}" "$previous" 2>/dev/null
}

sorted() { printf '%s\n' "$@" | sed '/^$/d' | LC_ALL=C sort -u | paste -sd'|'; }

# Each case: the command line, then the exact set of offers separated by '|' (empty: none).
cases=(
  'audioprocs con'                                 'convert'
  'audioprocs '                                    'convert|decode|encode|formats|info|repair|tag|view'
  'audioprocs --'                                  '--help|--module|--version'
  'audioprocs --module /opt/m.so con'              'convert'
  'audioprocs convert --to '                       '16sv|8svx|aifc|aiff|au|raw|rf64|wav'
  'audioprocs convert --to a'                      'aifc|aiff|au'
  'audioprocs convert -j 4 --to w'                 'wav'
  'audioprocs encode --format '                    '8svx|aiff|au'
  'audioprocs convert --encoding '                 'mulaw|pcm16|pcm8'
  'audioprocs encode --encoding pcm'               'pcm16|pcm8'
  'audioprocs convert --bits '                     '16|24|8'
  'audioprocs convert --raw-in 8000,1,mu'          '8000,1,mulaw'
  'audioprocs convert --raw-in 8000'               ''
  'audioprocs convert --b'                         '--bits'
  'audioprocs convert -'                           '--bits|--channels|--dither|--encoding|--endian|--force|--help|--input-rate|--mix|--module|--mono|--no-metadata|--quality|--quiet|--rate|--raw-in|--set|--sync|--to|--verbose|--via|-d|-f|-h|-j|-q|-v'
  'audioprocs convert --quality '                  'high|low|medium|quick|very-high'
  'audioprocs convert --quality v'                 'very-high'
  'audioprocs convert --rate 4'                    '44100|48000'
  'audioprocs convert --input-rate 44'             '44100'
  'audioprocs convert --mix '                      ''
  'audioprocs info -'                              '--help|--json|--module|--via|-h'
  'audioprocs decode --r'                          '--raw'
  'audioprocs convert to'                          'tone.aiff|tone.au'
  'audioprocs convert --to aiff -d outdir v'       'voice.8svx'
  'audioprocs info wi'                             'with space.wav'
  'audioprocs decode -o '                          'outdir|tone.aiff|tone.au|voice.8svx|with space.wav'
  'audioprocs convert -d '                         'outdir'
  'audioprocs formats '                            ''
  'audioprocs view --to '                          'png|svg'
  'audioprocs view --sp'                           '--spectrogram-only'
  'audioprocs view --width '                       ''
  'audioprocs view -d '                            'outdir'
  'audioprocs --module '                           'outdir|tone.aiff|tone.au|voice.8svx|with space.wav'
  'audioprocs repair --'                           '--dry-run|--force|--help|--in-place|--input-rate|--json|--keep-trailing|--module|--output'
  'audioprocs repair -d '                          'outdir'
  'audioprocs repair --input-rate 44'              '44100'
  'audioprocs tag --'                              '--base-note|--clear|--help|--json|--loop|--marker|--module|--set|--unset'
  'audioprocs tag --unset ti'                      'title'
  'audioprocs tag --set a'                         'album=|artist='
  'audioprocs tag --marker '                       ''
)

failures=0
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  line=${cases[i]} want=${cases[i + 1]}
  complete_line "$line"
  # _filedir marks directories with a trailing slash only through readline; compare bare names.
  got=$(sorted "${COMPREPLY[@]+"${COMPREPLY[@]%/}"}")
  if [ "$got" != "$want" ]; then
    echo "FAIL ($mode): '$line<TAB>' offers '$got', expected '$want'"
    failures=$((failures + 1))
  fi
done
((failures == 0)) && echo "ok ($mode): $((${#cases[@]} / 2)) command lines"
((failures == 0))
