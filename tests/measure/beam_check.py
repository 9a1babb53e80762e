#!/usr/bin/python3
"""The beam quantities of synthetic pictures against NumPy.

    beam_check.py BEAM_DUMP

Every field of beam_dump's line is held against the definitions below,
computed here with NumPy on whole arrays: the numbers to a relative 1e-6
(absolute 1e-6 near 0, NaN where NumPy says NaN) and the flags exactly. The
Gaussian spots are held against what they were made with as well.
Exits with 77 (skipped) when NumPy is missing.

The definitions, with E = value - b for a background b, x = column index +
x_origin and y = row index + y_origin (pixel centres):

  In an area A: P = sum E; the centroid sum x E / P, sum y E / P; the second
  moments sx2, sy2, sxy of (x - xc) and (y - yc) weighted by E / P.
  s = sx2 + sy2, R = sqrt((sx2 - sy2)^2 + 4 sxy^2), major = 2 sqrt 2 sqrt(s + R),
  minor = 2 sqrt 2 sqrt(s - R), theta = atan2(2 sxy, sx2 - sy2) / 2 with y
  downward; d4sigma_x is the major width when |theta| <= 45 degrees and the
  azimuth theta, else the minor one and theta brought by 90 degrees into
  [-45, 45]; NaN azimuth when R = 0. d4sigma = 2 sqrt 2 sqrt s, ellipticity
  minor / major.

  Background: none 0, a level itself, min the smallest value (noise 0 for
  these); auto the mean and population deviation of the four corner
  rectangles of ceil(5 %) of each side, then of the pixels outside the first
  area while at least 5 % of the picture is, then, each time the area has been
  iterated, of every pixel outside it while at least 5 % of the picture is,
  the area iterated again with it; at most 10 rounds, ending once it changes
  by less than a hundredth of its deviation.

  The area: a rectangle on the centroid, its u axis along the azimuth, half
  sides 1.5 d4sigma_x and 1.5 d4sigma_y (a pixel belongs when its centre
  does); with an ellipticity of 0.87 or more (or NaN, or no azimuth) along x
  and y with half sides 1.5 * 4 sx and 1.5 * 4 sy. No step grows a half side
  by more than 1.5 times, none is below 1.5 px; iterated until the centroid
  and both widths move by at most 0.1 % of the widths or a quarter of their
  errors (below) where that is more, 50 steps at most. It
  starts on the brightest pixel of E smoothed by a 5 x 5 box (the mean of the
  pixels the box holds), the first row by row, with half sides 1.5 times the
  diameter 2 sqrt(n / pi) of the n smoothed pixels above peak / e^2.

  The errors: each quantity's change with each pixel's E, pixel by pixel,
  through the formulas above; the variance is the noise's variance (the
  deviation of the pixels auto measures the background on, whatever the
  background) times the sum of their squares over the area, and with auto
  the square of their sum over the count of the background's pixels.

  fwhm_x and fwhm_y: of the projections of E onto x over the rows the final
  area spans and onto y over its columns.

  Flags (never saturated: no pixel is marked so): clipped (the rectangle
  reaches past the picture's outer pixel edges), black-level (auto: over 1 %
  of the background's pixels are 0), low-signal (smoothed peak < 10 times
  the errors' noise / 5, or d4sigma_err over 3 % of d4sigma), not-converged, no-beam (P <= 0, or smoothed peak < 5 noise / 5: the
  beam numbers are then NaN).
"""

import math
import subprocess
import sys

try:
    import numpy as np
except ImportError:
    print("beam_check: NumPy is missing for %s (Debian: apt-get install python3-numpy), "
          "skipped" % sys.executable)
    sys.exit(77)

FIELDS = ("background noise centroid_x centroid_y d4sigma d4sigma_x d4sigma_y azimuth "
          "ellipticity fwhm_x fwhm_y centroid_x_err centroid_y_err d4sigma_err d4sigma_x_err "
          "d4sigma_y_err").split()
