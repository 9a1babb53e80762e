#!/usr/bin/python3
"""lumeter -s on bitmaps written by Pillow, against NumPy on Pillow's decoding.

    summary_of_pillow_files.py LUMETER

A Gaussian spot and cos² fringes, written by Pillow as 8-bit grey (measured
by its grey level), 24-bit colour and 32-bit colour with alpha, and by ImageMagick (the files of
tests/bmp/imagemagick/) as 8-bit grey, plain and run-length encoded, 16-bit
5-6-5 and 32-bit with alpha, and noise as run-length encoded 4- and 8-bit
palette pictures and under an OS/2 header; every column of the summary line is held against the definitions
computed from Pillow's own reading of the file (integers exactly, the rest to
a relative 1e-9; 16-bit pixels from their bits, as Pillow scales them down
differently), and the spot's diameter and the fringes' period against what
they were made with. The bitmaps ImageMagick wrote in forms that are refused
must be refused with their message. Camera frames of a known beam, a round
spot and a turned ellipse over a dark level with noise, written by Pillow
as 8-bit grey and 24-bit colour, hold the beam numbers of -s to what they
were made with. Exits with 77 (skipped) when NumPy or
Pillow is missing.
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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "measure"))
import summary_check  # noqa: E402  the NumPy definitions

failures = []


IMAGEMAGICK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bmp",
                           "imagemagick")


def is_grey(image):
    """Whether a picture is stored in grey: a grey mode, or a palette of greys."""
    if image.mode in ("1", "L", "I", "I;16"):
        return True
    if image.mode != "P":
        return False
    rgb = np.asarray(image.getpalette()[:768], dtype=np.int64).reshape(-1, 3)
    return bool(np.all(rgb[:, 0] == rgb[:, 1]) and np.all(rgb[:, 1] == rgb[:, 2]))


def intensities(path):
    """Every pixel's intensity as Pillow decodes the file, top row first: the
    grey level of a grey picture, else R + G + B."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"BM" and int.from_bytes(data[28:30], "little") == 16:
        return intensities_16(data)
    image = Image.open(path)
    if image.mode in ("I", "I;16"):
        return np.asarray(image, dtype=np.int64)
    rgb = np.asarray(image.convert("RGB"), dtype=np.int64)
    return rgb[:, :, 0] if is_grey(image) else rgb.sum(axis=2)


def intensities_16(data):
    """R + G + B of a bottom-up 16-bit file with bit fields, each channel of
    value v and top code t scaled to (255·v + t // 2) // t."""
    offset = int.from_bytes(data[10:14], "little")
    width = int.from_bytes(data[18:22], "little", signed=True)
    height = int.from_bytes(data[22:26], "little", signed=True)
    assert height > 0 and int.from_bytes(data[30:34], "little") == 3
    stride = (16 * width + 31) // 32 * 4
    rows = np.frombuffer(data[offset:offset + stride * height], np.uint8).reshape(height, stride)
    pixels = rows[::-1, :2 * width].copy().view("<u2").astype(np.int64)
    total = np.zeros_like(pixels)
    for k in range(3):
        mask = int.from_bytes(data[54 + 4 * k:58 + 4 * k], "little")
        shift = (mask & -mask).bit_length() - 1
        top = mask >> shift
        total += (((pixels & mask) >> shift) * 255 + top // 2) // top
    return total


def saturated(path):
    opened = Image.open(path)
    if opened.mode in ("I", "I;16"):
        return int(np.sum(np.asarray(opened, dtype=np.int64) == 65535))
    image = np.asarray(opened.convert("RGB"), dtype=np.int64)
    return int(np.sum((image == 255).any(axis=2)))


def summary(program, path, zero_min):
    # The moments of the whole picture, without a background or less its
    # darkest pixel, as the NumPy definitions take them.
    options = ["--aperture=whole"] + (["-z"] if zero_min else ["--background=none"])
    text = subprocess.run([program, "-q", "-s", "-f", "csv"] + options + [path],
                          stdout=subprocess.PIPE, check=True).stdout.decode()
    header, line = text.splitlines()
    assert header.split(",") == summary_check.COLUMNS, header
    fields = line.split(",")
    return {c: int(v) if c in summary_check.INTEGERS else v if c in summary_check.TEXTS
            else float(v) for c, v in zip(summary_check.COLUMNS[1:], fields[1:])}


def check(path, label, zero_min=False):
    ours = summary(sys.argv[1], path, zero_min)
    theirs = summary_check.reference(intensities(path), zero_min=zero_min)
    theirs["saturated"] = saturated(path)
    if theirs["saturated"] > 0:
        theirs["flags"] = ";".join(["saturated"] + ([theirs["flags"]] if theirs["flags"] else []))
    for column in summary_check.COLUMNS[1:]:
        if column in summary_check.FRINGES or column in summary_check.ERRORS:
            continue
        a, b = ours[column], theirs[column]
        if column in summary_check.INTEGERS or column in summary_check.TEXTS:
            same = a == b
        elif math.isnan(b):
            same = math.isnan(a)
        else:
            same = math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-12)
        if not same:
            failures.append("%s: %s is %r, NumPy on Pillow's decoding says %r" % (label, column, a, b))
    return ours


