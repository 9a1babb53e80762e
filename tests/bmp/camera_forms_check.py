#!/usr/bin/python3
"""lumeter -p on PNG, TIFF, PGM and PPM files, against NumPy on the pictures
they were made from.

    camera_forms_check.py LUMETER

Writes pictures of random samples, each sample's extremes often: with
Pillow (PNG of grey 1 and 8 bits, grey with alpha, RGB, RGBA, palettes of
colour and of grey, 16-bit grey; TIFF of 8- and 16-bit grey, RGB and RGBA,
uncompressed, LZW, Deflate and PackBits; PGM and PPM of 8 and 16 bits) and
by hand (16-bit RGB PNG, Adam7-interlaced PNG, TIFF in strips and tiles in both byte
orders with 16-bit RGB, a TIFF with MaxSampleValue), and the 16-bit PNG
and TIFF files ImageMagick wrote in imagemagick/ (LZW, Zip, most significant
byte first, three pages), held to Pillow's decoding of them, and files of
libtiff's tiffcp and netpbm's pamdepth where they are installed. The matrix `lumeter -p -f csv` prints, and
the count of saturated pixels it warns of, are held to the rule: a grey
picture by its grey level, a colour one by the sum of red, green and blue,
or the channel asked for; saturated where a channel taken reaches the
greatest value of its samples. PNG and PNM give the same through a pipe.
Exits 77 (skipped) without NumPy or Pillow.
"""

import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

try:
    import numpy as np
    from PIL import Image
except ImportError as missing:
    print("camera_forms_check: %s (Debian: python3-numpy python3-pil), skipped" % missing)
    sys.exit(77)

HERE = os.path.dirname(os.path.abspath(__file__))
failures = []


def samples(rng, shape, greatest):
    """Random samples, 0 and the greatest often."""
    pick = rng.random(shape)
    values = rng.integers(0, greatest + 1, shape)
    values[pick < 0.15] = 0
    values[pick > 0.85] = greatest
    return values


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


# The seven passes of Adam7 interlacing: the first column and row of each,
# and the steps between its columns and rows.
ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2))


def png_by_hand(picture, colour_type, depth=16, interlaced=False):
    """A PNG of 8 or 16 bits (grey 0, RGB 2, RGBA 6) of a picture of rows ×
    columns (× samples), its rows stored in order or in the seven passes of
    Adam7 (the Pillow of Debian 12 writes no interlaced PNG)."""
    height, width = picture.shape[:2]
    dtype = ">u2" if depth == 16 else "u1"
    passes = ADAM7 if interlaced else ((0, 0, 1, 1),)
    raw = b""
    for x0, y0, dx, dy in passes:
        if x0 >= width or y0 >= height:
            continue
        raw += b"".join(b"\0" + picture[r, x0::dx].astype(dtype).tobytes()
                        for r in range(y0, height, dy))
    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, int(interlaced))
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))


def tiff_by_hand(picture, bits, big_endian, tile=None, max_sample=None, rows_per_strip=None):
    """An uncompressed TIFF of a picture (rows × columns × samples), in strips
    of rows_per_strip rows or in tiles of tile × tile pixels."""
    order = ">" if big_endian else "<"
    height, width, count = picture.shape
    dtype = np.dtype(order + ("u2" if bits == 16 else "u1"))
    if tile is None:
        per = rows_per_strip or height
        pieces = [picture[r:r + per].astype(dtype).tobytes() for r in range(0, height, per)]
    else:
        pieces = []
        for ty in range(0, height, tile):
            for tx in range(0, width, tile):
                block = np.zeros((tile, tile, count), dtype)
                part = picture[ty:ty + tile, tx:tx + tile]
                block[:part.shape[0], :part.shape[1]] = part
                pieces.append(block.tobytes())
    data = b""
    offsets = []
    start = 8
    for piece in pieces:
        offsets.append(start + len(data))
        data += piece
    entries = [(256, 4, [width]), (257, 4, [height]), (258, 3, [bits] * count), (259, 3, [1]),
               (262, 3, [2 if count >= 3 else 1]), (277, 3, [count]), (284, 3, [1])]
    if count in (2, 4):
        entries.append((338, 3, [2]))
    if max_sample is not None:
        entries.append((281, 3, [max_sample]))
    if tile is None:
        entries += [(273, 4, offsets), (278, 4, [per]), (279, 4, [len(p) for p in pieces])]
    else:
        entries += [(322, 4, [tile]), (323, 4, [tile]), (324, 4, offsets),
                    (325, 4, [len(p) for p in pieces])]
    entries.sort()
    ifd_at = 8 + len(data)
    extra_at = ifd_at + 2 + 12 * len(entries) + 4
    ifd = struct.pack(order + "H", len(entries))
    extra = b""
    for tag, kind, values in entries:
        size = 2 if kind == 3 else 4
        packed = b"".join(struct.pack(order + ("H" if kind == 3 else "I"), v) for v in values)
        if len(packed) <= 4:
            ifd += struct.pack(order + "HHI", tag, kind, len(values)) + packed.ljust(4, b"\0")
        else:
            ifd += struct.pack(order + "HHII", tag, kind, len(values), extra_at + len(extra))
            extra += packed
        del size
    ifd += struct.pack(order + "I", 0)
    head = (b"MM\0*" if big_endian else b"II*\0") + struct.pack(order + "I", ifd_at)
    return head + data + ifd + extra


