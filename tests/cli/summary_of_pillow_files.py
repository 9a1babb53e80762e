#!/usr/bin/python3
"""lumeter -s on bitmaps written by Pillow, against NumPy on Pillow's decoding.

    summary_of_pillow_files.py LUMETER

A Gaussian spot and cos² fringes, written by Pillow as 8-bit grey, 24-bit
colour and 32-bit colour with alpha; every column of the summary line is held
against the definitions computed from Pillow's own reading of the file
(integers exactly, the rest to a relative 1e-9), and the spot's diameter and
the fringes' period against what they were made with. Exits with 77
(skipped) when NumPy or Pillow is missing.
"""

import math
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
    from PIL import Image
except ImportError as missing:
    print("summary_of_pillow_files: %s for %s (Debian: apt-get install python3-numpy "
          "python3-pil), skipped" % (missing, sys.executable))
    sys.exit(77)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "analysis"))
import summary_check  # noqa: E402  the NumPy definitions

failures = []


def intensities(path):
    """R + G + B of every pixel as Pillow decodes the file, top row first."""
    image = Image.open(path).convert("RGB")
    return np.asarray(image, dtype=np.int64).sum(axis=2)


def saturated(path):
    image = np.asarray(Image.open(path).convert("RGB"), dtype=np.int64)
    return int(np.sum((image == 255).any(axis=2)))


def summary(program, path, zero_min):
    options = ["-z"] if zero_min else []
    text = subprocess.run([program, "-q", "-s", "-f", "csv"] + options + [path],
                          stdout=subprocess.PIPE, check=True).stdout.decode()
    header, line = text.splitlines()
    assert header.split(",") == summary_check.COLUMNS, header
    fields = line.split(",")
    return {c: int(v) if c in summary_check.INTEGERS else float(v)
            for c, v in zip(summary_check.COLUMNS[1:], fields[1:])}


def check(path, label, zero_min=False):
    ours = summary(sys.argv[1], path, zero_min)
    theirs = summary_check.reference(intensities(path), zero_min=zero_min)
    theirs["saturated"] = saturated(path)
    for column in summary_check.COLUMNS[1:]:
        a, b = ours[column], theirs[column]
        if column in summary_check.INTEGERS:
            same = a == b
        elif math.isnan(b):
            same = math.isnan(a)
        else:
            same = math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-12)
        if not same:
            failures.append("%s: %s is %r, NumPy on Pillow's decoding says %r" % (label, column, a, b))
    return ours


def main():
    with tempfile.TemporaryDirectory() as scratch:
        grey_spot = summary_check.gaussian_spot(301, 211, 140.2, 100.6, 20.0, 230, 10).astype(np.uint8)
        stripes = summary_check.fringes(997, 40, 37.0, 20, 240).astype(np.uint8)
        for name, grey in (("spot", grey_spot), ("fringes", stripes)):
            colour = np.stack([grey, (grey * 3) // 4, grey // 2], axis=2).astype(np.uint8)
            images = {
                "8-bit grey": Image.fromarray(grey, "L"),
                "24-bit": Image.fromarray(colour, "RGB"),
                "32-bit": Image.fromarray(np.dstack([colour, np.full(grey.shape, 200, np.uint8)]),
                                          "RGBA"),
            }
            for form, image in images.items():
                path = os.path.join(scratch, "%s %s.bmp" % (name, form))
                image.save(path, format="BMP")
                s = check(path, "%s, %s" % (name, form))
                if name == "spot":
                    # Without its background, a Gaussian's d4sigma is 4σ (the
                    # colour channels, rounded down from it, have heavier tails).
                    s = check(path, "%s, %s, -z" % (name, form), zero_min=True)
                    if form == "8-bit grey" and not abs(s["d4sigma_x"] / 80.0 - 1) < 0.01:
                        failures.append("spot, %s: d4sigma_x %r, 4σ is 80" % (form, s["d4sigma_x"]))
                if name == "fringes" and not abs(s["period_x"] / 37.0 - 1) < 0.005:
                    failures.append("fringes, %s: period_x %r, made with 37" % (form, s["period_x"]))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
