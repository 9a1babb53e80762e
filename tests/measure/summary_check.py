#!/usr/bin/python3
"""The summary of synthetic pictures against NumPy.

    summary_check.py SUMMARY_DUMP

Every column of summary_dump's line is held against the definitions computed
here with NumPy (integers exactly, the rest to a relative 1e-9); the pictures
of known beams and fringes are held against what they were made with as well.
Exits with 77 (skipped) when NumPy is missing.
"""

import math
import subprocess
import sys

try:
    import numpy as np
except ImportError:
    print("summary_check: NumPy is missing for %s (Debian: apt-get install python3-numpy), "
          "skipped" % sys.executable)
    sys.exit(77)

COLUMNS = ("file width height total peak peak_x peak_y saturated background noise "
           "centroid_x centroid_y d4sigma d4sigma_x d4sigma_y centroid_x_err centroid_y_err "
           "d4sigma_err d4sigma_x_err d4sigma_y_err azimuth ellipticity fwhm_x fwhm_y "
           "fringe_spacing fringe_angle period_x period_y visibility fringe_phase flags").split()
INTEGERS = set(COLUMNS[1:8])
# Estimates, held to the truth of the pictures made with fringes, not to a
# second implementation.
FRINGES = set(COLUMNS[24:30])
# The noise's errors, held to NumPy pixel by pixel in beam_check.py.
ERRORS = set(COLUMNS[15:20])
TEXTS = {"flags"}


def fwhm(f):
    """The interpolated width at half the first maximum; nan without a fall on both sides."""
    f = [int(v) for v in f]
    if not f:
        return math.nan
    k = int(np.argmax(f))
    h = f[k] / 2
    lefts = [j for j in range(k) if f[j] < h]
    rights = [j for j in range(k + 1, len(f)) if f[j] < h]
    if not lefts or not rights:
        return math.nan
    j = lefts[-1]  # 0-based: x = j + 1
    xl = (j + 1) + (h - f[j]) / (f[j + 1] - f[j])
    j = rights[0]
    xr = j + (f[j - 1] - h) / (f[j - 1] - f[j])
    return xr - xl


def centroid(f):
    x = np.arange(1, len(f) + 1, dtype=object)
    total = int(np.sum(f.astype(object)))
    if total == 0:
        return math.nan
    return int(np.sum(x * f.astype(object))) / total  # exact integers, one rounding


def beam(I):
    """The second moments of the whole picture I: d4sigma, the principal widths
    (the one nearer to x first), the azimuth in degrees and the ellipticity."""
    height, width = I.shape
    total = int(np.sum(I.astype(object)))
    if total <= 0:
        return {k: math.nan for k in ("d4sigma", "d4sigma_x", "d4sigma_y", "azimuth",
                                      "ellipticity", "centroid_x", "centroid_y")}
    x = np.arange(1, width + 1, dtype=object)[None, :]
    y = np.arange(1, height + 1, dtype=object)[:, None]
    E = I.astype(object)
    sx, sy = int(np.sum(x * E)), int(np.sum(y * E))
    sxx, syy, sxy = int(np.sum(x * x * E)), int(np.sum(y * y * E)), int(np.sum(x * y * E))
    # Central moments as exact fractions, rounded once.
    from fractions import Fraction
    P = Fraction(total)
    vxx = float(Fraction(sxx) / P - (Fraction(sx) / P) ** 2)
    vyy = float(Fraction(syy) / P - (Fraction(sy) / P) ** 2)
    vxy = float(Fraction(sxy) / P - Fraction(sx) * Fraction(sy) / P ** 2)
    s = vxx + vyy
    root = math.sqrt((vxx - vyy) ** 2 + 4 * vxy ** 2)
    major = 2 * math.sqrt(2) * math.sqrt(s + root)
    minor = 2 * math.sqrt(2) * math.sqrt(s - root) if s - root >= 0 else math.nan
    theta = 0.5 * math.atan2(2 * vxy, vxx - vyy)
    along_x, across = major, minor
    if abs(theta) > math.pi / 4:
        theta += -math.pi / 2 if theta > 0 else math.pi / 2
        along_x, across = minor, major
    return {"centroid_x": sx / total, "centroid_y": sy / total,
            "d4sigma": 2 * math.sqrt(2) * math.sqrt(s), "d4sigma_x": along_x, "d4sigma_y": across,
            "azimuth": math.degrees(theta) if root > 0 else math.nan,
            "ellipticity": minor / major}