def pillow_bytes(image, form, **options):
    out = io.BytesIO()
    image.save(out, form, **options)
    return out.getvalue()


def cases(rng):
    """(name, file bytes, expected samples: rows × columns × 1 or 3, the
    greatest sample, grey)."""
    h, w = 9, 13
    grey8 = samples(rng, (h, w), 255)
    grey16 = samples(rng, (h, w), 65535)
    rgb8 = samples(rng, (h, w, 3), 255)
    rgb16 = samples(rng, (h, w, 3), 65535)
    alpha8 = samples(rng, (h, w), 255)
    g8 = Image.fromarray(grey8.astype(np.uint8), "L")
    g16 = Image.fromarray(grey16.astype(np.uint16), "I;16")
    c8 = Image.fromarray(rgb8.astype(np.uint8), "RGB")
    c8a = Image.fromarray(np.dstack([rgb8, alpha8]).astype(np.uint8), "RGBA")
    yield "PNG grey 8", pillow_bytes(g8, "PNG"), grey8[..., None], 255, True
    interlaced = png_by_hand(grey8, 0, depth=8, interlaced=True)
    # The interlace method, the last byte of the header chunk, says Adam7.
    assert interlaced[12:16] == b"IHDR" and interlaced[28] == 1
    yield "PNG grey 8 interlaced", interlaced, grey8[..., None], 255, True
    yield ("PNG RGB 16 interlaced", png_by_hand(rgb16, 2, interlaced=True), rgb16, 65535, False)
    yield "PNG grey 16", pillow_bytes(g16, "PNG"), grey16[..., None], 65535, True
    bits1 = (grey8 > 127).astype(np.uint8)
    yield ("PNG grey 1", pillow_bytes(Image.fromarray(bits1 * 255, "L").convert("1"), "PNG"),
           bits1[..., None], 1, True)
    yield ("PNG grey and alpha", pillow_bytes(Image.merge("LA", (g8, Image.fromarray(
        alpha8.astype(np.uint8), "L"))), "PNG"), grey8[..., None], 255, True)
    yield "PNG RGB 8", pillow_bytes(c8, "PNG"), rgb8, 255, False
    yield "PNG RGBA 8", pillow_bytes(c8a, "PNG"), rgb8, 255, False
    yield "PNG RGB 16", png_by_hand(rgb16, 2), rgb16, 65535, False
    yield "PNG RGBA 16", png_by_hand(np.dstack([rgb16, grey16]), 6), rgb16, 65535, False
    yield "PNG grey 16 by hand", png_by_hand(grey16, 0), grey16[..., None], 65535, True
    palette = c8.quantize(37)
    yield ("PNG palette", pillow_bytes(palette, "PNG"),
           np.asarray(palette.convert("RGB"), dtype=np.int64), 255, False)
    grey_palette = Image.fromarray(grey8.astype(np.uint8), "L").convert("P")
    grey_palette.putpalette([v for i in range(256) for v in (255 - i,) * 3])
    yield ("PNG palette of greys", pillow_bytes(grey_palette, "PNG"),
           255 - grey8[..., None], 255, True)
    for compression in ("raw", "tiff_lzw", "tiff_adobe_deflate", "packbits"):
        yield ("TIFF grey 8 %s" % compression, pillow_bytes(g8, "TIFF", compression=compression),
               grey8[..., None], 255, True)
        yield ("TIFF RGB 8 %s" % compression, pillow_bytes(c8, "TIFF", compression=compression),
               rgb8, 255, False)
        if compression != "packbits":
            yield ("TIFF grey 16 %s" % compression,
                   pillow_bytes(g16, "TIFF", compression=compression), grey16[..., None], 65535,
                   True)
    yield "TIFF RGBA 8", pillow_bytes(c8a, "TIFF"), rgb8, 255, False
    for big in (False, True):
        order = "big-endian" if big else "little-endian"
        yield ("TIFF RGB 16 strips, %s" % order,
               tiff_by_hand(rgb16, 16, big, rows_per_strip=4), rgb16, 65535, False)
        yield ("TIFF RGB 16 tiles, %s" % order, tiff_by_hand(rgb16, 16, big, tile=16), rgb16,
               65535, False)
        yield ("TIFF grey 16 tiles, %s" % order, tiff_by_hand(grey16[..., None], 16, big, tile=16),
               grey16[..., None], 65535, True)
        yield ("TIFF grey 8 with alpha, %s" % order,
               tiff_by_hand(np.dstack([grey8, alpha8]), 8, big), grey8[..., None], 255, True)
    twelve = samples(rng, (h, w), 4095)
    yield ("TIFF grey 12 in 16 with MaxSampleValue",
           tiff_by_hand(twelve[..., None], 16, False, max_sample=4095), twelve[..., None], 4095,
           True)
    yield "PGM 8", pillow_bytes(g8, "PPM"), grey8[..., None], 255, True
    yield ("PGM 16", pillow_bytes(Image.fromarray(grey16.astype(np.int32), "I"), "PPM"),
           grey16[..., None], 65535, True)
    yield "PPM 8", pillow_bytes(c8, "PPM"), rgb8, 255, False
    ppm16 = b"P6\n# by hand\n%d %d\n65535\n" % (w, h) + rgb16.astype(">u2").tobytes()
    yield "PPM 16", ppm16, rgb16, 65535, False
    pgm1000 = b"P5 %d %d 1000\n" % (w, h) + np.minimum(grey16, 1000).astype(">u2").tobytes()
    yield "PGM maxval 1000", pgm1000, np.minimum(grey16, 1000)[..., None], 1000, True


