#!/usr/bin/env bash
# The example bitmaps are what their generator makes, byte for byte, and the
# plotting recipe turns a profile table of each content into a PNG.
#   examples_test.sh MAKE_EXAMPLES LUMETER EXAMPLES_DIR
set -euo pipefail
make_examples=$1
lumeter=$2
examples=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$scratch" && "$make_examples")
for bitmap in double-slit laser-spot spectrum top-down; do
  cmp "$scratch/$bitmap.bmp" "$examples/$bitmap.bmp" ||
    { echo "examples/$bitmap.bmp differs from what make_examples writes"; exit 1; }
done

if ! command -v gnuplot >/dev/null; then
  echo "gnuplot is not installed: the plots are not tried"
  exit 0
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
echo "examples: ok"
