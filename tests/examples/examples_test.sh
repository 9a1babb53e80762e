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
echo "examples: ok"
