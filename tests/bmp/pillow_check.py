#!/usr/bin/env python3
"""Cross-checks the row reader against Pillow's decoding of the same files.

    pillow_check.py DUMP_INTENSITIES

Writes bitmaps with Pillow in the forms it writes (1-bit, 8-bit grey and
palette, 24-bit, 32-bit), takes the ones ImageMagick wrote in imagemagick/
(4-bit, 16-bit 5-6-5 and 5-5-5, 32-bit with alpha, V5 headers, run-length
encoded 8- and 4-bit rows, OS/2 1.x headers), and puts together by hand the
forms neither writes here (16-bit without bit fields, other bit fields,
top-down rows, V4 headers, OS/2 headers of 1, 4, 8 and 24 bits); then compares, channel by channel, the intensities
dump_intensities prints with Pillow's red, green and blue values: exactly,
or within 1 for the channels of 16-bit pixels, which Pillow scales down to
0-255 by truncating where the reader rounds. The saturated pixels (a channel
at 255 in Pillow's values) are compared too. Exits 77, skipped, when Pillow
cannot be imported.
"""
import io
import os
import random
import struct
import subprocess
import sys
import tempfile

try:
    from PIL import Image
except ImportError:
    print("Pillow is not installed for %s (python3-pil): cross-check skipped" % sys.executable)
    sys.exit(77)

CHANNELS = ("sum", "red", "green", "blue")


def pillow_written(mode, size, rng):
    """A bitmap Pillow writes from an image of random content."""
    width, height = size
    image = Image.new(mode, size)
    if mode == "P":
        image.putpalette([rng.choice((0, 255, rng.randrange(256))) for _ in range(768)])
    if mode in ("1", "L", "P"):
        values = [rng.randrange(2) * 255 if mode == "1" else rng.randrange(256)
                  for _ in range(width * height)]
    else:
        values = [tuple(rng.choice((255, rng.randrange(256))) for _ in mode)
                  for _ in range(width * height)]
    image.putdata(values)
    out = io.BytesIO()
    image.save(out, "BMP")
    return out.getvalue()


def assembled(bits, width, height, rows, compression=0, masks=b"", table=b"", header=40,
              colours_used=0):
    """A bitmap put together from stored rows (file order, each padded)."""
    if header > 40:
        extra, after = (masks + bytes(header - 40))[:header - 40], table
    else:
        extra, after = b"", masks + table
    offset = 14 + header + len(after)
    area = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", header, width, height, 1, bits, compression, len(area),
                       2835, 2835, colours_used, 0) + extra
    return b"BM" + struct.pack("<IHHI", offset + len(area), 0, 0, offset) + info + after + area


def assembled_os2_1(bits, width, height, rows, table=b""):
    """A bitmap under the 12-byte header of OS/2 1.x, 3-byte table entries."""
    offset = 14 + 12 + len(table)
    area = b"".join(rows)
    info = struct.pack("<IHHHH", 12, width, height, 1, bits)
    return b"BM" + struct.pack("<IHHI", offset + len(area), 0, 0, offset) + info + table + area


def padded(row):
    return row + bytes(-len(row) % 4)


def packed_rows(bits, width, height, rng, limit):
    """Random stored rows of `bits`-bit values below `limit`."""
    rows = []
    for _ in range(height):
        values = [rng.randrange(limit) for _ in range(width)]
        if bits == 4:
            values += [0] * (width % 2)
            data = bytes(values[i] << 4 | values[i + 1] for i in range(0, len(values), 2))
        else:
            data = b"".join(struct.pack("<H" if bits == 16 else "<I", v) for v in values)
        rows.append(padded(data))
    return rows


def random_16(rng):
    # Each channel's extremes turn up often, so that saturation is compared too.
    return rng.choice((0xFFFF, 0x0000, 0x7C00, 0x03E0, 0x07E0, 0xF800, 0x001F,
                       rng.randrange(0x10000), rng.randrange(0x10000)))


IMAGEMAGICK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "imagemagick")


def imagemagick_written():
    """The bitmaps ImageMagick wrote (make-fixtures.sh), but the refused ones."""
    names = sorted(n for n in os.listdir(IMAGEMAGICK)
                   if n.endswith(".bmp") and not n.startswith("refused-"))
    if not names:
        raise FileNotFoundError("no bitmaps in " + IMAGEMAGICK)
    for name in names:
        with open(os.path.join(IMAGEMAGICK, name), "rb") as f:
            data = f.read()
        bits = struct.unpack("<H", data[28:30])[0]
        yield "%s (ImageMagick)" % name, data, 1 if bits == 16 else 0


