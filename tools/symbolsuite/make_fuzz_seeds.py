#!/usr/bin/env python3
"""Seed inputs for the decoders' fuzz targets: small pages carrying a real
symbol (qrencode, zint, dmtxwrite, ImageMagick), as the DIBs and .bmp files
hosts hand in (8, 4, 1 and 24 bits, bottom-up and top-down, a short colour
table), behind each target's argument bytes.  Run from the source root;
writes the corpus folders named below.  Seeded: the same files each run.
"""

import os
import random
import struct
import subprocess
import sys
import tempfile

OUT = {
    "qr": "decoders/qrcode/fuzz/corpus",
    "stripex": "decoders/barcode/stripex/fuzz/corpus",
    "locate": "decoders/barcode/fuzz/corpus/DvkBarcodeLocateFuzzer",
    "rs": "decoders/barcode/fuzz/corpus/DvkRSFuzzer",
    "bmp": "decoders/imagelayer/fuzz/corpus",
}


def run(argv, data=None):
    return subprocess.run(argv, input=data, stdout=subprocess.PIPE, check=True).stdout


def picture(kind, text, module_px, angle, work, finish=()):
    """Grey pixels (top row first) of one symbol on white, turned by angle,
    then `finish` (further ImageMagick options)."""
    png = os.path.join(work, "s.png")
    if kind == "qr":
        run(["qrencode", "-t", "PNG", "-s", "1", "-m", "4", "-l", "M", "-o", png, "--", text])
    elif kind == "dm":
        run(["dmtxwrite", "-d", "1", "-m", "2", "-o", png], text.encode())
    else:
        run(["zint", "-b", kind, "--scale=0.5", "--notext", "--height=1", "--quietzones", "--filetype=PNG", "-o", png,
             "-d", text])
    argv = ["convert", png, "-colorspace", "Gray"]
    if kind in ("qr", "dm"):
        argv += ["-sample", "%d%%" % (100 * module_px)]
    else:
        w = int(run(["identify", "-format", "%w", png]))
        argv += ["-sample", "%dx%d!" % (w * module_px, 40)]
    argv += ["-background", "white", "-rotate", str(angle)] + list(finish) + ["-depth", "8", "pgm:-"]
    pgm = run(argv)
    head, rest = pgm.split(b"\n", 1)
    dims, rest = rest.split(b"\n", 1)
    w, h = map(int, dims.split())
    _, pixels = rest.split(b"\n", 1)
    return w, h, pixels[: w * h]