ERRORS = FIELDS[-5:]
NAN = math.nan
ROOT8 = 2 * math.sqrt(2)

MOST_STEPS = 50
MOST_ROUNDS = 10
LEAST_HALF_SIDE = 1.5
MOST_GROWTH = 1.5
ROUND = 0.87
TOLERANCE = 1e-3
MOST_RELATIVE_ERROR = 0.03


class Picture:
    """The values and, on the same grid, the x and y of every pixel centre."""

    def __init__(self, values, x_origin, y_origin):
        self.v = values.astype(np.int64)
        self.height, self.width = values.shape
        self.x_origin, self.y_origin = x_origin, y_origin
        self.x = np.broadcast_to(np.arange(self.width, dtype=np.float64)[None, :] + x_origin,
                                 values.shape)
        self.y = np.broadcast_to(np.arange(self.height, dtype=np.float64)[:, None] + y_origin,
                                 values.shape)
        self.box_mean = box_mean(self.v)


def box_mean(v):
    """The mean of each pixel's 5 x 5 neighbourhood within the picture."""
    h, w = v.shape
    integral = np.zeros((h + 1, w + 1), dtype=np.int64)
    integral[1:, 1:] = v.cumsum(axis=0).cumsum(axis=1)
    r = np.arange(h)
    c = np.arange(w)
    top, bottom = np.maximum(r - 2, 0), np.minimum(r + 2, h - 1) + 1
    left, right = np.maximum(c - 2, 0), np.minimum(c + 2, w - 1) + 1
    sums = (integral[bottom][:, right] - integral[top][:, right] - integral[bottom][:, left]
            + integral[top][:, left])
    counts = (bottom - top).astype(np.float64)[:, None] * (right - left).astype(np.float64)[None, :]
    return sums.astype(np.float64) / counts


def statistics(values):
    """Mean, population deviation and share of zeros of some values."""
    if values.size == 0:
        return 0.0, 0.0, 0.0
    return float(values.mean()), float(values.std()), float(np.mean(values == 0))