def sixteen(scratch):
    """A spot and fringes of 16-bit grey, as PNG, TIFF (LZW) and PGM: every
    column against NumPy, the spot's diameter and the fringes' period
    against what they were made with."""
    spot = summary_check.gaussian_spot(301, 211, 140.2, 100.6, 20.0, 60000, 300)
    stripes = summary_check.fringes(997, 40, 37.0, 500, 64000)
    for name, picture in (("spot", spot), ("fringes", stripes)):
        grey = np.rint(picture).clip(0, 65535).astype(np.uint16)
        for form, options in (("PNG", {}), ("TIFF", {"compression": "tiff_lzw"}), ("PPM", {})):
            path = os.path.join(scratch, "%s 16-bit.%s" % (name, form.lower()))
            image = Image.fromarray(grey.astype(np.int32), "I") if form == "PPM" else \
                Image.fromarray(grey, "I;16")
            image.save(path, format=form, **options)
            s = check(path, "%s, 16-bit %s" % (name, form))
            if name == "spot":
                s = check(path, "%s, 16-bit %s, -z" % (name, form), zero_min=True)
                if not abs(s["d4sigma_x"] / 80.0 - 1) < 0.01:
                    failures.append("spot, 16-bit %s: d4sigma_x %r, 4σ is 80" % (form, s["d4sigma_x"]))
            if name == "fringes" and not abs(s["fringe_spacing"] / 37.0 - 1) < 1e-4:
                failures.append("fringes, 16-bit %s: fringe_spacing %r, made with 37"
                                % (form, s["fringe_spacing"]))


