#!/usr/bin/python3
"""Camera frames for the camera case of bench/run, with NumPy and Pillow:
a noisy laser spot of 16-bit grey, 4000 x 3000 by default, as PGM,
uncompressed, LZW and Deflate TIFF and PNG; or a TIFF stack of frames.

    make_camera.py FORM FILE [WIDTH HEIGHT]   FORM: pgm tiff lzw deflate png
    make_camera.py stack FILE PAGES [WIDTH HEIGHT]
"""
import sys

import numpy as np
from PIL import Image


def spot(width, height, shift=0.0, seed=1):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    r2 = (x - width * 0.47 - shift) ** 2 + (y - height * 0.52) ** 2
    beam = 400 + 50000 * np.exp(-r2 / (2 * (width / 16.0) ** 2))
    return np.rint(beam + rng.normal(0, 30, beam.shape)).clip(0, 65535).astype(np.uint16)


def main():
    form, name = sys.argv[1], sys.argv[2]
    if form == "stack":
        pages = int(sys.argv[3])
        width, height = (int(v) for v in sys.argv[4:6]) if len(sys.argv) > 5 else (640, 480)
        frames = [Image.fromarray(spot(width, height, k % 97, k), "I;16") for k in range(pages)]
        frames[0].save(name, format="TIFF", save_all=True, append_images=frames[1:])
        return 0
    width, height = (int(v) for v in sys.argv[3:5]) if len(sys.argv) > 4 else (4000, 3000)
    picture = spot(width, height)
    if form == "pgm":
        with open(name, "wb") as out:
            out.write(b"P5\n%d %d\n65535\n" % (width, height) + picture.astype(">u2").tobytes())
        return 0
    image = Image.fromarray(picture, "I;16")
    options = {"tiff": {"compression": "raw"}, "lzw": {"compression": "tiff_lzw"},
               "deflate": {"compression": "tiff_adobe_deflate"}}
    if form in options:
        image.save(name, format="TIFF", **options[form])
    elif form == "png":
        image.save(name, format="PNG")
    else:
        print("no form " + form, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