def cases(rng):
    """(name, bitmap bytes, tolerance) of every form compared."""
    yield from imagemagick_written()
    yield "1-bit (Pillow)", pillow_written("1", (37, 5), rng), 0
    yield "8-bit grey (Pillow)", pillow_written("L", (13, 6), rng), 0
    yield "8-bit palette (Pillow)", pillow_written("P", (21, 4), rng), 0
    yield "24-bit (Pillow)", pillow_written("RGB", (11, 7), rng), 0
    yield "32-bit (Pillow)", pillow_written("RGBA", (9, 5), rng), 0

    table = b"".join(bytes((rng.randrange(256), rng.choice((255, rng.randrange(256))),
                            rng.randrange(256), 0)) for _ in range(16))
    for height in (3, -3):
        yield ("4-bit, height %d" % height,
               assembled(4, 7, height, packed_rows(4, 7, 3, rng, 16), table=table), 0)
    yield ("4-bit, 5 colours used",
           assembled(4, 9, 2, packed_rows(4, 9, 2, rng, 5), table=table[:20], colours_used=5), 0)

    # OS/2 headers: 12 bytes with 3-byte table entries, and 64 bytes.
    for bits, width in ((1, 19), (4, 7), (8, 5)):
        entries = 1 << bits
        rows = packed_rows(bits, width, 3, rng, entries) if bits == 4 else [
            padded(bytes(rng.randrange(256) for _ in range((width * bits + 7) // 8)))
            for _ in range(3)]
        table3 = b"".join(bytes((rng.randrange(256), rng.choice((255, rng.randrange(256))),
                                 rng.randrange(256))) for _ in range(entries))
        table4 = b"".join(table3[3 * i:3 * i + 3] + b"\0" for i in range(entries))
        yield "%d-bit, OS/2 1.x header" % bits, assembled_os2_1(bits, width, 3, rows, table3), 0
        yield ("%d-bit, OS/2 2.x header" % bits,
               assembled(bits, width, 3, rows, table=table4, header=64), 0)
    rows_24 = [padded(bytes(rng.randrange(256) for _ in range(3 * 6))) for _ in range(4)]
    yield "24-bit, OS/2 1.x header", assembled_os2_1(24, 6, 4, rows_24), 0
    yield "24-bit, OS/2 2.x header", assembled(24, 6, 4, rows_24, header=64), 0

    def rows_16(width, height):
        return [padded(b"".join(struct.pack("<H", random_16(rng)) for _ in range(width)))
                for _ in range(height)]

    fields_565 = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
    fields_555 = struct.pack("<III", 0x7C00, 0x03E0, 0x001F)
    for height in (4, -4):
        yield "16-bit 5-5-5, height %d" % height, assembled(16, 5, height, rows_16(5, 4)), 1
        yield ("16-bit 5-6-5 bit fields, height %d" % height,
               assembled(16, 7, height, rows_16(7, 4), 3, fields_565), 1)
    yield "16-bit 5-5-5 bit fields", assembled(16, 3, 5, rows_16(3, 5), 3, fields_555), 1
    yield ("16-bit 5-6-5 bit fields, V5 header",
           assembled(16, 6, 3, rows_16(6, 3), 3, fields_565, header=124), 1)

    for masks in ((0xFF0000, 0x00FF00, 0x0000FF), (0xFF000000, 0x00FF0000, 0x0000FF00)):
        fields = struct.pack("<III", *masks)
        yield ("32-bit bit fields %08x" % masks[0],
               assembled(32, 5, -3, packed_rows(32, 5, 3, rng, 1 << 32), 3, fields), 0)
    yield ("32-bit bit fields with alpha, V4 header",
           assembled(32, 4, 3, packed_rows(32, 4, 3, rng, 1 << 32), 3,
                     struct.pack("<IIII", 0xFF0000, 0xFF00, 0xFF, 0xFF000000), header=108), 0)


def dumped(program, path, channel):
    lines = subprocess.run([program, path, channel], check=True, capture_output=True,
                           text=True).stdout.splitlines()
    width, height, saturated = (int(v) for v in lines[0].split())
    rows = [[int(v) for v in line.split()] for line in lines[1:]]
    if len(rows) != height or any(len(row) != width for row in rows):
        raise ValueError("dump_intensities printed a malformed picture")
    return saturated, rows


def pillow_values(data):
    image = Image.open(io.BytesIO(data)).convert("RGB")
    width, height = image.size
    pixels = list(image.getdata())
    return [pixels[r * width:(r + 1) * width] for r in range(height)]


def main():
    program = sys.argv[1]
    rng = random.Random(20240611)
    failures = 0
    compared = 0
    with tempfile.TemporaryDirectory() as work:
        for name, data, tolerance in cases(rng):
            path = os.path.join(work, "case.bmp")
            with open(path, "wb") as out:
                out.write(data)
            expected_rows = pillow_values(data)
            for channel in CHANNELS:
                picks = (0, 1, 2) if channel == "sum" else (CHANNELS.index(channel) - 1,)
                saturated, rows = dumped(program, path, channel)
                expected_saturated = 0
                for r, (row, expected) in enumerate(zip(rows, expected_rows)):
                    for c, (value, rgb) in enumerate(zip(row, expected)):
                        want = sum(rgb[k] for k in picks)
                        expected_saturated += any(rgb[k] == 255 for k in picks)
                        if abs(value - want) > tolerance * len(picks):
                            failures += 1
                            print("%s, %s: pixel (x %d, y %d) is %d, Pillow %s" %
                                  (name, channel, c + 1, r + 1, value, rgb))
                if saturated != expected_saturated:
                    failures += 1
                    print("%s, %s: %d saturated, Pillow %d" %
                          (name, channel, saturated, expected_saturated))
                compared += 1
            print("ok: %s" % name)
    if failures:
        print("%d differences from Pillow" % failures)
        return 1
    print("the reader agrees with Pillow %s in %d comparisons" % (Image.__version__, compared))
    return 0


if __name__ == "__main__":
    sys.exit(main())
