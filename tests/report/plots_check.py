#!/usr/bin/env python3
"""The SVG plots of --plot through the real binary: each parses as XML,
holds a path a curve and the legend's numbers as the tables write them, and
renders with rsvg-convert (Debian: librsvg2-bin) where it is installed (the
rendering is skipped with a message where it is not).

  plots_check.py LUMETER"""
import base64
import csv
import io
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

try:
    import numpy as np
    from PIL import Image
except ImportError:
    print("NumPy and Pillow are needed (Debian: python3-numpy python3-pil)")
    sys.exit(77)

SVG = "{http://www.w3.org/2000/svg}"
failures = []


def spot(path, w, cx=60.5, cy=50.5, seed=0):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:120, 0:128] + 0.5
    img = 100 + 2000 * np.exp(-2 * ((x - cx) ** 2 + (y - cy) ** 2) / w**2)
    img = img + rng.normal(0, 2, img.shape)
    Image.fromarray(np.clip(np.round(img), 0, 65535).astype(np.uint16), "I;16").save(path)


def plot(program, args, svg):
    run = subprocess.run([program] + args + ["--plot=" + svg], capture_output=True, text=True)
    if run.returncode != 0:
        failures.append("%s: %s" % (" ".join(args), run.stderr.strip()))
        return None, run
    try:
        return ET.parse(svg).getroot(), run
    except ET.ParseError as e:
        failures.append("%s: not XML: %s" % (svg, e))
        return None, run


def curves(root):
    return [p for p in root.iter(SVG + "path") if p.get("class") == "curve"]


def legend(root):
    return [t.text for t in root.iter(SVG + "text") if t.get("class") == "legend"]


def render(svg):
    if shutil.which("rsvg-convert") is None:
        return False
    png = svg[:-4] + ".png"
    run = subprocess.run(["rsvg-convert", svg, "-o", png], capture_output=True, text=True)
    if run.returncode != 0 or not os.path.getsize(png):
        failures.append("%s: rsvg-convert: %s" % (svg, run.stderr.strip()))
    return True


def main():
    program = sys.argv[1]
    rendered = []
    with tempfile.TemporaryDirectory() as work:
        frames = []
        for i, w in enumerate((8, 10, 12, 14, 16, 18, 20, 22, 24, 26)):
            path = os.path.join(work, "f%02d.png" % i)
            spot(path, w, seed=i)
            frames.append(path)

        # Profiles: a curve a bitmap, up to 8, the legend saying so.
        svg = os.path.join(work, "profiles.svg")
        root, _ = plot(program, ["-c", "-o", os.path.join(work, "reports") + "/"] + frames, svg)
        if root is not None:
            if len(curves(root)) != 8:
                failures.append("profiles: %d curves, not 8" % len(curves(root)))
            if "the first 8 of 10 bitmaps" not in legend(root):
                failures.append("profiles: no note of the bitmaps left out: %r" % legend(root))
            rendered.append(render(svg))
        # Without --force an existing plot is left alone; with --append too.
        for extra, says in (([], "file exists"), (["--append"], "a plot is not appended to")):
            run = subprocess.run([program, "-r", "--plot=" + svg] + extra + frames[:1],
                                 capture_output=True, text=True)
            if run.returncode != 1 or says not in run.stderr:
                failures.append("an existing plot %r: %d %r" % (extra, run.returncode, run.stderr))
        root, _ = plot(program, ["-r", "--force"] + frames[:2], svg)
        if root is not None and len(curves(root)) != 2:
            failures.append("row profiles: %d curves, not 2" % len(curves(root)))

        # Summaries of a series: centroid (2), widths (3); one bitmap's
        # legend holds its numbers as the summary line writes them.
        svg = os.path.join(work, "series.svg")
        root, run = plot(program, ["-s", "-f", "csv", "--pixel-size=5um"] + frames, svg)
        if root is not None:
            # Fringes, where any bitmap has them: their spacing and phase.
            rows = list(csv.DictReader(io.StringIO(run.stdout)))
            want = 5 + 2 * any(r["fringe_spacing_um"] != "nan" for r in rows)
            if len(curves(root)) != want:
                failures.append("series: %d curves, not %d" % (len(curves(root)), want))
            rendered.append(render(svg))
        svg = os.path.join(work, "one.svg")
        root, run = plot(program, ["-s", "-f", "csv", "--pixel-size=5um", frames[3]], svg)
        if root is not None:
            row = next(csv.DictReader(io.StringIO(run.stdout)))
            lines = legend(root)
            for name in ("centroid_x_um", "centroid_y_um", "d4sigma_x_um", "d4sigma_y_um"):
                if "%s %s" % (name, row[name]) not in lines:
                    failures.append("one bitmap: legend lacks %s %s: %r" % (name, row[name], lines))
            # The picture, a grey PNG in a data URI, of the frame's size
            # (128 × 120, under 1024 a side).
            images = [i for i in root.iter(SVG + "image") if i.get("class") == "picture"]
            href = images[0].get("{http://www.w3.org/1999/xlink}href", "") if images else ""
            if not href.startswith("data:image/png;base64,"):
                failures.append("one bitmap: no embedded PNG")
            else:
                picture = Image.open(io.BytesIO(base64.b64decode(href.split(",", 1)[1])))
                if picture.size != (128, 120) or picture.mode != "L":
                    failures.append("one bitmap: a picture of %r %s" % (picture.size, picture.mode))
            for name in ("ellipse", "area", "centroid"):
                if not any(e.get("class") == name for e in root.iter()):
                    failures.append("one bitmap: no %s drawn" % name)
            if len(curves(root)) != 2:
                failures.append("one bitmap: %d projections, not 2" % len(curves(root)))
            rendered.append(render(svg))

        # The caustic: the widths along and across, their two fits.
        places = os.path.join(work, "places.csv")
        with open(places, "w") as f:
            for i, path in enumerate(frames):
                f.write("%s,%d\n" % (os.path.basename(path), 10 * i))
        svg = os.path.join(work, "caustic.svg")
        root, run = plot(program, ["--caustic", "--positions=" + places, "--wavelength=1um",
                                   "--pixel-size=5um"] + frames, svg)
        if root is not None:
            rows = {r["axis"]: r for r in csv.DictReader(io.StringIO(run.stdout), delimiter="\t")}
            fitted = sum(1 for a in ("x", "y") if rows.get(a, {}).get("m2", "nan") != "nan")
            if len(curves(root)) != 2 + fitted:
                failures.append("caustic: %d curves, not %d" % (len(curves(root)), 2 + fitted))
            for axis in ("x", "y"):
                want = "%s m2 %s" % (axis, rows[axis]["m2"])
                if want not in legend(root):
                    failures.append("caustic: legend lacks %r: %r" % (want, legend(root)))
            rendered.append(render(svg))
    for failure in failures:
        print(failure)
    if failures:
        sys.exit(1)
    if rendered and not all(rendered):
        print("rsvg-convert is not installed (Debian: librsvg2-bin): the plots were not rendered")
    print("plots of profiles, summaries and a caustic hold what they show")


if __name__ == "__main__":
    main()
