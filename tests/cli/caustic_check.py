#!/usr/bin/env python3
"""The caustic of synthetic focus series against the beam they were made
from: Gaussian beams of known M² (1.0, 1.3, 2.0), waist diameter, waist
place and wavelength, in noise over a dark level, written as 16-bit PNG by
Pillow, 12 frames spread as ISO 11146-1 asks (half within one Rayleigh
length of the waist, half beyond two). M² must come within 2 %, d0 within
1 % and z0 within 2 % of zR, along both axes; an astigmatic, turned beam
per axis; a series without a focus is flagged, a frame without a place
refused, a clipped frame left out. The summary's lengths with --pixel-size
are checked on a beam round on a sensor of oblong pixels.

  caustic_check.py LUMETER"""
import csv
import io
import math
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
    from PIL import Image
except ImportError:
    print("NumPy and Pillow are needed (Debian: python3-numpy python3-pil)")
    sys.exit(77)

LAMBDA = 632.8e-9
PIXEL = 5e-6
SIDE = 512
failures = []


def beam(wu, wv, angle, cx=250.3, cy=260.7, peak=3000.0, dark=200.0, rng=None):
    """A turned elliptical Gaussian, 1/e² radii wu along `angle` (degrees
    from x towards y, y down) and wv across, in pixels."""
    y, x = np.mgrid[0:SIDE, 0:SIDE] + 0.5
    a = math.radians(angle)
    u = (x - cx) * math.cos(a) + (y - cy) * math.sin(a)
    v = -(x - cx) * math.sin(a) + (y - cy) * math.cos(a)
    img = dark + peak * np.exp(-2 * u**2 / wu**2 - 2 * v**2 / wv**2)
    img = img + rng.normal(0, 3, img.shape)
    return np.clip(np.round(img), 0, 65535).astype(np.uint16)


def radius(z, w0, z0, m2):
    zr = math.pi * w0**2 / (m2 * LAMBDA)
    return w0 * math.sqrt(1 + ((z - z0) / zr) ** 2), zr


def series(work, name, m2, z0=10e-3, d0=200e-6, astigmatism=0.0, angle=0.0, seed=1):
    """Frames of a beam of waist d0 at z0 (the axis across it at z0 +
    astigmatism), and its places file; returns (paths, zr)."""
    rng = np.random.default_rng(seed)
    w0 = d0 / 2
    zr = math.pi * w0**2 / (m2 * LAMBDA)
    middle = z0 + astigmatism / 2
    places = [middle + k * zr for k in (-0.8, -0.5, -0.2, 0.2, 0.5, 0.8,
                                        -3.2, -2.7, -2.2, 2.2, 2.7, 3.2)]
    paths = []
    folder = os.path.join(work, name)
    os.makedirs(folder)
    with open(os.path.join(folder, "places.csv"), "w") as f:
        f.write("frame,z\n")
        for i, z in enumerate(places):
            wu = radius(z, w0, z0, m2)[0] / PIXEL
            wv = radius(z, w0, z0 + astigmatism, m2)[0] / PIXEL
            path = os.path.join(folder, "f%02d.png" % i)
            peak = 3000 * (w0 / PIXEL) ** 2 / (wu * wv)
            Image.fromarray(beam(wu, wv, angle, peak=peak, rng=rng), "I;16").save(path)
            f.write("f%02d.png,%r\n" % (i, z * 1e3))
            paths.append(path)
    return paths, zr


def caustic(program, paths, places, extra=()):
    run = subprocess.run([program, "--caustic", "--positions=" + places,
                          "--wavelength=632.8nm", "--pixel-size=5um", "-f", "csv"]
                         + list(extra) + paths, capture_output=True, text=True)
    return run, {row["axis"]: row for row in csv.DictReader(io.StringIO(run.stdout))}


def near(what, got, want, tolerance):
    if not abs(got - want) <= tolerance:
        failures.append("%s: %r, not %r within %r" % (what, got, want, tolerance))


