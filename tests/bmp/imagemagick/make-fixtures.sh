#!/usr/bin/env bash
# Writes the bitmaps of this folder with ImageMagick's convert, from pictures
# that Pillow and NumPy make: the forms camera software and converters write
# and Pillow does not (4-bit, 16-bit, 32-bit with bit fields, V5 headers),
# run-length encoded rows and OS/2 headers, and one that lumeter refuses. The
# files are kept in the source tree so that the tests need no ImageMagick;
# run this again only to change them.
#
#   tests/bmp/imagemagick/make-fixtures.sh     (Debian: imagemagick, python3-pil, python3-numpy)
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert
[ -x "$convert" ] || { echo "ImageMagick's convert is needed (Debian: apt-get install imagemagick)" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

/usr/bin/python3 - "$scratch" <<'PY'
import random
import sys

import numpy as np
from PIL import Image

out = sys.argv[1]
rng = random.Random(20261222)
# Random colours, each channel's extremes often, so that saturation shows.
width, height = 23, 9
noise = Image.new("RGB", (width, height))
noise.putdata([tuple(rng.choice((0, 255, rng.randrange(256))) for _ in range(3))
               for _ in range(width * height)])
noise.save(out + "/noise.png")
with_alpha = noise.convert("RGBA")
with_alpha.putalpha(140)
with_alpha.save(out + "/noise-alpha.png")

# A Gaussian spot (sigma 6, centre x 30.3, y 20.6 in 1-based pixels) on a
# background of 8, and cos^2 fringes of period 16 over 10 periods.
y, x = np.mgrid[1:42, 1:62]
spot = 8 + 230 * np.exp(-((x - 30.3) ** 2 + (y - 20.6) ** 2) / (2 * 6.0 ** 2))
spot = np.round(spot).astype(np.uint8)
Image.fromarray(spot, "L").save(out + "/spot.png")
Image.fromarray(np.stack([spot, spot * 3 // 4, spot // 2], axis=2), "RGB").save(
    out + "/spot-colour.png")
y, x = np.mgrid[1:25, 1:161]
fringes = np.round(12 + 240 * np.cos(np.pi * x / 16.0) ** 2 * np.ones_like(y)).astype(np.uint8)
rgba = np.stack([fringes, fringes, fringes // 3, np.full(fringes.shape, 99, np.uint8)], axis=2)
Image.fromarray(rgba, "RGBA").save(out + "/fringes-alpha.png")
grey16 = np.random.default_rng(20261225).integers(0, 65536, (9, 23)).astype(np.uint16)
grey16[0, :3] = 65535
Image.fromarray(grey16, "I;16").save(out + "/noise-16.png")
PY

make() {  # make NAME SOURCE FORMAT CONVERT-OPTIONS... : NAME.bmp from SOURCE.png
  local name=$1 source=$2 format=$3
  shift 3
  "$convert" "$scratch/$source.png" "$@" "$format:$scratch/$name.bmp"
  mv "$scratch/$name.bmp" "$name.bmp"
}
# bmp3: writes the 40-byte header, bmp: the 124-byte V5 header.
make noise-24 noise bmp3 -type TrueColor
make noise-24-v5 noise bmp -type TrueColor
make noise-8 noise bmp3 -colors 200 -type Palette -compress None
make noise-4 noise bmp3 -colors 16 -type Palette -compress None
make noise-1 noise bmp3 -monochrome
make noise-grey-8 noise bmp3 -colorspace Gray -type Palette -compress None
make noise-565 noise bmp -define bmp:subtype=RGB565
make noise-555 noise bmp -define bmp:subtype=RGB555
make noise-8888 noise-alpha bmp -define bmp:subtype=ARGB8888
make spot-grey-8 spot bmp3 -colorspace Gray -type Palette -compress None
make spot-565 spot-colour bmp -define bmp:subtype=RGB565
make fringes-8888 fringes-alpha bmp -define bmp:subtype=ARGB8888
# Run-length encoded, as ImageMagick writes palette and grey pictures unless
# told otherwise; and the 12-byte headers of OS/2 1.x (bmp2).
make noise-rle-8 noise bmp3 -colors 200 -type Palette -compress RLE
make noise-rle-4 noise bmp3 -colors 16 -type Palette -compress RLE
make spot-grey-rle-8 spot bmp3 -type Grayscale
make noise-os2-24 noise bmp2 -type TrueColor
make noise-os2-8 noise bmp2 -colors 200 -type Palette
# Camera forms of 16-bit grey: PNG, TIFF coded with LZW and Deflate (Zip),
# most significant byte first, and a TIFF of three pages.
picture() {  # picture NAME SOURCE CONVERT-ARGUMENTS...: NAME from SOURCE.png
  local name=$1 source=$2
  shift 2
  "$convert" "$scratch/$source.png" "${@:1:$#-1}" "${!#}$scratch/$name"
  mv "$scratch/$name" "$name"
}
picture grey16.png noise-16 -depth 16 png:
picture grey16-lzw.tif noise-16 -depth 16 -compress LZW tiff:
picture grey16-zip.tif noise-16 -depth 16 -compress Zip tiff:
picture grey16-msb.tif noise-16 -depth 16 -endian MSB -compress None tiff:
"$convert" "$scratch/noise-16.png" "$scratch/noise-16.png" "$scratch/noise-16.png" -depth 16 \
  -compress None "tiff:$scratch/grey16-pages.tif"
mv "$scratch/grey16-pages.tif" grey16-pages.tif
# Refused: 16-bit 4-4-4-4 bit fields.
make refused-4444 noise-alpha bmp -define bmp:subtype=ARGB4444
