#!/usr/bin/env python3
"""A cheque strip for the line search: an OCR-B codeline printed by Pillow
from the Debian font file at a given pitch, with a signature stroke or a
stamp's frame crossing above it, beginning before the line where the read
begins (its right end).  Written as an 8-bit bottom-up BMP at 200 dpi.

    band_fixture.py OUT.bmp PITCH_PIXELS TEXT INTRUDER[+INTRUDER...]
    INTRUDER: stroke|flickLENGTH,OVER|stamp|crossCELL,SLANT|joinCELL|touchCELL,ALONG,DOWN|turnCELL,ALONG|grazeCELL,ALONG|underDROP|dashPLACE|glyphAFTER,DROP|printSHORT,DEPTH|wornEVERY|specksN|none

Several intruders joined by '+' are drawn in turn; wornEVERY and specksN
only last.

crossCELL,SLANT draws a straight pen stroke through the character of cell
CELL (from 0), from well over the line to well under it, leaning SLANT
pitches along over the digits' height; on a blank cell it is a stroke
alone in the band.  joinCELL draws one from over the character of CELL
down to under the next, across the gap between them.  underDROP draws a
stamp's frame line along the line's second half, DROP of the digits'
height under their base line (0: touching it).  touchCELL,ALONG,DOWN
draws a pen stroke coming down from over the line that ends inside the
character of CELL, ALONG of a pitch into its cell and DOWN of the digits'
height under their tops: the stroke and the glyph are one piece of ink.
turnCELL,ALONG draws a pen stroke coming down from over the line that
turns on the top of the character of CELL, ALONG of a pitch into its
cell, and goes up again: the turn rests on the glyph, one piece of ink.
grazeCELL,ALONG draws a flat pen stroke coming down from over the line at
a slant of about 30 degrees that ends on the top of the character of CELL,
ALONG of a pitch into its cell.
LENGTH is the flick's length in pitches, OVER its height over the
characters' tops in inches.  dashPLACE prints the font's own '-' in the
cell of the text's first blank, its middle moved to PLACE of the height of
the digits from their tops (0) to the base line (1): where the font sets
it, where a bar of a '5' or a '2' stands, or under the line.  glyphAFTER,DROP
prints the font's '7' (as background print or a stray stamp's figure
would stand) AFTER pitches beyond the line's end, its top DROP of the
digits' height under theirs: off the line, in its margin or far from it.
printSHORT,DEPTH sets a line of sans-serif print (a bank's name, as
background print runs) across the codeline's lower part, touching its
characters, and the same print once more as a clean line under it, both
ending SHORT pitches before the line's end.
wornEVERY keeps of the ink only the blocks of 2 x 2 pixels on one diagonal
in EVERY, as a 1-bit scan of a worn ribbon leaves a codeline: specks.
specksN prints no text, only N such specks strewn over the strip.
"""
import struct
import sys

from PIL import Image, ImageDraw, ImageFont

OCRB = "/usr/share/fonts/opentype/ocr-b/OCRB.otf"
SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
DPI = 200
OVER = 4


def advance_per_em(path):
    em = 1000
    return ImageFont.truetype(path, em).getlength("0") / em


