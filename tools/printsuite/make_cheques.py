#!/usr/bin/python3
"""Cheque codeline strips printed with the Debian OCR-A and OCR-B font files
through Pillow's FreeType path, for grading the recogniser from outside.

Nothing here comes from the font builder: the glyphs are the font files as
any word processor would print them, at the pitch a cheque printer uses,
then worn, signed, stamped, scanned and saved as BMP files.

    make_cheques.py OUT_DIR SET [BASE]   (SET: ci, bench or study)

writes OUT_DIR/manifest.tsv, one line per strip:
    file font truth dpi bits cpi level part seed
The whole strip is the window; the codeline reads upright (origin 0).
`part` is "held" for the held-out strips (fixed by seed: a quarter of
them), "tuned" for the others.  The study set is the bench's layout drawn
from other seeds, all of it tuned: more failures to look at without opening
the held-out strips.  BASE (study only, at least 900000) draws another
study set from other seeds.
"""
import io
import multiprocessing
import os
import random
import struct
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

OCRA = "/usr/share/fonts/truetype/ocr-a/OCRA.ttf"
OCRB = "/usr/share/fonts/opentype/ocr-b/OCRB.otf"
PROSE = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
PROSE_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

# Rendered at 400 to 600 dpi, then averaged down to the scan resolution
# as a scanner's optics would.
OVERSAMPLE = {100: 4, 200: 3, 300: 2}

DIGITS = "0123456789"
ALNUM = DIGITS + "ABCDEFGHIJKLMNOPQRSTUVWXYZ"


def digits(rng, n):
    return "".join(rng.choice(DIGITS) for _ in range(n))


def alnum(rng, n):
    return "".join(rng.choice(ALNUM) for _ in range(n))


# Codelines laid out as cheques and giros carry them: groups of digits
# closed by the line's symbols, blanks between the groups.
def codeline(rng, font):
    if font == "A":
        shapes = [
            lambda: "<%s< %s+ %s>" % (digits(rng, 9), digits(rng, 10), digits(rng, 6)),
            lambda: "%s-%s %s/%s" % (alnum(rng, 4), digits(rng, 6), alnum(rng, 3), digits(rng, 5)),
            lambda: "<%s> %s+ %s" % (digits(rng, 12), alnum(rng, 6), digits(rng, 4)),
        ]
    elif font == "B":
        shapes = [
            lambda: "%s<%s< %s+ %s>" % (digits(rng, 2), digits(rng, 9), digits(rng, 10), digits(rng, 7)),
            lambda: "<%s-%s> %s+" % (digits(rng, 6), digits(rng, 7), digits(rng, 12)),
            lambda: "%s> %s+%s<" % (digits(rng, 16), digits(rng, 8), digits(rng, 3)),
        ]
    elif font == "C":
        shapes = [
            lambda: "IT%s%s%s%s<" % (digits(rng, 2), rng.choice(ALNUM[10:]), digits(rng, 10), digits(rng, 12)),
            lambda: "<%s+%s> %s#" % (alnum(rng, 8), digits(rng, 9), alnum(rng, 5)),
            lambda: "%s&%s %s%%" % (alnum(rng, 10), digits(rng, 6), digits(rng, 4)),
        ]
    else:  # 'F': the Italian cheque line
        shapes = [
            lambda: "%s< %s> %s+ %s<" % (digits(rng, 10), digits(rng, 12), digits(rng, 10), digits(rng, 2)),
            lambda: "<%s> %s+ %s<" % (digits(rng, 18), digits(rng, 11), digits(rng, 2)),
        ]
    return rng.choice(shapes)()


def font_file(font):
    return OCRA if font == "A" else OCRB


_advance = {}


def advance_per_em(path):
    """The font's advance as a share of its em, measured from the file."""
    if path not in _advance:
        em = 1000
        f = ImageFont.truetype(path, em)
        _advance[path] = f.getlength("0") / em
    return _advance[path]