def beam_truth(program, scratch):
    """Camera frames written by Pillow, 8-bit grey and 24-bit colour: a round
    spot and an ellipse turned by 30 degrees, over a dark level with noise;
    the beam numbers of -s (its default background and area) against what
    they were made with."""
    random = np.random.default_rng(11)
    height, width = 300, 400
    y, x = np.mgrid[1:height + 1, 1:width + 1].astype(np.float64)
    for name, major, minor, degrees in (("round spot", 60.0, 60.0, 0.0),
                                        ("turned ellipse", 120.0, 40.0, 30.0)):
        a = math.radians(degrees)
        u = (x - 190.4) * math.cos(a) + (y - 140.7) * math.sin(a)
        v = -(x - 190.4) * math.sin(a) + (y - 140.7) * math.cos(a)
        beam = 200 * np.exp(-8 * (u * u / major ** 2 + v * v / minor ** 2))
        grey = np.rint(10 + beam + random.normal(0, 2, beam.shape)).clip(0, 255).astype(np.uint8)
        for form, image in (("8-bit", Image.fromarray(grey, "L")),
                            ("24-bit", Image.fromarray(np.dstack([grey, grey, grey]), "RGB"))):
            path = os.path.join(scratch, "%s %s.bmp" % (name, form))
            image.save(path, format="BMP")
            text = subprocess.run([program, "-q", "-s", "-f", "csv", "--channel=r", path],
                                  stdout=subprocess.PIPE, check=True).stdout.decode()
            header, line = text.splitlines()
            s = dict(zip(header.split(","), line.split(",")))
            label = "%s, %s" % (name, form)
            widths = sorted((float(s["d4sigma_x"]), float(s["d4sigma_y"])))
            if not (abs(widths[1] / major - 1) < 0.02 and abs(widths[0] / minor - 1) < 0.02):
                failures.append("%s: widths %r, made with %r and %r" % (label, widths, major, minor))
            if not (abs(float(s["centroid_x"]) - 190.4) < 0.2 and
                    abs(float(s["centroid_y"]) - 140.7) < 0.2):
                failures.append("%s: centroid %s, %s, made at 190.4, 140.7" %
                                (label, s["centroid_x"], s["centroid_y"]))
            if not abs(float(s["background"]) - 10) < 0.2:
                failures.append("%s: background %s, made with 10" % (label, s["background"]))
            if major != minor and not abs(float(s["azimuth"]) - degrees) < 0.5:
                failures.append("%s: azimuth %s, made with %r" % (label, s["azimuth"], degrees))


def imagemagick(program):
    """The spot and the fringes ImageMagick wrote, and the forms it wrote that
    are refused."""
    for name in ("noise-rle-4", "noise-rle-8", "noise-os2-8"):
        check(os.path.join(IMAGEMAGICK, name + ".bmp"), name)
    for name in ("spot-grey-8", "spot-grey-rle-8", "spot-565"):
        check(os.path.join(IMAGEMAGICK, name + ".bmp"), name)
        s = check(os.path.join(IMAGEMAGICK, name + ".bmp"), name + ", -z", zero_min=True)
        # Made with sigma 6 at x 30.3, y 20.6; the grey one holds it to 1 %.
        if name.startswith("spot-grey") and not (abs(s["d4sigma_x"] / 24.0 - 1) < 0.01
                                          and abs(s["centroid_x"] - 30.3) < 0.05
                                          and abs(s["centroid_y"] - 20.6) < 0.05):
            failures.append("%s: -z gives centroid %r, %r and d4sigma_x %r; made with 30.3, "
                            "20.6 and 4σ = 24" % (name, s["centroid_x"], s["centroid_y"],
                                                   s["d4sigma_x"]))
    s = check(os.path.join(IMAGEMAGICK, "fringes-8888.bmp"), "fringes-8888")
    if not abs(s["fringe_spacing"] / 16.0 - 1) < 1e-4:
        failures.append("fringes-8888: fringe_spacing %r, made with 16" % s["fringe_spacing"])
    for name, message in (("refused-4444", "bitmap form not supported (16 bit)"),):
        path = os.path.join(IMAGEMAGICK, name + ".bmp")
        run = subprocess.run([program, "-s", path], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        want = "lumeter: %s: %s\n" % (path, message)
        if run.returncode != 1 or run.stderr.decode() != want or run.stdout.count(b"\n") != 1:
            failures.append("%s: status %d, %r; the header line only and %r wanted" %
                            (name, run.returncode, run.stderr.decode(), want))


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
                if name == "fringes" and not abs(s["fringe_spacing"] / 37.0 - 1) < 1e-4:
                    failures.append("fringes, %s: fringe_spacing %r, made with 37"
                                    % (form, s["fringe_spacing"]))
        sixteen(scratch)
        beam_truth(sys.argv[1], scratch)
    imagemagick(sys.argv[1])
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
