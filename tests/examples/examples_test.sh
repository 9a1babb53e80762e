#!/usr/bin/env bash
# The example bitmaps are what their generator makes, byte for byte; the
# plotting recipe turns a profile table of each content into a PNG, and
# refuses what it cannot plot in one line, with no PNG.
#   examples_test.sh MAKE_EXAMPLES LUMETER EXAMPLES_DIR
set -euo pipefail
make_examples=$1
lumeter=$2
examples=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$scratch" && "$make_examples")
for bitmap in double-slit laser-spot noisy-spot spectrum top-down; do
  cmp "$scratch/$bitmap.bmp" "$examples/$bitmap.bmp" ||
    { echo "examples/$bitmap.bmp differs from what make_examples writes"; exit 1; }
done

# Normalised values over the brightest pixel's intensity (rows through it,
# minimum adjusted), as README.md and the man page show them for the laser spot.
printf '32\t            374\t\t0.96144   \n33\t            379\t\t0.974293  \n34\t            374\t\t0.96144   \n' >"$scratch/expected"
"$lumeter" -q -r -m -z "$examples/laser-spot.bmp" | sed -n '37,39p' | diff "$scratch/expected" - ||
  { echo "laser-spot.bmp, rows through the brightest pixel, minimum adjusted: not as documented"; exit 1; }

if ! command -v gnuplot >/dev/null; then
  echo "gnuplot is not installed: the plots are not tried"
  exit 77
fi
cd "$scratch"
for content in b i n; do
  for mode in c r; do
    printf 'double-slit.bmp\n%s\nt\nn\n%s%s.txt\nn\n%s\n\n' "$mode" "$mode" "$content" "$content" |
      "$lumeter" >/dev/null
    gnuplot -c "$examples/plot-profile.gp" "$mode$content.txt" "$mode$content.png"
    [ "$(head -c 4 "$mode$content.png" | od -An -c | tr -d ' ')" = "211PNG" ] ||
      { echo "no PNG plotted for mode $mode, content $content"; exit 1; }
  done
done

# Not-a-number in both spellings ("-nan" from x86's printf, "nan" from ARM's)
# and the infinities are missing values: the curves keep the finite points
# only, no undefined ones.
rows='1\t            5\t\t0.5       \n2\t            0\t\tnan       \n3\t            0\t\t-nan      \n'
rows+='4\t            0\t\tinf       \n5\t            3\t\t-inf      \n6\t           10\t\t1         \n'
header='Image file name: gaps.bmp\nImage width: 6 pixels\nImage height: 1 pixels\n\n'
printf "$header"'Column Number\tIntensity\tNormalised Intensity\n'"$rows"'\n' >gaps-b.txt
printf "$header"'Column Number\tNormalised Intensity\n'"$rows"'\n' | sed 's/\t *[0-9]*\t\t/\t\t/' >gaps-n.txt
for content in b n; do
  gnuplot -e "set table 'points-$content'" -c "$examples/plot-profile.gp" "gaps-$content.txt" gaps.png
  awk '!/^#/ && NF { print $1, $2, $3 }' "points-$content" >"plotted-$content"
done
printf '1 5 i\n2 0 i\n3 0 i\n4 0 i\n5 3 i\n6 10 i\n1 0.5 i\n6 1.0 i\n' | diff - plotted-b ||
  { echo "intensity and normalised intensity: not-a-number or infinity plotted"; exit 1; }
printf '1 0.5 i\n6 1 i\n' | diff - plotted-n ||
  { echo "normalised intensity: not-a-number or infinity plotted"; exit 1; }

# What the recipe refuses: exit status 1, one line on standard error, no PNG.
recipe=$examples/plot-profile.gp
refused() {  # refused MESSAGE ARGUMENT... : gnuplot -c RECIPE ARGUMENT...
  local message=$1 status=0
  shift
  rm -f out.png
  gnuplot -c "$recipe" "$@" 2>stderr || status=$?
  [ "$status" -eq 1 ] || { echo "recipe $*: exit status $status, not 1"; exit 1; }
  printf '%s\n' "$message" | cmp -s - stderr ||
    { echo "recipe $*: standard error is not the one line '$message':"; cat stderr; exit 1; }
  [ ! -e out.png ] || { echo "recipe $*: left out.png behind"; exit 1; }
}
# A black picture of 2 x 1 pixels: its profile is 0, normalised not-a-number.
printf 'BM\076\0\0\0\0\0\0\0\066\0\0\0\050\0\0\0\002\0\0\0\001\0\0\0\001\0\030\0' >black.bmp
printf '\0\0\0\0\010\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' >>black.bmp
for content in b i n; do
  printf 'black.bmp\nc\nt\nn\nblack-%s.txt\nn\n%s\n\n' "$content" "$content" | "$lumeter" >/dev/null
  refused "plot-profile.gp: black-$content.txt: nothing to plot: every value is 0 or not a number" \
    "black-$content.txt" out.png
done
refused 'usage: gnuplot -c plot-profile.gp REPORT OUT.png'
refused 'usage: gnuplot -c plot-profile.gp REPORT OUT.png' cb.txt
refused 'plot-profile.gp: missing.txt: no such file' missing.txt out.png
printf 'double-slit.bmp\nc\nt\nn\nlist.txt\ny\ni\n\n' | "$lumeter" >/dev/null
refused 'plot-profile.gp: list.txt: not a table of columns or rows' list.txt out.png

# A report's name goes to no shell unquoted and is no gnuplot command: these
# plot as cb.txt does, and run nothing.
for name in "it's \$(touch ran) a \`touch ran\`.txt" '<touch ran'; do
  cp cb.txt "$name"
  if ! { gnuplot -c "$recipe" "$name" named.png && cmp -s named.png cb.png; }; then
    echo "recipe: report named $name not plotted as cb.txt"
    exit 1
  fi
  [ ! -e ran ] || { echo "recipe: report named $name ran a command"; exit 1; }
done
echo "examples: ok"