def low_noise(rng, w, h, cell):
    """Smooth noise 0..255 with features about `cell` pixels wide."""
    sw, sh = max(2, w // cell + 2), max(2, h // cell + 2)
    small = Image.frombytes("L", (sw, sh), rng.randbytes(sw * sh))
    return small.resize((w, h), Image.BICUBIC)


def fine_noise(rng, w, h, amplitude):
    """Per-pixel noise centred on 128, within +-amplitude."""
    raw = Image.frombytes("L", (w, h), rng.randbytes(w * h))
    return raw.point(lambda v: int(128 + (v - 128) * amplitude / 128))


def background_print(rng, canvas, dpi, level):
    """Security print and the cheque's own words behind the codeline."""
    w, h = canvas.size
    d = ImageDraw.Draw(canvas)
    tint = tuple(rng.randint(150, 235) for _ in range(3))
    # Guilloche waves across the whole strip.
    import math
    waves = rng.randint(2, 4 + 3 * level)
    for k in range(waves):
        amp = rng.uniform(0.02, 0.12) * dpi
        period = rng.uniform(0.2, 0.6) * dpi
        y0 = rng.uniform(0, h)
        pts = [(x, y0 + amp * math.sin(2 * math.pi * x / period + k)) for x in range(0, w, max(1, dpi // 50))]
        d.line(pts, fill=tint, width=max(1, int(dpi * rng.uniform(0.002, 0.006))))
    # Words of the cheque, above and sometimes in the codeline band.
    size = int(dpi * rng.uniform(0.08, 0.14))
    words = ImageFont.truetype(PROSE, size)
    texts = ["PAY TO THE ORDER OF", "NOT NEGOTIABLE", "BANK OF THE NORTH 0042", "EURO", "MEMO"]
    for _ in range(1 + level):
        y = rng.uniform(0, h * (0.5 if level == 0 else 0.9))
        colour = tuple(max(0, c - rng.randint(0, 40)) for c in tint)
        d.text((rng.uniform(0, w * 0.6), y), rng.choice(texts), font=words, fill=colour)


def signature(rng, dpi, size, level):
    """An ink mask of a hand-written stroke wandering through the strip."""
    w, h = size
    mask = Image.new("L", size, 0)
    d = ImageDraw.Draw(mask)
    x = rng.uniform(0.2, 0.7) * w
    y = rng.uniform(0.0, 0.3) * h
    pts = [(x, y)]
    # Mild: a tail brushing the top of the band; heavy: loops through it.
    depth = [0.55, 0.85, 1.0][level]
    for _ in range(rng.randint(8, 20)):
        x += rng.uniform(-0.15, 0.35) * dpi
        y = min(h * depth, max(0.0, y + rng.uniform(-0.25, 0.3) * dpi))
        pts.append((x, y))
    d.line(pts, fill=255, width=max(1, int(dpi * rng.uniform(0.006, 0.014))), joint="curve")
    return mask.filter(ImageFilter.GaussianBlur(dpi / 600))


def stamp(rng, dpi, size, level):
    """A bank stamp: a frame and two lines of words, a little turned."""
    side = int(dpi * rng.uniform(0.9, 1.4))
    img = Image.new("L", (side, side // 2), 0)
    d = ImageDraw.Draw(img)
    lw = max(1, dpi // 70)
    d.rectangle([lw, lw, side - lw, side // 2 - lw], outline=255, width=lw)
    f = ImageFont.truetype(PROSE_BOLD, max(6, side // 9))
    d.text((side // 10, side // 10), "PAID", font=f, fill=255)
    d.text((side // 10, side // 4), "12 MAR 2026", font=f, fill=255)
    img = img.rotate(rng.uniform(-12, 12), expand=True, resample=Image.BICUBIC)
    mask = Image.new("L", size, 0)
    w, h = size
    top = rng.uniform(-0.3, [0.1, 0.35, 0.6][level]) * h
    mask.paste(img, (int(rng.uniform(0, w - img.width // 2)), int(top)))
    return mask


def print_codeline(rng, text, font, cpi, dpi, level, size, baseline):
    """The ink of the codeline, 255 full ink, at the pitch the printer sets."""
    path = font_file(font)
    pitch = dpi / cpi
    # Point size from the measured advance: one advance per pitch.
    em = pitch / advance_per_em(path)
    face = ImageFont.truetype(path, int(round(em)))
    mask = Image.new("L", size, 0)
    d = ImageDraw.Draw(mask)
    x0 = 0.3 * dpi + rng.uniform(0, 0.1) * dpi
    for i, ch in enumerate(text):
        if ch == " ":
            continue
        d.text((x0 + i * pitch, baseline), ch, font=face, fill=255, anchor="ls")
    # Stroke weight of the ribbon or toner, up to a thin pixel each way.
    weight = rng.choice([-1, 0, 0, 1] + [1, -1] * level)
    if weight > 0:
        mask = mask.filter(ImageFilter.MaxFilter(3))
    elif weight < 0:
        mask = mask.filter(ImageFilter.MinFilter(3))
    # Wear: patches where the ink is pale, and specks where it is gone.
    if level > 0:
        w, h = size
        patches = low_noise(rng, w, h, int(dpi * 0.06))
        floor = [0, 70, 120][level]
        fade = patches.point(lambda v, f=floor: 255 if v >= f else int(120 + 135 * v / max(1, f)))
        mask = ImageChops.multiply(mask, fade)
        d = ImageDraw.Draw(mask)
        for _ in range(int(len(text) * [0, 1.5, 4][level])):
            cx, cy = rng.uniform(x0, x0 + len(text) * pitch), baseline - rng.uniform(0, 0.12 * dpi)
            r = rng.uniform(0.004, 0.010) * dpi
            d.ellipse([cx - r, cy - r, cx + r, cy + r], fill=0)
    # A slight turn of the line under the print head.
    angle = rng.uniform(-0.4, 0.4)
    return mask.rotate(angle, resample=Image.BICUBIC, center=(size[0] / 2, baseline))


def make_strip(rng, font, text, cpi, dpi, bits, level):
    """One scanned strip at `dpi` and its depth; RGB or L before packing."""
    over = OVERSAMPLE[dpi]
    hi = dpi * over
    width_in = 0.6 + len(text) / cpi + 0.2
    size = (int(width_in * dpi / 2) * 2 * over, int(0.62 * dpi) * over)
    baseline = size[1] - int(rng.uniform(0.17, 0.24) * hi)
    paper = tuple(rng.randint(225, 255) for _ in range(3))
    page = Image.new("RGB", size, paper)
    if level > 0 or rng.random() < 0.5:
        background_print(rng, page, hi, level)
    ink = print_codeline(rng, text, font, cpi, hi, level, size, baseline)
    darkness = rng.randint(10, 50 + 15 * level)
    page = Image.composite(Image.new("RGB", size, (darkness,) * 3), page, ink)
    if rng.random() < 0.3 + 0.3 * level:
        colour = rng.choice([(200, 40, 60), (80, 60, 170), (60, 110, 160)])
        m = stamp(rng, hi, size, level).point(lambda v: v * 3 // 4)
        page = ImageChops.multiply(page, Image.composite(Image.new("RGB", size, colour),
                                                         Image.new("RGB", size, (255, 255, 255)), m))
    if rng.random() < 0.4 + 0.3 * level:
        colour = rng.choice([(20, 30, 110), (30, 30, 30), (10, 60, 120)])
        page = Image.composite(Image.new("RGB", size, colour), page, signature(rng, hi, size, level))
    # The scanner: optics, resolution, sensor noise, compression.
    scan = page.reduce(over)
    blur = [rng.uniform(0.0, 0.5), rng.uniform(0.3, 0.9), rng.uniform(0.6, 1.3)][level] * dpi / 200
    if blur > 0.15:
        scan = scan.filter(ImageFilter.GaussianBlur(blur))
    amp = [4, 12, 24][level]
    noise = fine_noise(rng, scan.width, scan.height, amp).convert("RGB")
    scan = ImageChops.add(scan, noise, 1.0, -128)
    if bits in (8, 24) and rng.random() < 0.6:
        buf = io.BytesIO()
        scan.save(buf, "JPEG", quality=[85, 60, 35][level])
        scan = Image.open(io.BytesIO(buf.getvalue())).convert("RGB")
    if bits == 24:
        return scan
    grey = scan.convert("L")
    if bits == 1:
        # The unit's fixed threshold between ink and paper.
        cut = rng.randint(110, 150)
        return grey.point(lambda v: 255 if v >= cut else 0)
    return grey


def bmp(img, bits, dpi):
    """A bottom-up BMP file of 1, 4, 8 or 24 bits."""
    w, h = img.size
    row = ((w * bits + 31) // 32) * 4
    ppm = int(round(dpi / 0.0254))
    src = img.tobytes()
    if bits == 24:
        palette = b""
    else:
        colours = 1 << bits
        step = 255 // (colours - 1)
        palette = b"".join(bytes((i * step, i * step, i * step, 0)) for i in range(colours))
    if bits == 24:
        b, g, r = img.split()
        src = Image.merge("RGB", (r, g, b)).tobytes()
    elif bits == 4:
        src = img.point(lambda v: v >> 4).tobytes()
        src = bytes((a << 4) | c for a, c in zip(src[0::2], src[1::2]))  # widths are even
    elif bits == 1:
        src = img.convert("1", dither=Image.NONE).tobytes()
    stride = len(src) // h
    rows = [src[y * stride:(y + 1) * stride] + b"\0" * (row - stride) for y in range(h - 1, -1, -1)]
    pixels = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 0, len(pixels), ppm, ppm, 0, 0)
    offset = 14 + 40 + len(palette)
    head = b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset)
    return head + info + palette + pixels


STUDY_BASE = 900000


def cases(which, study_base=STUDY_BASE):
    """(font, dpi, bits, cpi, level, seed) of every strip of a set."""
    fonts = "ABCF"
    out = []
    per = 1 if which == "ci" else 12
    base = {"ci": 1000, "bench": 500000, "study": study_base}[which]
    n = 0
    for font in fonts:
        for dpi in (100, 200, 300):
            for bits in (1, 4, 8, 24):
                for k in range(per * 3):
                    out.append((font, dpi, bits, 10.0, k % 3, base + n))
                    n += 1
        # Printers a little off the standard pitch.
        for cpi in (9.3, 10.8):
            for dpi in (200, 300):
                for k in range(2 * per):
                    out.append((font, dpi, 8 if k % 2 else 1, cpi, k % 2, base + n))
                    n += 1
    return out


def one(args):
    out_dir, (font, dpi, bits, cpi, level, seed) = args
    rng = random.Random(seed)
    text = codeline(rng, font)
    img = make_strip(rng, font, text, cpi, dpi, bits, level)
    name = "%s_%d_%d_%s_%d_%d.bmp" % (font, dpi, bits, ("%.1f" % cpi).replace(".", "p"), level, seed)
    with open(os.path.join(out_dir, name), "wb") as f:
        f.write(bmp(img, bits, dpi))
    part = "held" if seed % 4 == 3 and seed < STUDY_BASE else "tuned"
    truth = text.replace(" ", "")
    return "\t".join([name, font, truth, str(dpi), str(bits), "%.1f" % cpi, str(level), part, str(seed)])


def write_set(out_dir, make, all_cases):
    """Each case made by `make` on four processes; the manifest written last."""
    os.makedirs(out_dir, exist_ok=True)
    with multiprocessing.Pool(min(4, os.cpu_count() or 1)) as pool:
        lines = pool.map(make, [(out_dir, c) for c in all_cases], chunksize=4)
    tmp = os.path.join(out_dir, "manifest.tsv.tmp")
    with open(tmp, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, os.path.join(out_dir, "manifest.tsv"))


def main():
    out_dir, which = sys.argv[1], sys.argv[2]
    study_base = int(sys.argv[3]) if len(sys.argv) > 3 else STUDY_BASE
    if which != "study" and len(sys.argv) > 3 or study_base < STUDY_BASE:
        sys.exit("make_cheques.py: a seed base is for study sets only, from %d on" % STUDY_BASE)
    write_set(out_dir, one, cases(which, study_base))


if __name__ == "__main__":
    main()