def corners(p):
    cw, ch = -(-p.width // 20), -(-p.height // 20)
    rows = np.arange(p.height)
    columns = np.arange(p.width)
    in_rows = (rows < ch) | (rows >= p.height - ch)
    in_columns = (columns < cw) | (columns >= p.width - cw)
    return in_rows[:, None] & in_columns[None, :]


class Area:
    def __init__(self, cx, cy, hu, hv, phi=0.0):
        self.cx, self.cy, self.hu, self.hv, self.phi = cx, cy, hu, hv, phi

    def mask(self, p):
        c, s = math.cos(self.phi), math.sin(self.phi)
        dx, dy = p.x - self.cx, p.y - self.cy
        return (np.abs(dx * c + dy * s) <= self.hu) & (np.abs(dy * c - dx * s) <= self.hv)

    def clipped(self, p):
        """Whether a corner of the rectangle lies past the picture's outer edges."""
        c, s = math.cos(self.phi), math.sin(self.phi)
        u = np.array([1, 1, -1, -1]) * self.hu
        v = np.array([1, -1, 1, -1]) * self.hv
        xs = self.cx - p.x_origin + u * c - v * s  # in column indices
        ys = self.cy - p.y_origin + u * s + v * c
        return bool(xs.min() < -0.5 or xs.max() > p.width - 0.5 or ys.min() < -0.5
                    or ys.max() > p.height - 0.5)


class Moments:
    """The moments of E over a mask; `light` when P > 0."""

    def __init__(self, p, mask, b):
        e = (p.v - b)[mask]
        x, y = p.x[mask], p.y[mask]
        total = e.sum()
        self.light = bool(total > 0)
        self.beam = False
        if not self.light:
            return
        self.e, self.x, self.y, self.total = e, x, y, total
        self.cx = float((x * e).sum() / total)
        self.cy = float((y * e).sum() / total)
        dx, dy = x - self.cx, y - self.cy
        self.sxx = float((dx * dx * e).sum() / total)
        self.syy = float((dy * dy * e).sum() / total)
        self.sxy = float((dx * dy * e).sum() / total)
        # As beam.cpp: moments with sx2 or sy2 below 0 (more noise than beam
        # in the area) give no beam: the area shrinks (see iterate).
        self.beam = self.sxx >= 0 and self.syy >= 0
        if not self.beam:
            return
        with np.errstate(invalid="ignore", divide="ignore"):
            s = self.sxx + self.syy
            r = math.hypot(self.sxx - self.syy, 2 * self.sxy)
            major = ROOT8 * np.sqrt(np.float64(s + r))
            minor = ROOT8 * np.sqrt(np.float64(s - r))
            self.d4sigma = ROOT8 * math.sqrt(s)
            self.ellipticity = float(minor / major)
        theta = 0.5 * math.atan2(2 * self.sxy, self.sxx - self.syy)
        if abs(theta) <= math.pi / 4:
            self.dx, self.dy = float(major), float(minor)
        else:
            theta -= math.copysign(math.pi / 2, theta)
            self.dx, self.dy = float(minor), float(major)
        self.phi = theta if r > 0 else 0.0
        self.azimuth = math.degrees(theta) if r > 0 else NAN

    def next_area(self, area):
        if not self.ellipticity < ROUND or math.isnan(self.azimuth):
            phi, hu, hv = 0.0, 1.5 * 4 * math.sqrt(self.sxx), 1.5 * 4 * math.sqrt(self.syy)
        else:
            phi, hu, hv = self.phi, 1.5 * self.dx, 1.5 * self.dy
        return Area(self.cx, self.cy, max(LEAST_HALF_SIDE, min(hu, MOST_GROWTH * area.hu)),
                    max(LEAST_HALF_SIDE, min(hv, MOST_GROWTH * area.hv)), phi)

    def errors(self, variance, background_pixels):
        """The standard deviations of the centroid and the widths that noise of
        `variance` in every pixel of the area gives, and in the background
        when it is the mean of `background_pixels` such pixels (0: given):
        each quantity's change with each pixel's value, pixel by pixel,
        through the moments' formulas."""
        if math.isnan(variance):
            return dict.fromkeys(ERRORS, NAN)
        dx, dy, total = self.x - self.cx, self.y - self.cy, self.total
        g_xx = (dx * dx - self.sxx) / total
        g_yy = (dy * dy - self.syy) / total
        g_xy = (dx * dy - self.sxy) / total
        s = self.sxx + self.syy
        diff = self.sxx - self.syy
        r = math.hypot(diff, 2 * self.sxy)
        g_r = (diff * (g_xx - g_yy) + 4 * self.sxy * g_xy) / r if r > 0 else 0 * g_xx
        with np.errstate(invalid="ignore", divide="ignore"):
            major = ROOT8 * math.sqrt(s + r)
            minor = ROOT8 * math.sqrt(max(s - r, 0.0))
            g_major = 4 * (g_xx + g_yy + g_r) / np.float64(major)
            g_minor = 4 * (g_xx + g_yy - g_r) / np.float64(minor)
            g_d = 4 * (g_xx + g_yy) / np.float64(self.d4sigma)

        def deviation(g):
            if variance == 0:
                return 0.0
            with np.errstate(invalid="ignore"):
                background = g.sum() ** 2 / background_pixels if background_pixels else 0.0
                return float(np.sqrt(variance * ((g * g).sum() + background)))

        x_major = abs(0.5 * math.atan2(2 * self.sxy, diff)) <= math.pi / 4
        return {"centroid_x_err": deviation(dx / total), "centroid_y_err": deviation(dy / total),
                "d4sigma_err": deviation(g_d),
                "d4sigma_x_err": deviation(g_major if x_major else g_minor),
                "d4sigma_y_err": deviation(g_minor if x_major else g_major)}

    def settled_after(self, before, variance, background_pixels):
        # As beam.cpp: the moves are measured against the new widths, or a
        # quarter of their standard deviations where that is more.
        e = self.errors(variance, background_pixels)

        def tolerance(width, error):
            return max(TOLERANCE * width, error / 4)
        return (abs(self.cx - before.cx) <= tolerance(self.dx, e["centroid_x_err"])
                and abs(self.cy - before.cy) <= tolerance(self.dy, e["centroid_y_err"])
                and abs(self.dx - before.dx) <= tolerance(self.dx, e["d4sigma_x_err"])
                and abs(self.dy - before.dy) <= tolerance(self.dy, e["d4sigma_y_err"]))


def iterate(p, area, b, variance, background_pixels):
    """(moments, their area, the area to go on from, steady), or None for no beam."""
    before = None
    m = None
    history = []  # (moments, area, pixels) of the steps so far
    for _ in range(MOST_STEPS):
        mask = area.mask(p)
        m = Moments(p, mask, b)
        if not m.light:
            return None
        if not m.beam:
            # As beam.cpp: a smaller area on the same centre and turned the
            # same, each half side divided by 1.5 (and kept at 1.5 px at
            # least); no beam once both are down to 1.5 px (that area is not
            # measured), nor when the steps run out on such a step. The step
            # counts, and the next beam's moments are held against the last
            # ones that were a beam.
            area = Area(area.cx, area.cy, max(LEAST_HALF_SIDE, area.hu / MOST_GROWTH),
                        max(LEAST_HALF_SIDE, area.hv / MOST_GROWTH), area.phi)
            if area.hu == LEAST_HALF_SIDE and area.hv == LEAST_HALF_SIDE:
                return None
            continue
        if before is not None and m.settled_after(before, variance, background_pixels):
            return m, area, area, True
        # As beam.cpp: back at the moments of an earlier step, the iteration
        # goes round the same areas; the largest of them (the first of equal
        # ones, from the one it came back to) is taken, as settled.
        moments = (m.cx, m.cy, m.sxx, m.syy, m.sxy)
        again = [i for i, h in enumerate(history) if h[0] == moments]
        if again:
            best = (m, area, int(mask.sum()))
            for h in history[again[0]:]:
                if h[3] > best[2]:
                    best = (h[1], h[2], h[3])
            return best[0], best[1], best[1], True
        history.append((moments, m, area, int(mask.sum())))
        before = m
        area, measured = m.next_area(area), area
    if not m.beam:
        return None
    # As beam.cpp: unsettled after 50 steps, the background is measured all
    # the same and the next round goes on from the next area.
    return m, measured, area, False


def start_area(p, b):
    smoothed = p.box_mean - b
    first = int(np.argmax(smoothed))  # the first greatest, row by row
    peak = float(smoothed.flat[first])
    n = int(np.count_nonzero(smoothed > peak * math.exp(-2)))
    half = max(LEAST_HALF_SIDE, 1.5 * 2 * math.sqrt(n / math.pi))
    return Area(p.x[0, first % p.width], p.y[first // p.width, 0], half, half)


def fwhm(f):
    """The width at half the first maximum, interpolated; NaN without a fall on both sides."""
    k = int(np.argmax(f))
    half = f[k] / 2
    below = np.flatnonzero(f < half)
    lefts, rights = below[below < k], below[below > k]
    if lefts.size == 0 or rights.size == 0:
        return NAN
    j, i = lefts[-1], rights[0]
    xl = j + (half - f[j]) / (f[j + 1] - f[j])
    xr = i - 1 + (f[i - 1] - half) / (f[i - 1] - f[i])
    return float(xr - xl)


def reference(picture, background="auto", whole=False, x_origin=1, y_origin=1):
    p = Picture(picture, x_origin, y_origin)
    automatic = background == "auto"
    count = 0
    if automatic:
        b, noise, zeros = statistics(p.v[corners(p)])
        count = int(corners(p).sum())
    elif background == "none":
        b, noise, zeros = 0.0, 0.0, 0.0
    elif background == "min":
        b, noise, zeros = float(p.v.min()), 0.0, 0.0
    else:
        b, noise, zeros = float(background), 0.0, 0.0

    everything = np.ones(picture.shape, dtype=bool)
    found = None
    converged = True
    if whole:
        m = Moments(p, everything, b)
        # One computation: moments with sx2 or sy2 below 0 are no beam (as
        # beam.cpp; there is no smaller area to try).
        if m.beam:
            found = m, everything, None
    else:
        area = start_area(p, b)
        # As beam.cpp: the iteration starts with the background outside the
        # first area, where at least 5 % of the picture is.
        outside = ~area.mask(p)
        if automatic and outside.sum() >= 0.05 * outside.size:
            b, noise, zeros = statistics(p.v[outside])
            count = int(outside.sum())
        settled = False
        # With a background given, the steps are judged by the corners' noise.
        corner_noise = statistics(p.v[corners(p)])[1]
        for round_ in range(MOST_ROUNDS):
            result = iterate(p, area, b, noise ** 2 if automatic else corner_noise ** 2,
                             count if automatic else 0)
            if result is None:
                found = None
                break
            m, measured, area, steady = result
            # As beam.cpp: not-converged when any round's area did not settle.
            converged = converged and steady
            found = m, measured.mask(p), measured
            # The background the beam is measured with is the last one
            # measured: none after the last round, none after one that
            # changed little.
            if not automatic or settled or round_ == MOST_ROUNDS - 1:
                break
            outside = ~found[1]
            if outside.sum() < 0.05 * outside.size:
                break
            new_b, new_noise, new_zeros = statistics(p.v[outside])
            # As beam.cpp: the change is held against the deviation before it.
            settled = abs(new_b - b) < noise / 100
            b, noise, zeros = new_b, new_noise, new_zeros
            count = int(outside.sum())

    # The noise of the errors: that of the pixels the automatic background
    # is measured on, whatever background was taken off.
    error_noise, error_count = noise, count
    if not automatic:
        error_noise, error_count = statistics(p.v[corners(p)])[1], int(corners(p).sum())
        if found is not None and not whole:
            outside = ~found[1]
            if outside.sum() >= 0.05 * outside.size:
                error_noise, error_count = statistics(p.v[outside])[1], int(outside.sum())
    variance = error_noise ** 2 if error_count >= 2 else NAN

    peak = float((p.box_mean - b).max())
    out = {"background": b, "noise": noise}
    flags = []
    if automatic and zeros > 0.01:
        flags.append("black-level")
    low = peak < 10 * error_noise / 5
    if found is None or peak < 5 * noise / 5:
        if low:
            flags.append("low-signal")
        # As beam.cpp: with no beam, neither clipped nor not-converged is said.
        flags.append("no-beam")
        out.update({f: NAN for f in FIELDS[2:]})
        out["flags"] = ";".join(flags)
        return out
    m, mask, area = found
    out.update(m.errors(variance, count if automatic else 0))
    if low or out["d4sigma_err"] > MOST_RELATIVE_ERROR * m.d4sigma:
        flags.append("low-signal")
    if area is not None and area.clipped(p):
        flags.insert(0, "clipped")
    if not converged:
        flags.append("not-converged")
    out.update({"centroid_x": m.cx, "centroid_y": m.cy, "d4sigma": m.d4sigma,
                "d4sigma_x": m.dx, "d4sigma_y": m.dy, "azimuth": m.azimuth,
                "ellipticity": m.ellipticity})
    rows = np.flatnonzero(mask.any(axis=1))
    columns = np.flatnonzero(mask.any(axis=0))
    band = p.v[rows[0]:rows[-1] + 1, :]
    out["fwhm_x"] = fwhm(band.sum(axis=0) - b * band.shape[0])
    band = p.v[:, columns[0]:columns[-1] + 1]
    out["fwhm_y"] = fwhm(band.sum(axis=1) - b * band.shape[1])
    out["flags"] = ";".join(flags)
    return out


def dump(program, picture, background="auto", whole=False, x_origin=1, y_origin=1):
    height, width = picture.shape
    command = [program, str(width), str(height), "--background", str(background),
               "--x-origin", str(x_origin), "--y-origin", str(y_origin)]
    if whole:
        command.append("--whole")
    data = np.ascontiguousarray(picture, dtype=np.int16).tobytes()
    text = subprocess.run(command, input=data, stdout=subprocess.PIPE, check=True).stdout
    fields = text.decode().rstrip("\n").split("\t")
    assert len(fields) == len(FIELDS) + 1, text
    out = {f: float(v) for f, v in zip(FIELDS, fields)}
    out["flags"] = fields[-1]
    return out


failures = []


def check(label, condition, message):
    if not condition:
        failures.append("%s: %s" % (label, message))


def compare(program, name, picture, **options):
    label = "%s %s" % (name, " ".join("%s=%s" % o for o in options.items()))
    ours = dump(program, picture, **options)
    theirs = reference(picture, **options)
    for field in FIELDS:
        a, b = ours[field], theirs[field]
        same = math.isnan(a) if math.isnan(b) else math.isclose(a, b, rel_tol=1e-6, abs_tol=1e-6)
        check(label, same, "%s is %r, NumPy says %r" % (field, a, b))
    check(label, ours["flags"] == theirs["flags"],
          "flags are %r, NumPy says %r" % (ours["flags"], theirs["flags"]))
    return theirs


def gaussian(random, width, height, cx, cy, major, minor, degrees, peak, dark, noise):
    """An elliptical Gaussian beam of D4sigma `major` and `minor`, its major
    axis `degrees` from x towards y (downward), centred at (cx, cy) in 1-based
    pixel coordinates, over `dark` with camera noise, 12-bit codes."""
    x = np.arange(1, width + 1)[None, :] - cx
    y = np.arange(1, height + 1)[:, None] - cy
    a = math.radians(degrees)
    u, v = x * math.cos(a) + y * math.sin(a), -x * math.sin(a) + y * math.cos(a)
    beam = peak * np.exp(-8 * (u ** 2 / major ** 2 + v ** 2 / minor ** 2))
    values = dark + beam + random.normal(0, noise, size=(height, width))
    return np.clip(np.rint(values), 0, 4095).astype(np.int16)


def main():
    program = sys.argv[1]
    beams = [
        # name, frame size, centre, widths, angle, peak, dark, noise, seed
        ("round spot", 320, 240, 150.3, 110.7, 60, 60, 0, 800, 30, 4, 11),
        ("ellipse at 0", 480, 400, 240.4, 200.6, 120, 40, 0, 600, 20, 3, 12),
        ("ellipse at 30", 480, 400, 240.4, 200.6, 120, 40, 30, 600, 20, 3, 13),
        ("ellipse at -30", 480, 400, 240.4, 200.6, 120, 40, -30, 600, 20, 3, 14),
        ("ellipse at 60", 480, 400, 240.4, 200.6, 120, 40, 60, 600, 20, 3, 15),
        ("small spot", 160, 120, 80.2, 60.7, 6, 6, 0, 2000, 10, 2, 16),
        ("large spot", 320, 240, 160.6, 120.2, 150, 150, 0, 900, 40, 4, 17),
        ("spot near an edge", 320, 240, 12.0, 130.4, 50, 50, 0, 500, 15, 3, 18),
        # Beams barely over the noise: low signal, and areas that grow and
        # shrink in turn.
        ("faint spot", 200, 160, 100.6, 80.3, 30, 30, 0, 6, 30, 4, 3),
        ("faint spot in little noise", 160, 120, 70.6, 64.3, 30, 30, 0, 9, 20, 2, 5),
        # Areas by an edge that do not settle, and the next of which would
        # reach past it (or not) where the last one did not (or did).
        ("unsettled spot by an edge", 200, 160, 30.2, 80.3, 20, 20, 0, 100, 30, 3, 8),
        ("unsettled spot over an edge", 200, 160, 30.2, 80.3, 20, 20, 0, 100, 30, 3, 1),
    ]
    origins = [(1, 1), (0, 0), (-37, 250), (1000, -5)]
    for k, (name, width, height, cx, cy, major, minor, degrees, peak, dark, noise, seed) in \
            enumerate(beams):
        picture = gaussian(np.random.default_rng(seed), width, height, cx, cy, major, minor,
                           degrees, peak, dark, noise)
        x_origin, y_origin = origins[k % len(origins)]
        for background in ("auto", "none", "min", dark + 0.5):
            for whole in (False, True):
                s = compare(program, name, picture, background=background, whole=whole,
                            x_origin=x_origin, y_origin=y_origin)
                # Beams at an edge or barely there are not what they were made.
                untrue = name.startswith(("large", "spot", "faint", "unsettled"))
                if background != "auto" or whole or untrue:
                    continue
                # The definitions' own reading of a beam that is known.
                label = name + " (truth)"
                check(label, abs(s["centroid_x"] - (cx - 1 + x_origin)) < 0.3
                      and abs(s["centroid_y"] - (cy - 1 + y_origin)) < 0.3,
                      "centroid (%r, %r)" % (s["centroid_x"], s["centroid_y"]))
                d = math.sqrt((major ** 2 + minor ** 2) / 2)
                check(label, abs(s["d4sigma"] / d - 1) < 0.04 + 0.3 / d,
                      "d4sigma %r, not %r" % (s["d4sigma"], d))
                if major != minor:
                    along = degrees - 90 if degrees > 45 else degrees
                    check(label, abs(s["azimuth"] - along) < 1,
                          "azimuth %r, not %r" % (s["azimuth"], along))
                    wide = abs(degrees) < 45
                    check(label, abs(s["d4sigma_x"] / (major if wide else minor) - 1) < 0.04
                          and abs(s["d4sigma_y"] / (minor if wide else major) - 1) < 0.04,
                          "widths %r, %r" % (s["d4sigma_x"], s["d4sigma_y"]))
                check(label, "clipped" not in s["flags"], "flags %r" % s["flags"])

    # Flat pictures: black, a constant and noise alone.
    pictures = [
        ("black", np.zeros((48, 64), dtype=np.int16)),
        ("constant", np.full((48, 64), 123, dtype=np.int16)),
        ("noise alone", gaussian(np.random.default_rng(19), 96, 72, 48, 36, 10, 10, 0, 0, 20, 3)),
    ]
    # A quiet beam in loud surroundings (a checkerboard of +-562 counts far
    # from it) with corners lit 4 counts more: its smoothed peak is under
    # twice the noise over the corners' background, not over the one
    # measured outside the area.
    x = np.arange(200)[None, :] + 1 - 97.3
    y = np.arange(200)[:, None] + 1 - 104.6
    checkerboard = np.where((np.arange(200)[None, :] + np.arange(200)[:, None]) % 2, -562, 562)
    quiet = np.where(np.maximum(abs(x), abs(y)) > 60, checkerboard,
                     np.rint(1000 * np.exp(-(x ** 2 + y ** 2) / 50))).astype(np.int16)
    p = Picture(quiet, 1, 1)
    quiet[corners(p)] += 4
    pictures.append(("quiet beam in loud surroundings", quiet))
    for name, picture in pictures:
        for background in ("auto", "none", "min", 5):
            for whole in (False, True):
                compare(program, name, picture, background=background, whole=whole,
                        x_origin=0, y_origin=-3)

    for failure in failures:
        print(failure)
    if failures:
        sys.exit(1)
    print("beam_check: every picture agrees with NumPy")


if __name__ == "__main__":
    main()