def lumeter(program, path, channel):
    options = [] if channel is None else ["--channel=" + channel]
    run = subprocess.run([program, "-p", "-f", "csv"] + options + [path], capture_output=True)
    if run.returncode != 0:
        return None, run.stderr.decode()
    rows = [[int(v) for v in line.split(",")] for line in run.stdout.decode().splitlines()]
    return np.array(rows, dtype=np.int64), run.stderr.decode()


def saturated_warning(path, count):
    if count == 0:
        return ""
    return "lumeter: %s: %d pixel%s saturated\n" % (path, count, "" if count == 1 else "s")


def check(program, name, data, expected, greatest, grey, work):
    path = os.path.join(work, "picture")
    with open(path, "wb") as out:
        out.write(data)
    channels = [None, "sum", "r", "g", "b"] + (["grey"] if grey else [])
    for channel in channels:
        if grey or expected.shape[2] == 1:
            taken = [0] * (3 if channel == "sum" else 1)
        else:
            taken = {None: [0, 1, 2], "sum": [0, 1, 2], "r": [0], "g": [1], "b": [2]}[channel]
        want = sum(expected[..., k] for k in taken)
        want_saturated = int(np.sum(np.any(np.stack([expected[..., k] >= greatest
                                                     for k in set(taken)]), axis=0)))
        got, error = lumeter(program, path, channel)
        label = "%s, channel %s" % (name, channel or "as stored")
        if got is None:
            failures.append("%s: refused: %s" % (label, error.strip()))
            continue
        if got.shape != want.shape or not np.array_equal(got, want):
            failures.append("%s: the matrix differs (%s, first rows %s, wanted %s)" %
                            (label, got.shape, got[:1].tolist(), want[:1].tolist()))
        if error != saturated_warning(path, want_saturated):
            failures.append("%s: %r on standard error, %d saturated wanted" %
                            (label, error, want_saturated))
    if name == "PGM 16":
        # A camera's 12 bits in 16: saturated at 4095 when told so.
        run = subprocess.run([program, "-c", "--saturation=4095", path], capture_output=True)
        want_level = saturated_warning(path, int(np.sum(expected[..., 0] >= 4095)))
        if run.stderr.decode() != want_level:
            failures.append("%s, --saturation=4095: %r, %r wanted" %
                            (name, run.stderr.decode(), want_level))
    if not name.startswith("TIFF"):
        # Through a pipe, the same numbers.
        piped = subprocess.run([program, "-q", "-p", "-f", "csv", "-"], input=data,
                               capture_output=True)
        whole = subprocess.run([program, "-q", "-p", "-f", "csv", path], capture_output=True)
        if piped.returncode != 0 or piped.stdout != whole.stdout:
            failures.append("%s: through a pipe: status %d, %r" %
                            (name, piped.returncode, piped.stderr.decode()))
    if not grey:
        _, error = lumeter(program, path, "grey")
        if error != "lumeter: %s: not a grey picture\n" % path:
            failures.append("%s: --channel=grey gives %r" % (name, error))