def reference(picture, zero_min=False, column_band=None, row_band=None, saturated_at=None):
    I = picture.astype(np.int64)
    height, width = I.shape
    saturated = 0 if saturated_at is None else int(np.sum(I >= saturated_at))
    if zero_min and I.size:
        I = I - I.min()
    rows = slice(column_band[0], column_band[1] + 1) if column_band else slice(None)
    columns = slice(row_band[0], row_band[1] + 1) if row_band else slice(None)
    P, Q = I.sum(axis=0), I.sum(axis=1)
    Pb, Qb = I[rows, :].sum(axis=0), I[:, columns].sum(axis=1)
    first = int(np.argmax(I)) if I.size else None  # the first maximum, row by row
    moments = beam(I)
    no_beam = math.isnan(moments["d4sigma"])
    flags = ";".join(word for word, on in (("no-beam", no_beam),) if on)
    if no_beam:
        moments["fwhm_x"] = moments["fwhm_y"] = math.nan
    else:
        moments["fwhm_x"], moments["fwhm_y"] = fwhm(Pb), fwhm(Qb)
    return {
        **moments,
        "background": float(picture.min()) if zero_min and I.size else 0.0, "noise": 0.0,
        "flags": flags,
        "width": width, "height": height, "total": int(P.sum()),
        "peak": int(I.max()) if I.size else 0,
        "peak_x": first % width + 1 if I.size else 0,
        "peak_y": first // width + 1 if I.size else 0,
        "saturated": saturated,
    }


def dump(program, name, picture, zero_min=False, column_band=None, row_band=None,
         saturated_at=None, shuffle=None, csv=False):
    height, width = picture.shape
    command = [program, str(width), str(height), "--file", name, "--header"]
    if zero_min:
        command.append("--zero-min")
    if csv:
        command.append("--csv")
    if column_band:
        command += ["--column-band", str(column_band[0]), str(column_band[1])]
    if row_band:
        command += ["--row-band", str(row_band[0]), str(row_band[1])]
    if saturated_at is not None:
        command += ["--saturated-at", str(saturated_at)]
    if shuffle is not None:
        command += ["--shuffle", str(shuffle)]
    data = np.ascontiguousarray(picture, dtype=np.int32).tobytes()
    text = subprocess.run(command, input=data, stdout=subprocess.PIPE, check=True).stdout
    header, line = text.decode().splitlines()
    separator = "," if csv else "\t"
    assert header.split(separator) == COLUMNS, header
    fields = line.split(separator)
    assert len(fields) == len(COLUMNS) and fields[0] == name, line
    return {c: int(v) if c in INTEGERS else v if c in TEXTS else float(v)
            for c, v in zip(COLUMNS[1:], fields[1:])}


failures = []


def check(label, condition, message):
    if not condition:
        failures.append("%s: %s" % (label, message))


def compare(program, name, picture, **options):
    ours = dump(program, name, picture, **options)
    theirs = reference(picture, **{k: v for k, v in options.items() if k not in ("shuffle", "csv")})
    for column in COLUMNS[1:]:
        if column in FRINGES or column in ERRORS:
            continue
        a, b = ours[column], theirs[column]
        if column == "flags":
            # low-signal comes of the noise's errors, held in beam_check.py.
            a = ";".join(word for word in a.split(";") if word != "low-signal")
        if column in INTEGERS or column in TEXTS:
            same = a == b
        elif math.isnan(b):
            same = math.isnan(a)
        else:
            same = math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-12)
        check(name, same, "%s is %r, NumPy says %r" % (column, a, b))
    return ours


def gaussian_spot(width, height, cx, cy, sigma, amplitude, background):
    x = np.arange(1, width + 1)[None, :]
    y = np.arange(1, height + 1)[:, None]
    r2 = (x - cx) ** 2 + (y - cy) ** 2
    return np.rint(background + amplitude * np.exp(-r2 / (2 * sigma ** 2))).astype(np.int32)


