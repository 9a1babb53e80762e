#!/usr/bin/env bash
# Sources the completion script in this (non-interactive) bash and calls its
# function as bash does at a Tab: COMP_WORDS, COMP_CWORD, COMP_LINE and
# COMP_POINT for a command line with the cursor at its end, the word being
# completed as the second argument. COMPREPLY, sorted, must be the expected
# words exactly, and compopt (recorded here, not the builtin) must have been
# given the expected options. It runs in a scratch folder holding a few files.
#   completion_test.sh COMPLETION_SCRIPT
set -euo pipefail
script=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir frames
touch a.bmp B.BMP notes.txt ./-dark.bmp frames/01.bmp frames/list.txt frames/02.TIF frames/03.pgm

source "$script"
function=$(complete -p lumeter | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
[ -n "$function" ] || { echo "no completion function for lumeter"; exit 1; }

compopt() { compopt_options+="${compopt_options:+ }$*"; }
COMP_WORDBREAKS=$' \t\n"\'@><=;|&(:'
failures=0

# check LINE WORDS [OPTIONS]: Tab at the end of LINE offers WORDS (in any
# order), with compopt OPTIONS. The lines hold no word break character but
# "=", which bash makes a word of its own when COMP_WORDBREAKS has it.
check() {
  local line=$1 options=${3-} words word text got expected
  read -ra words <<<"$line"
  COMP_WORDS=()
  for word in "${words[@]}"; do
    if [[ $COMP_WORDBREAKS == *=* ]]; then
      while [[ $word =~ ^(=+|[^=]+)(.*)$ ]]; do
        COMP_WORDS+=("${BASH_REMATCH[1]}")
        word=${BASH_REMATCH[2]}
      done
    else
      COMP_WORDS+=("$word")
    fi
  done
  [[ $line == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  text=${COMP_WORDS[COMP_CWORD]}
  [[ $text == =* ]] && text=""
  COMPREPLY=(stale)
  compopt_options=""
  "$function" lumeter "$text" "${COMP_WORDS[COMP_CWORD - 1]}" || true
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ')
  read -rd '' -a words <<<"$2" || true
  expected=$(printf '%s\n' "${words[@]}" | LC_ALL=C sort | paste -sd ' ')
  if [[ $got != "$expected" || $compopt_options != "$options" ]]; then
    echo "'$line': got [$got] {$compopt_options}, expected [$expected] {$options}"
    failures=$((failures + 1))
  fi
}

long='--columns --rows --pixels --max-line --zero-min --summary --band= --channel= --format= --values= --output=
      --force --append --with-filename --jobs= --quiet --help --version --background= --dark= --aperture=
      --roi= --period-range= --saturation= --skip-existing --name= --pixel-size= --wavelength=
      --caustic --positions= --plot='
formats='table list grid array csv'
bitmaps='-dark.bmp B.BMP a.bmp frames'
everything='-dark.bmp B.BMP a.bmp frames notes.txt'

# Option names; a long one with an argument ends in "=" and takes no space.
check 'lumeter --'              "$long"
check 'lumeter -'               "$long -c -r -p -m -z -s -f -v -o -H -j -q -h"
check 'lumeter --fo'            '--force --format='
check 'lumeter --form'          '--format=' '-o nospace'
check 'lumeter --wi'            '--with-filename'
check 'lumeter -H'              '-H'
check 'lumeter -cz'             '-cz'
check 'lumeter -x'              ''

# The values of --format and --values, after "=" or as the next word.
check 'lumeter --format='       "$formats"
check 'lumeter --format=cs'     'csv'
check 'lumeter --format cs'     'csv'
check 'lumeter --form l'        'list'
check 'lumeter -f '             "$formats"
check 'lumeter -f cs'           'csv'
check 'lumeter -qf g'           'grid'
check 'lumeter -fa'             '-farray'
check 'lumeter --format=x'      ''
check 'lumeter --values '       'both intensity normalised'
check 'lumeter --values=n'      'normalised'
check 'lumeter --channel '      'sum r g b grey'
check 'lumeter --band '         ''
check 'lumeter --ba '           ''
check 'lumeter --ba'            '--band= --background=' '-o nospace'
check 'lumeter --background='   'auto min none'
check 'lumeter --bac m'         'min'
check 'lumeter --ape '          'auto whole'
check 'lumeter --aperture=w'    'whole'
check 'lumeter --ap '           'a.bmp B.BMP frames -dark.bmp' '-o filenames'
check 'lumeter --dark '         "$bitmaps" '-o filenames'
check 'lumeter --roi '          ''
check 'lumeter --pe'            '--period-range=' '-o nospace'
check 'lumeter --sa'            '--saturation=' '-o nospace'
check 'lumeter --saturation '   ''
check 'lumeter --pixel'         '--pixel-size= --pixels'
check 'lumeter --pixel-'        '--pixel-size=' '-o nospace'
check 'lumeter --pixel-size '   ''
check 'lumeter --wa'            '--wavelength=' '-o nospace'
check 'lumeter --ca'            '--caustic'
check 'lumeter --po '           "$everything" '-o filenames'
check 'lumeter --pl'            '--plot=' '-o nospace'
check 'lumeter --plot=n'        'notes.txt' '-o filenames'
check 'lumeter -v i'            'intensity'

# --output: any file or directory.
check 'lumeter -o '             "$everything" '-o filenames'
check 'lumeter --output=n'      'notes.txt' '-o filenames'
check 'lumeter --output fr'     'frames' '-o filenames'
check 'lumeter -o frames/'      'frames/01.bmp frames/02.TIF frames/03.pgm frames/list.txt' '-o filenames'
check 'lumeter -onot'           '-onotes.txt' '-o filenames'

# --jobs: no number is guessed.
check 'lumeter -j '             ''
check 'lumeter --jobs='         ''

# Bitmaps: directories and files named *.bmp in any case; "-" begins an
# option, unless "--" has ended them.
check 'lumeter '                "$bitmaps" '-o filenames'
check 'lumeter a'               'a.bmp' '-o filenames'
check 'lumeter n'               '' '-o filenames'
check 'lumeter frames/'         'frames/01.bmp frames/02.TIF frames/03.pgm' '-o filenames'
check 'lumeter -j 4 '           "$bitmaps" '-o filenames'
check 'lumeter -o out.txt '     "$bitmaps" '-o filenames'
check 'lumeter -f csv -q a.bmp B' 'B.BMP' '-o filenames'
check 'lumeter -- '             "$bitmaps" '-o filenames'
check 'lumeter -- -'            '-dark.bmp' '-o filenames'
check 'lumeter -- a.bmp --f'    '' '-o filenames'
check 'lumeter -o -- '          "$bitmaps" '-o filenames'
check 'lumeter -o -- --fo'      '--force --format='

# Without "=" among the word break characters the candidates are whole words.
COMP_WORDBREAKS=$' \t\n"\'><;|&('
check 'lumeter --format=cs'     '--format=csv'
check 'lumeter --values='       '--values=both --values=intensity --values=normalised'
check 'lumeter --output=fr'     '--output=frames' '-o filenames'

[ "$failures" -eq 0 ] || exit 1
echo "completion: ok"