def totals_in_parts(program, rng, work):
    """Pictures of millions of pixels, whose totals are read in parts side by
    side: the column and row totals against NumPy's."""
    h, w = 1100, 2001
    grey16 = samples(rng, (h, w), 65535)
    rgb8 = samples(rng, (h, w, 3), 255)
    summaries = {}
    for name, data, picture in (
            ("PGM 16", b"P5\n%d %d\n65535\n" % (w, h) + grey16.astype(">u2").tobytes(), grey16),
            ("TIFF RGB 8 in strips", tiff_by_hand(rgb8, 8, True, rows_per_strip=7),
             rgb8.sum(axis=2)),
            ("BMP grey 8", pillow_bytes(Image.fromarray(rgb8[..., 0].astype(np.uint8), "L"), "BMP"),
             rgb8[..., 0]),
            ("PGM 8", b"P5\n%d %d\n255\n" % (w, h) + rgb8[..., 0].astype(np.uint8).tobytes(),
             rgb8[..., 0]),
            ("BMP RGB 8", pillow_bytes(Image.fromarray(rgb8.astype(np.uint8), "RGB"), "BMP"),
             rgb8.sum(axis=2))):
        path = os.path.join(work, "big")
        with open(path, "wb") as out:
            out.write(data)
        summaries[name] = subprocess.run([program, "-q", "-s", "-f", "csv", path],
                                         capture_output=True, check=True).stdout.decode()
        for mode, axis in (("-c", 0), ("-r", 1)):
            run = subprocess.run([program, "-q", mode, "-f", "csv", "-v", "intensity", path],
                                 capture_output=True, check=True)
            got = [int(line.split(",")[1]) for line in run.stdout.decode().splitlines()[1:]]
            if got != picture.sum(axis=axis).tolist():
                failures.append("%s of %d x %d, %s: the totals differ" % (name, w, h, mode))
    # The same pictures in other forms, read in parts: the same summary line.
    for a, b in (("PGM 8", "BMP grey 8"), ("TIFF RGB 8 in strips", "BMP RGB 8")):
        if summaries[a].split(",", 26)[1:] != summaries[b].split(",", 26)[1:]:
            failures.append("the summaries of %s and %s differ:\n%s%s" %
                            (a, b, summaries[a], summaries[b]))