def check_fit(label, row, m2, d0, z0, zr):
    near(label + " M²", float(row["m2"]), m2, 0.02 * m2)
    near(label + " d0", float(row["d0_um"]), d0 * 1e6, 0.01 * d0 * 1e6)
    near(label + " z0", float(row["z0_mm"]), z0 * 1e3, 0.02 * zr * 1e3)
    near(label + " zR", float(row["zr_mm"]), zr * 1e3, 0.03 * zr * 1e3)


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        for m2 in (1.0, 1.3, 2.0):
            paths, zr = series(work, "m%g" % m2, m2)
            places = os.path.join(os.path.dirname(paths[0]), "places.csv")
            run, rows = caustic(program, paths, places)
            if run.returncode != 0 or set(rows) != {"x", "y", "circular"}:
                failures.append("M² %g: %s %s" % (m2, run.returncode, run.stderr))
                continue
            for axis in ("x", "y", "circular"):
                check_fit("M² %g, %s" % (m2, axis), rows[axis], m2, 200e-6, 10e-3, zr)
                if rows[axis]["flags"] or rows[axis]["n"] != "12":
                    failures.append("M² %g, %s: flags %r, n %s"
                                    % (m2, axis, rows[axis]["flags"], rows[axis]["n"]))
            if m2 == 1.3:
                # The same places in other units give the same fit.
                with open(places) as f:
                    lines = f.read().splitlines()
                units = ["%rum" % (float(l.split(",")[1]) * 1e3) if i % 3 == 0 else
                         "%rcm" % (float(l.split(",")[1]) / 10) if i % 3 == 1 else
                         "%rm" % (float(l.split(",")[1]) / 1e3)
                         for i, l in enumerate(lines[1:])]
                other = os.path.join(work, "units.csv")
                with open(other, "w") as f:
                    f.write("".join("%s,%s\n" % (l.split(",")[0], u)
                                    for l, u in zip(lines[1:], units)))
                again = caustic(program, paths, other)[1]
                for axis in ("x", "y"):
                    near("units, z0 " + axis, float(again[axis]["z0_mm"]),
                         float(rows[axis]["z0_mm"]), 1e-9)
                # A frame without a place: named, nothing fitted.
                with open(other, "w") as f:
                    f.write("\n".join(lines[:-1]) + "\n")
                run = caustic(program, paths, other)[0]
                want = "lumeter: %s: no position in %s\n" % (paths[-1], other)
                if run.returncode != 1 or run.stdout or run.stderr != want:
                    failures.append("a frame without a place: %d %r %r"
                                    % (run.returncode, run.stdout, run.stderr))
                # A clipped frame is left out and named.
                clipped = os.path.join(work, "clipped.png")
                rng = np.random.default_rng(5)
                Image.fromarray(beam(40, 40, 0, cx=5, cy=250, rng=rng), "I;16").save(clipped)
                with open(other, "w") as f:
                    f.write("\n".join(lines) + "\n%s,0\n" % clipped)
                run, rows = caustic(program, paths + [clipped], other)
                if (run.returncode != 0 or rows.get("x", {}).get("n") != "12" or
                        "%s: left out of the caustic (clipped" % clipped not in run.stderr):
                    failures.append("a clipped frame: %r %r" % (rows.get("x"), run.stderr))

        # Astigmatic and turned: each axis its own waist, along the beam's
        # own axes.
        shift = 40e-3
        paths, zr = series(work, "astigmatic", 1.3, astigmatism=shift, angle=30, seed=3)
        run, rows = caustic(program, paths, os.path.join(os.path.dirname(paths[0]), "places.csv"))
        if run.returncode != 0 or "x" not in rows:
            failures.append("astigmatic: %s" % run.stderr)
        else:
            check_fit("astigmatic x", rows["x"], 1.3, 200e-6, 10e-3, zr)
            check_fit("astigmatic y", rows["y"], 1.3, 200e-6, 10e-3 + shift, zr)
            if "astigmatic" not in rows["x"]["flags"].split(";"):
                failures.append("astigmatic: not flagged: %r" % rows["x"]["flags"])

        # No focus: a collimated beam of one width throughout.
        folder = os.path.join(work, "collimated")
        os.makedirs(folder)
        rng = np.random.default_rng(7)
        paths = []
        with open(os.path.join(folder, "places.csv"), "w") as f:
            for i in range(12):
                path = os.path.join(folder, "c%02d.png" % i)
                Image.fromarray(beam(30, 30, 0, rng=rng), "I;16").save(path)
                f.write("c%02d.png,%d\n" % (i, 10 * i))
                paths.append(path)
        run, rows = caustic(program, paths, os.path.join(folder, "places.csv"))
        flags = rows.get("x", {}).get("flags", "").split(";")
        if "no-waist" not in flags and "not-iso-spread" not in flags:
            failures.append("no focus, not flagged: %r" % rows.get("x"))

        # Oblong pixels: a beam round on the sensor is round in micrometres.
        path = os.path.join(work, "oblong.png")
        rng = np.random.default_rng(9)
        Image.fromarray(beam(60, 30, 0, rng=rng), "I;16").save(path)
        run = subprocess.run([program, "-s", "-f", "csv", "--pixel-size=5um,10um", path],
                             capture_output=True, text=True)
        row = next(csv.DictReader(io.StringIO(run.stdout)))
        for name in ("centroid_x_um", "d4sigma_um", "fwhm_y_um", "fringe_spacing_um"):
            if name not in row:
                failures.append("--pixel-size: no column %s" % name)
        if "d4sigma_x_um" in row:
            near("oblong pixels, ellipticity", float(row["ellipticity"]), 1.0, 0.01)
            near("oblong pixels, d4sigma_x", float(row["d4sigma_x_um"]), 600.0, 6.0)
            near("oblong pixels, d4sigma_y", float(row["d4sigma_y_um"]), 600.0, 6.0)
            near("oblong pixels, centroid_y", float(row["centroid_y_um"]), 2607.0, 1.0)
    for failure in failures:
        print(failure)
    if failures:
        sys.exit(1)
    print("caustics of 6 focus series and a summary on oblong pixels as they were made")


if __name__ == "__main__":
    main()