def main():
    out, pitch, text, intruders = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4].split("+")
    p = pitch * OVER
    after = max([float(k[5:].split(",")[0]) for k in intruders if k.startswith("glyph")] + [0])
    w = int((len(text) + 6 + max(0, after - 2)) * pitch) * OVER
    h = int(0.6 * DPI) * OVER
    ink = Image.new("L", (w, h), 0)
    d = ImageDraw.Draw(ink)
    face = ImageFont.truetype(OCRB, int(round(p / advance_per_em(OCRB))))
    x0, baseline = 2 * p, h - int(0.2 * DPI * OVER)
    if not intruders[-1].startswith("specks"):
        for i, ch in enumerate(text):
            d.text((x0 + i * p, baseline), ch, font=face, fill=255, anchor="ls")
    top = baseline + face.getbbox("0", anchor="ls")[1]
    line_end = x0 + len(text) * p
    gap = int(0.03 * DPI * OVER)  # the stroke passes this far over the characters' tops
    lw = int(0.012 * DPI * OVER)
    for intruder in intruders:
        if intruder == "stroke":
            # A pen stroke coming down from the right, flat over the line's end,
            # then away over the line.
            y = top - gap - lw
            pts = [(w - p, y - 2 * p), (line_end + 2.5 * p, y), (line_end + 1.2 * p, y), (line_end - 3 * p, y - 0.8 * p),
                   (x0 + 3 * p, y - 1.5 * p)]
            d.line(pts, fill=255, width=lw, joint="curve")
        elif intruder.startswith("flick"):
            # The stroke's last flick, a short dash of the pen over the line's
            # end, then the stroke rising away over the line.
            length, over = (float(v) for v in intruder[5:].split(","))
            y = top - over * DPI * OVER
            start = line_end + 1.0 * p
            d.line([(start, y), (start + length * p, y)], fill=255, width=lw)
            d.line([(start - 0.6 * p, y - 0.7 * p), (x0 + 4 * p, y - 1.6 * p)], fill=255, width=lw)
        elif intruder == "stamp":
            # The bottom of a stamp's frame, a little over the characters, from
            # beyond the line's end to its middle, and the frame's sides.
            y = top - gap - lw
            left, right = x0 + len(text) * p / 2, line_end + 1.8 * p
            d.rectangle([left, y - 1.6 * p, right, y], outline=255, width=lw)
        elif intruder.startswith("graze"):
            cell, along = (float(v) for v in intruder[5:].split(","))
            x = x0 + (cell + along) * p
            d.line([(x + 2 * p, top - 1.1 * p), (x, top + lw / 2)], fill=255, width=lw)
        elif intruder.startswith("turn"):
            cell, along = (float(v) for v in intruder[4:].split(","))
            turn = (x0 + (cell + along) * p, top + lw / 2)
            digits = baseline - top
            d.line([(turn[0] - 0.5 * p, top - 1.1 * digits), turn, (turn[0] + 0.7 * p, top - 0.9 * digits)],
                   fill=255, width=lw, joint="curve")
        elif intruder.startswith(("cross", "join", "touch")):
            digits = baseline - top
            if intruder.startswith("touch"):
                cell, along, down = (float(v) for v in intruder[5:].split(","))
                end = (x0 + (cell + along) * p, top + down * digits)
                ends = [(end[0] + 0.8 * p, top - 1.2 * digits), end]
            elif intruder.startswith("cross"):
                cell, slant = intruder[5:].split(",")
                mid, slant = x0 + (int(cell) + 0.35) * p, float(slant) * p
                ends = [(mid - 1.2 * slant, top - 1.2 * digits), (mid + 1.2 * slant, baseline + 1.2 * digits)]
            else:
                cell = int(intruder[4:])
                ends = [(x0 + (cell + 0.1) * p, top - 0.9 * digits), (x0 + (cell + 1.6) * p, baseline + 0.9 * digits)]
            d.line(ends, fill=255, width=lw)
        elif intruder.startswith("under"):
            y = baseline + float(intruder[5:]) * (baseline - top) + lw / 2
            d.line([(x0 + len(text) * p / 2, y), (line_end + 2 * p, y)], fill=255, width=lw)
        elif intruder.startswith("dash"):
            place = float(intruder[4:])
            # The ink of the glyph itself, from the anchor: the bounding boxes
            # the font reports run to the base line.
            probe = Image.new("L", (4 * int(p), 4 * int(p)), 0)
            ImageDraw.Draw(probe).text((int(p), 3 * int(p)), "-", font=face, fill=255, anchor="ls")
            upper, lower = probe.getbbox()[1] - 3 * int(p), probe.getbbox()[3] - 3 * int(p)
            middle = top + place * (baseline - top)
            cell = x0 + text.index(" ") * p
            d.text((cell, middle - (upper + lower) / 2), "-", font=face, fill=255, anchor="ls")
        elif intruder.startswith("glyph"):
            drop = float(intruder[5:].split(",")[1])
            d.text((line_end + after * p, baseline + drop * (baseline - top)), "7", font=face, fill=255, anchor="ls")
        elif intruder.startswith("print"):
            # Letters as high as the digits, so that they pass for characters,
            # ending SHORT pitches before the line's end; the upper line's tops
            # DEPTH of the digits' height over their base line.
            short, depth = (float(v) for v in intruder[5:].split(","))
            sans = ImageFont.truetype(SANS, int(round(0.95 * (baseline - top) / 0.73)))
            words = "BANK OF THE NORTH 0042 " * 6
            end = line_end - short * p
            start = end - sans.getlength(words)
            cap = sans.getbbox("B", anchor="ls")[1]
            d.text((start, baseline - depth * (baseline - top) - cap), words, font=sans, fill=255, anchor="ls")
            d.text((start, baseline + 1.75 * (baseline - top)), words, font=sans, fill=255, anchor="ls")
    img = Image.new("L", (w, h), 235)
    intruder = intruders[-1]
    img = Image.composite(Image.new("L", (w, h), 25), img, ink).reduce(OVER)
    if intruder.startswith("worn") or intruder.startswith("specks"):
        W, H = img.size
        px = img.load()
        if intruder.startswith("worn"):
            every = int(intruder[4:])
            keep = lambda x, y: (x // 2 + y // 2) % every == 0
        else:
            n = int(intruder[6:])
            spots = {((37 * k) % (W // 2), (11 * k) % (H // 2)) for k in range(n)}
            keep = lambda x, y: (x // 2, y // 2) in spots
        for y in range(H):
            for x in range(W):
                if intruder.startswith("specks"):
                    px[x, y] = 25 if keep(x, y) else 235
                elif px[x, y] < 200 and not keep(x, y):
                    px[x, y] = 235
    W, H = img.size
    row = (W + 3) // 4 * 4
    px = img.tobytes()
    rows = b"".join(px[y * W:(y + 1) * W] + b"\0" * (row - W) for y in range(H - 1, -1, -1))
    ppm = int(round(DPI / 0.0254))
    palette = b"".join(bytes((i, i, i, 0)) for i in range(256))
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 8, 0, len(rows), ppm, ppm, 0, 0)
    off = 14 + 40 + len(palette)
    with open(out, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", off + len(rows), 0, 0, off) + info + palette + rows)


if __name__ == "__main__":
    main()
