#!/usr/bin/python3
"""Clean OCR-A and OCR-B codelines over the pitches and stroke weights that
printers give, for grading the recogniser's tolerance from outside.

Nothing here comes from the font builder: the glyphs are the Debian font
files drawn by Pillow at 1200 dpi, made bolder or thinner by a Gaussian
spread of the ink cut at a level (an offset of the outline), then averaged
down to the scan resolution.  No wear, no background: only size and weight
change.

    make_clean_lines.py OUT_DIR

writes OUT_DIR/manifest.tsv, one line per strip:
    file font truth dpi bits cpi level part seed weight
`weight` is the ink added on each side of a stroke, in pixels at 300 dpi
(the same millimetres at 200 dpi); `level` is always 0.  For every font,
resolution, pitch and weight, 8 strips of the tuned part and 8 held out,
each part from its own seeds.
"""
import os
import random
import statistics
import sys

from PIL import Image, ImageDraw, ImageFilter, ImageFont

import make_cheques

FILES = {"A": "/usr/share/fonts/truetype/ocr-a/OCRA.ttf", "B": "/usr/share/fonts/opentype/ocr-b/OCRB.otf"}
# The codeline symbols each font file holds beside its digits.
SYMBOLS = {"A": "<>+-/", "B": "<>+-"}
HIRES = 1200
CPIS = [9.0 + 0.25 * k for k in range(9)]
# Pixels at 300 dpi on each side of a stroke.
WEIGHTS = [-1.0, -0.5, 0.0, 0.5, 1.0, 1.5, 2.0, 2.5]
PER_CELL = 8
LENGTH = 24
BASE = {"tuned": 700000, "held": 800000}


def text_of(rng, font):
    """Digits with a symbol now and then, never two symbols together."""
    out = []
    for k in range(LENGTH):
        if k > 0 and out[-1].isdigit() and rng.random() < 0.2:
            out.append(rng.choice(SYMBOLS[font]))
        else:
            out.append(rng.choice("0123456789"))
    return "".join(out)


def weigh(mask, offset):
    """The ink grown (offset > 0) or shrunk by `offset` pixels of the mask on
    each side: blurred with a spread of |offset| and cut where a straight
    edge moved by that much falls."""
    if abs(offset) < 0.25:
        return mask
    sigma = abs(offset)
    cut = statistics.NormalDist().cdf(-offset / sigma)
    level = int(round(255 * cut))
    return mask.filter(ImageFilter.GaussianBlur(sigma)).point(lambda v: 255 if v > level else 0)


def strip(font, text, cpi, dpi, weight, rng):
    over = HIRES // dpi
    path = FILES[font]
    pitch = HIRES / cpi
    face = ImageFont.truetype(path, int(round(pitch / make_cheques.advance_per_em(path))))
    width = int((0.5 + len(text) / cpi) * dpi) * over
    height = int(0.5 * dpi) * over
    mask = Image.new("L", (width, height), 0)
    d = ImageDraw.Draw(mask)
    x0 = 0.25 * HIRES + rng.uniform(0, pitch)
    baseline = height - rng.uniform(0.15, 0.2) * HIRES
    for i, ch in enumerate(text):
        d.text((x0 + i * pitch, baseline), ch, font=face, fill=255, anchor="ls")
    mask = mask.point(lambda v: 255 if v >= 128 else 0)
    mask = weigh(mask, weight * HIRES / 300)
    paper, ink = rng.randint(225, 250), rng.randint(15, 45)
    page = Image.composite(Image.new("L", mask.size, ink), Image.new("L", mask.size, paper), mask)
    return page.reduce(over)


def cases():
    out = []
    for part in ("tuned", "held"):
        n = BASE[part]
        for font in "AB":
            for dpi in (200, 300):
                for cpi in CPIS:
                    for weight in WEIGHTS:
                        for _ in range(PER_CELL):
                            out.append((font, dpi, cpi, weight, part, n))
                            n += 1
    return out


def one(args):
    out_dir, (font, dpi, cpi, weight, part, seed) = args
    rng = random.Random(seed)
    text = text_of(rng, font)
    name = "%s_%d_%s_%s_%d.bmp" % (font, dpi, ("%.2f" % cpi).replace(".", "p"), ("%+.1f" % weight), seed)
    with open(os.path.join(out_dir, name), "wb") as f:
        f.write(make_cheques.bmp(strip(font, text, cpi, dpi, weight, rng), 8, dpi))
    return "\t".join([name, font, text, str(dpi), "8", "%.2f" % cpi, "0", part, str(seed), "%+.1f" % weight])


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_clean_lines.py OUT_DIR")
    make_cheques.write_set(sys.argv[1], one, cases())


if __name__ == "__main__":
    main()