def fringes(width, height, spacing, low, high, phase=0.3):
    """cos² fringes from `low` to `high` with `spacing` pixels between them."""
    x = np.arange(width)[None, :]
    row = low + (high - low) * np.cos(np.pi * x / spacing + phase) ** 2
    return np.rint(np.repeat(row, height, axis=0)).astype(np.int32)


def main():
    program = sys.argv[1]
    random = np.random.default_rng(7)

    # A Gaussian spot of σ = 25 on a background, taken away by zero_min.
    spot = gaussian_spot(320, 256, 150.3, 120.7, 25.0, 700, 12)
    s = compare(program, "gaussian spot", spot, zero_min=True, shuffle=1)
    for axis in "xy":
        d = s["d4sigma_" + axis]
        check("gaussian spot", abs(d / 100 - 1) < 0.01, "d4sigma_%s %r is not 4σ = 100" % (axis, d))
        check("gaussian spot", abs(s["fwhm_" + axis] / (2.3548 * 25) - 1) < 0.01,
              "fwhm_%s %r is not 2.3548σ" % (axis, s["fwhm_" + axis]))
    check("gaussian spot", abs(s["centroid_x"] - 150.3) < 0.05 and abs(s["centroid_y"] - 120.7) < 0.05,
          "centroid (%r, %r)" % (s["centroid_x"], s["centroid_y"]))
    compare(program, "gaussian spot without zero_min", spot, saturated_at=700, csv=True)

    # Fringes: widths of a large prime, of 2·1013 and of small factors;
    # fringes in a band of rows only, the rest constant.
    for name, width, height, spacing, low, high, band in (
            ("fringes 2003 wide", 2003, 48, 37.3, 40, 640, None),
            ("fringes 4099 wide", 4099, 6, 61.7, 100, 600, None),
            ("fringes 2026 wide", 2026, 10, 97.1, 5, 765, None),
            ("fringes 1000 wide", 1000, 20, 20.5, 80, 700, None),
            ("fringes in a band", 2003, 60, 44.4, 30, 730, (20, 39))):
        picture = fringes(width, height, spacing, low, high)
        if band:
            picture[:band[0], :] = 300
            picture[band[1] + 1:, :] = 300
        s = compare(program, name, picture, column_band=band, shuffle=2, saturated_at=765)
        check(name, width / spacing >= 10, "fewer than 10 fringes")
        for column in "fringe_spacing", "period_x":
            check(name, abs(s[column] / spacing - 1) < 1e-4,
                  "%s %r is not %r" % (column, s[column], spacing))
        check(name, s["fringe_angle"] == 0 or abs(s["fringe_angle"]) < 1e-6,
              "fringe_angle %r" % s["fringe_angle"])
        contrast = (high - low) / (high + low)
        check(name, abs(s["visibility"] - contrast) < 0.01,
              "visibility %r is not %r" % (s["visibility"], contrast))

    # Noise, with bands and zero_min, in wide, narrow and one-pixel pictures.
    for width, height in ((97, 61), (2026, 9), (2991, 4), (1, 5), (5, 1)):
        picture = random.integers(0, 766, size=(height, width)).astype(np.int32)
        name = "noise %dx%d" % (width, height)
        compare(program, name, picture, saturated_at=760, shuffle=3)
        compare(program, name + " with bands and zero_min", picture, zero_min=True,
                column_band=(height // 3, height - 1), row_band=(width // 4, width // 2),
                saturated_at=700, shuffle=4, csv=True)

    # A constant picture: no fringes, no half-maximum width;
    # with zero_min nothing at all is left.
    flat = np.full((40, 50), 123, dtype=np.int32)
    s = compare(program, "constant", flat)
    check("constant", all(math.isnan(s[c]) for c in FRINGES) and math.isnan(s["fwhm_x"]),
          "fringes, fwhm %r" % (s,))
    s = compare(program, "constant, zero_min", flat, zero_min=True)
    check("constant, zero_min", s["total"] == 0 and math.isnan(s["centroid_x"]), repr(s))

    for failure in failures:
        print(failure)
    if failures:
        sys.exit(1)
    print("summary_check: every picture agrees with NumPy")


if __name__ == "__main__":
    main()