def tools_written(program, rng, work):
    """TIFF files that libtiff's own tiffcp writes (tiled, most significant
    byte first, LZW; Deflate in strips of three rows) and a 16-bit PGM of
    netpbm's pamdepth, where those tools are installed."""
    h, w = 37, 41
    grey16 = samples(rng, (h, w), 65535)
    grey8 = samples(rng, (h, w), 255)
    made = []
    source = os.path.join(work, "source.tif")
    with open(source, "wb") as out:
        out.write(pillow_bytes(Image.fromarray(grey16.astype(np.uint16), "I;16"), "TIFF"))
    if shutil.which("tiffcp"):
        for name, options in (("tiled, big-endian, LZW", ["-t", "-w", "16", "-l", "16", "-B",
                                                          "-c", "lzw"]),
                              ("Deflate in strips of 3", ["-s", "-r", "3", "-c", "zip"])):
            path = os.path.join(work, "tiffcp.tif")
            subprocess.run(["tiffcp"] + options + [source, path], check=True)
            made.append(("tiffcp: " + name, path, grey16))
    if shutil.which("pamdepth"):
        pgm8 = os.path.join(work, "eight.pgm")
        with open(pgm8, "wb") as out:
            out.write(b"P5\n%d %d\n255\n" % (w, h) + grey8.astype(np.uint8).tobytes())
        path = os.path.join(work, "pamdepth.pgm")
        with open(path, "wb") as out:
            subprocess.run(["pamdepth", "65535", pgm8], stdout=out, check=True)
        made.append(("pamdepth 65535", path, grey8 * 257))
    for name, path, want in made:
        got, error = lumeter(program, path, None)
        if got is None or not np.array_equal(got, want):
            failures.append("%s: the matrix differs %s" % (name, error.strip()))
    if shutil.which("tiffcp"):
        # Stacks of three pages, as classic TIFF of either byte order and as
        # BigTIFF: each page opened at its own directory.
        pages = [samples(rng, (h, w), 65535) for _ in range(3)]
        stack = os.path.join(work, "stack.tif")
        images = [Image.fromarray(p.astype(np.uint16), "I;16") for p in pages]
        images[0].save(stack, save_all=True, append_images=images[1:])
        for name, options in (("classic", []), ("big-endian", ["-B"]), ("BigTIFF", ["-8"])):
            path = os.path.join(work, "stack-%s.tif" % name)
            subprocess.run(["tiffcp"] + options + [stack, path], check=True)
            out = os.path.join(work, "stack-%s" % name) + "/"
            run = subprocess.run([program, "-q", "-p", "-f", "csv", "-o", out, path],
                                 capture_output=True)
            if run.returncode != 0:
                failures.append("tiffcp stack, %s: %s" % (name, run.stderr.decode().strip()))
                continue
            for k, want in enumerate(pages):
                with open(os.path.join(out, "stack-%s-%d.csv" % (name, k + 1))) as f:
                    got = np.array([[int(v) for v in line.split(",")]
                                    for line in f.read().splitlines()])
                if not np.array_equal(got, want):
                    failures.append("tiffcp stack, %s, page %d: the matrix differs" % (name, k + 1))


def imagemagick(program, work):
    """The 16-bit PNG and TIFF files ImageMagick wrote (imagemagick/), every
    page against Pillow's decoding of it."""
    folder = os.path.join(HERE, "imagemagick")
    names = sorted(n for n in os.listdir(folder) if n.endswith((".png", ".tif")))
    if not names:
        failures.append("no PNG or TIFF in " + folder)
    for name in names:
        path = os.path.join(folder, name)
        image = Image.open(path)
        pages = getattr(image, "n_frames", 1)
        out = os.path.join(work, "im-" + name) + "/"
        run = subprocess.run([program, "-q", "-p", "-f", "csv", "-o", out, path],
                             capture_output=True)
        if run.returncode != 0:
            failures.append("%s: %s" % (name, run.stderr.decode().strip()))
            continue
        stem = name.rsplit(".", 1)[0]
        for page in range(pages):
            image.seek(page)
            want = np.asarray(image, dtype=np.int64)
            report = stem + ("-%d" % (page + 1) if pages > 1 else "") + ".csv"
            with open(os.path.join(out, report)) as f:
                got = np.array([[int(v) for v in line.split(",")] for line in f.read().splitlines()])
            if got.shape != want.shape or not np.array_equal(got, want):
                failures.append("%s, page %d: the matrix differs from Pillow's" % (name, page + 1))


def main():
    program = sys.argv[1]
    rng = np.random.default_rng(20261225)
    count = 0
    with tempfile.TemporaryDirectory() as work:
        for name, data, expected, greatest, grey in cases(rng):
            check(program, name, data, expected, greatest, grey, work)
            count += 1
        totals_in_parts(program, rng, work)
        imagemagick(program, work)
        tools_written(program, rng, work)
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print("%d pictures read as NumPy has them" % count)
    return 0


if __name__ == "__main__":
    random.seed(0)
    sys.exit(main())