def dib(w, h, grey, depth, ppm=7874, top_down=False, clr_used=0):
    stride = ((w * depth + 31) // 32) * 4
    full = {1: 2, 4: 16, 8: 256}.get(depth, 0)
    table = clr_used if clr_used else full
    rows = []
    for y in range(h):
        src = grey[y * w:(y + 1) * w]
        if depth == 8:
            row = bytes(src)
        elif depth == 24:
            row = b"".join(bytes((v, v, v)) for v in src)
        elif depth == 4:
            row = bytes(((src[x] >> 4) << 4) | ((src[x + 1] >> 4) if x + 1 < w else 0) for x in range(0, w, 2))
        else:
            row = bytes(sum((1 << (7 - b)) for b in range(8) if x + b < w and src[x + b] >= 128) for x in range(0, w, 8))
        rows.append(row + b"\0" * (stride - len(row)))
    if not top_down:
        rows.reverse()  # bottom-up: the last picture row is stored first
    header = struct.pack("<IiiHHIIiiII", 40, w, -h if top_down else h, 1, depth, 0, stride * h, ppm, ppm, clr_used, 0)
    colours = b"".join(bytes((i * 255 // max(1, full - 1),) * 3 + (0,)) for i in range(table))
    return header + colours + b"".join(rows)


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    for tool in ("qrencode", "zint", "dmtxwrite", "convert"):
        if subprocess.run(["which", tool], stdout=subprocess.DEVNULL).returncode:
            sys.exit("make_fuzz_seeds.py: %s is not installed" % tool)
    rng = random.Random(55)
    with tempfile.TemporaryDirectory() as work:
        # QR: capacity byte, four window bytes (0: the whole page), the DIB; pages up to 240 x 240.
        for i, (depth, angle, top, used) in enumerate([(8, 0, False, 0), (1, 30, False, 0), (24, 57, False, 0),
                                                       (8, 12, True, 0), (4, 45, False, 9), (8, 0, True, 100)]):
            w, h, g = picture("qr", "QX seed %d" % i, 4 if depth != 24 else 3, angle, work)
            write(OUT["qr"], "qr_%d_%dbit" % (i, depth), bytes((200, 0, 0, 0, 0)) + dib(w, h, g, depth, top_down=top,
                                                                                      clr_used=used))
        # Stripex: flags, unit, window, type as six ints, the DIB; pages up to 300 x 300.
        kinds = [("20", "QX-42", 2), ("3", "123456", 2), ("8", "AB-12", 2), ("13", "400638133393", 2),
                 ("16", "[01]09501101530003[10]AB", 1)]
        for i, (sym, text, px) in enumerate(kinds):
            w, h, g = picture(sym, text, px, 0 if i % 2 == 0 else 90, work)
            if w * h > 300 * 300:
                continue
            for mode in (1, 0):
                args = struct.pack("<6i", 0, 0, 0, 0, 0, i)
                write(OUT["stripex"], "bar_%d_%d" % (i, mode),
                      bytes((mode,)) + args + dib(w, h, g, (8, 1, 4, 24, 8)[i], top_down=i == 4, clr_used=0))
        # ... and a faint, heavily blurred Code 128 that only the slowest ways read.
        w, h, g = picture("20", "QX-FAINT-7", 2, 0, work, ["-blur", "0x1.3", "+level", "60%,100%"])
        write(OUT["stripex"], "bar_faint_1",
              bytes((1,)) + struct.pack("<6i", 0, 0, 0, 0, 0, 2) + dib(w, h, g, 8))
        # Locator: flags (bit 1: squares), the DIB; pages up to 200 x 200.
        for i, (kind, flags, depth) in enumerate([("dm", 0, 8), ("qr", 2, 8), ("dm", 1, 1), ("qr", 3, 4)]):
            w, h, g = picture(kind, "LOC %d" % i, 3, 20 * i, work)
            if w * h <= 200 * 200:
                write(OUT["locate"], "loc_%d_%s" % (i, kind), bytes((flags,)) + dib(w, h, g, depth))
        # .bmp files: the file header, then the DIB.
        for i, (depth, top, used) in enumerate([(8, False, 0), (1, False, 0), (4, False, 0), (24, False, 0),
                                                (8, True, 0), (8, False, 64)]):
            w, h, g = picture("qr", "BMP %d" % i, 2, 15 * i, work)
            body = dib(w, h, g, depth, top_down=top, clr_used=used)
            table = len(body) - 40 - (((w * depth + 31) // 32) * 4) * h
            write(OUT["bmp"], "bmp_%d_%dbit" % (i, depth),
                  b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, 14 + 40 + table) + body)
    # Reed-Solomon: field, check count, words (little-endian 16 bits): a
    # clean zero word and words with a few errors, at the symbols' lengths.
    for i, (field, n, check, errors) in enumerate([(0, 26, 10, 0), (0, 26, 10, 3), (1, 44, 28, 9), (1, 18, 7, 4),
                                                   (2, 40, 16, 5), (0, 255, 30, 16)]):
        word = [0] * n
        for _ in range(errors):
            word[rng.randrange(n)] = rng.randrange(1, 256 if field < 2 else 929)
        write(OUT["rs"], "rs_%d" % i, bytes((field, check)) + b"".join(struct.pack("<h", v) for v in word))


if __name__ == "__main__":
    main()
