#!/usr/bin/env python3
"""Cheque pages carrying symbols made by the Debian symbol tools (qrencode,
zint, dmtxwrite) and printed by ImageMagick: any angle, perspective, small
modules, blur, noise, JPEG, low contrast, over text and background print,
at 200 and 300 dpi.  Nothing here comes from the decoders or from the
project's own fixture builder: the pages grade them.

  make_suite.py --set small|large --out DIR [--jobs N] [--kinds qr,dm,...] [--study [--study-base B] [--count N]
                [--contrast C,... --module-mm M,... --blur B,...]]

Writes DIR/<part>/<kind>/<dpi>/<nnn>.pgm (grey, top row first) and beside
each a .txt: one line "symbol <kind> <text in hex>" per symbol, then the
page's parameters as "#" lines.  <part> is "tuned" or "heldout": the same
draw from seeds far apart, so a change tuned on one is checked on the
other.  Pages already made are kept (the seed fixes every page).
"""

import argparse
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

# ImageMagick draws noise from one generator a thread: the same pages on
# every machine, whatever its cores, need one thread.
os.environ["MAGICK_THREAD_LIMIT"] = "1"
os.environ["OMP_NUM_THREADS"] = "1"

# A cheque: 152 x 70 mm.
PAGE_MM = (152.0, 70.0)
DPIS = (200, 300)
PARTS = {"tuned": 1, "heldout": 1_000_001}
# A second tuned part, made only when asked for: more failures to study
# without looking at the held-out pages.
STUDY = {"study": 2_000_001}

# Module sizes cheques carry, millimetres.
MODULES_MM = (0.25, 0.3, 0.35, 0.4, 0.45, 0.5, 0.6)
# Pages per (kind, dpi, part).
COUNTS = {
    "small": {"qr": 6, "dm": 6, "i25": 2, "c39": 2, "c128": 2, "ean13": 2, "gs1": 2},
    "large": {"qr": 36, "dm": 36, "i25": 10, "c39": 10, "c128": 12, "ean13": 10, "gs1": 10},
}
# A kind's page seeds lie this far apart: more pages a kind would take the
# next kind's seeds.
MAX_COUNT = 1009
# The large set adds a clean sweep of every angle in steps of 3 degrees
# per module size, for the square symbols.
SWEEP_MM = (0.3, 0.35, 0.45)
# ... and clean pages seen in perspective (one edge this much longer than the
# edge facing it) at 0.45 mm modules, every 9 degrees.
PERSPECTIVES = (0.03, 0.04, 0.06)
PERSPECTIVE_MM = 0.45
# The large set's Interleaved 2 of 5 turned 0 to 20 degrees a degree apart
# (no check character: a row that crosses such a symbol in part must give
# no reading), and its QR pages printed faint: ink this many grey levels
# under the paper.
TURNED_I25 = range(0, 21)
FAINT_QR_LEVELS = (40, 45, 50, 55, 60)
FAINT_QR_PAGES = 10
# The small set's sweep pages (the same pages as the large set's): module
# size and angles before the quarter turns.  0.3 mm about 15-21 degrees: at
# 200 dpi the locator once read no finder pattern of such symbols.
SMALL_SWEEP = {0.35: (30, 33, 57, 60), 0.3: (15, 18, 21)}
LINEAR = ("i25", "c39", "c128", "ean13", "gs1")
ZINT_LINEAR = {"i25": "3", "c39": "8", "c128": "20", "ean13": "13", "gs1": "16"}
FNC1 = "\xf7"
ALNUM = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
WORDS = ("PAY", "TO THE ORDER OF", "DOLLARS", "MEMO", "ACCOUNT", "DATE", "BANK", "NOT NEGOTIABLE", "SIGNATURE",
         "VOID AFTER 90 DAYS", "THOUSAND", "HUNDRED", "BRANCH 0042", "AUTHORISED")
FONTS = ("DejaVu-Sans", "DejaVu-Sans-Bold", "Liberation-Serif", "DejaVu-Sans-Mono")


def run(argv, data=None):
    r = subprocess.run(argv, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(argv), r.stderr.decode(errors="replace")))
    return r.stdout


def ean_check(digits):
    s = sum(int(d) * (3 if i % 2 else 1) for i, d in enumerate(digits))
    return str((10 - s % 10) % 10)


def symbol_text(kind, rng):
    """(what the tool encodes, what a reader must return)."""
    if kind == "qr":
        n = rng.choice((8, 20, 40, 80, 150))
        t = "".join(rng.choice(ALNUM + "abcdefghijklmnopqrstuvwxyz -.:/") for _ in range(n)).strip() or "QR"
        return t, t
    if kind == "dm":
        n = rng.choice((6, 12, 24, 44, 80))
        t = "".join(rng.choice(ALNUM + "abcdefghijklmnopqrstuvwxyz-.") for _ in range(n))
        return t, t
    if kind == "i25":
        t = "".join(rng.choice("0123456789") for _ in range(rng.choice((8, 10, 14))))
        return t, t
    if kind == "c39":
        t = "".join(rng.choice(ALNUM + "-.") for _ in range(rng.choice((6, 10, 14))))
        return t, t
    if kind == "c128":
        t = "".join(rng.choice(ALNUM + "abcdefghijklmnopqrstuvwxyz-/") for _ in range(rng.choice((8, 12, 18))))
        return t, t
    if kind == "ean13":
        t = "".join(rng.choice("0123456789") for _ in range(12))
        return t, t + ean_check(t)
    if kind == "gs1":
        gtin = "".join(rng.choice("0123456789") for _ in range(13))
        gtin += ean_check_gtin(gtin)
        lot = "".join(rng.choice(ALNUM) for _ in range(rng.choice((4, 8))))
        return "[01]%s[10]%s" % (gtin, lot), FNC1 + "01" + gtin + "10" + lot
    raise ValueError(kind)


def ean_check_gtin(digits):
    # GTIN-14: weights 3, 1, 3 ... from the left over 13 digits.
    s = sum(int(d) * (3 if i % 2 == 0 else 1) for i, d in enumerate(digits))
    return str((10 - s % 10) % 10)


def module_image(kind, encode, rng, work):
    """A PNG of the symbol at one pixel a module, no quiet zone; its quiet zone in modules."""
    out = os.path.join(work, "sym%d.png" % rng.randrange(1 << 30))
    if kind == "qr":
        level = rng.choice("LMQH")
        if rng.random() < 0.5:
            run(["qrencode", "-t", "PNG", "-s", "1", "-m", "0", "-l", level, "-o", out, "--", encode])
        else:
            run(["zint", "-b", "58", "--scale=0.5", "--filetype=PNG", "--secure=%d" % ("LMQH".index(level) + 1),
                 "-o", out, "-d", encode])
        return out, 4
    if kind == "dm":
        if rng.random() < 0.6:
            size = rng.choice(("s", "s", "s", "r")) if len(encode) <= 24 else "s"
            run(["dmtxwrite", "-d", "1", "-m", "1", "-s", size, "-o", out], encode.encode())
            run(["convert", out, "-shave", "1x1", out])
        else:
            extra = ["--square"] if rng.random() < 0.7 else []
            run(["zint", "-b", "71", "--scale=0.5", "--filetype=PNG", "-o", out, "-d", encode] + extra)
        return out, 2
    argv = ["zint", "-b", ZINT_LINEAR[kind], "--scale=0.5", "--notext", "--height=1", "--filetype=PNG", "-o", out]
    if kind == "ean13":
        argv += ["--guarddescent=0"]
    run(argv + ["-d", encode])
    return out, 10


def size_of(path):
    w, h = run(["identify", "-format", "%w %h", path]).split()
    return int(w), int(h)


def page_params(kind, rng, sweep=None):
    p = {}
    if isinstance(sweep, dict):
        # A stress page: drawn like a plain page, with the stress held.
        p["module_mm"] = rng.choice(MODULES_MM if "turn" in sweep else MODULES_MM[2:])
        p["angle"] = sweep["turn"] * rng.choice((1, -1)) + rng.choice((0, 180)) if "turn" in sweep else 3 * rng.randrange(120)
        p.update(perspective=0.0, blur=rng.choice((0.0, 0.3, 0.5)), noise=rng.choice((0.0, 0.3)), jpeg=0,
                 background=rng.choice((0, 1)), text=rng.choice((0, 1)), two=False)
        p["contrast"] = rng.choice((1.0, 0.8)) if "turn" in sweep else 1.0
        p["faint_levels"] = sweep.get("faint", 0)
        return p
    if sweep:
        p["module_mm"], p["angle"] = sweep[:2]
        p.update(perspective=sweep[2] if len(sweep) > 2 else 0.0, blur=0.0, noise=0.0, jpeg=0, contrast=1.0, background=0, text=0, two=False)
        return p
    p["module_mm"] = rng.choice(MODULES_MM)
    if kind in LINEAR:
        # Bar codes on cheques run along or across the document.
        p["angle"] = rng.choice((0, 90, 180, 270)) + rng.choice((0, 0, -3, 3, 6, -6))
    else:
        p["angle"] = 3 * rng.randrange(120)
    p["perspective"] = rng.choice((0.0, 0.0, 0.02, 0.03, 0.04, 0.06))
    p["blur"] = rng.choice((0.0, 0.3, 0.5, 0.8, 1.0))
    p["noise"] = rng.choice((0.0, 0.0, 0.3, 0.6))
    p["jpeg"] = rng.choice((0, 0, 0, 40, 60, 85))
    p["contrast"] = rng.choice((1.0, 1.0, 0.8, 0.6, 0.45, 0.3))
    p["background"] = rng.choice((0, 1, 2))
    p["text"] = rng.choice((0, 1, 1, 2))
    p["two"] = rng.random() < 0.2
    return p


def corners(cx, cy, w, h, angle, persp, rng):
    """Page corners of a w x h box centred at (cx, cy), turned counter-clockwise
    by angle as seen, seen in perspective: one edge persp longer than the
    edge facing it (each of its corners moved persp / 2 of that edge)."""
    a = math.radians(angle)
    ca, sa = math.cos(a), math.sin(a)
    box = [[-w / 2, -h / 2], [w / 2, -h / 2], [w / 2, h / 2], [-w / 2, h / 2]]
    if persp:
        axis, sign = rng.randrange(2), rng.choice((-1, 1))
        for c in box:
            if axis == 0:  # top and bottom edges differ
                c[0] *= 1 + sign * persp / 2 * (1 if c[1] > 0 else -1)
            else:
                c[1] *= 1 + sign * persp / 2 * (1 if c[0] > 0 else -1)
    out = []
    for x, y in box:
        # Rows grow downward: a turn seen counter-clockwise is -a here.
        out.append((cx + x * ca + y * sa, cy - x * sa + y * ca))
    return out


def make_page(path, kind, dpi, seed, sweep, work, pinned=None):
    rng = random.Random(seed)
    p = page_params(kind, rng, sweep)
    if pinned and kind in LINEAR:
        # A bar code page held to a few values (faint, blurred, small
        # modules), drawn from a generator of its own: the page's other
        # draws stay those of the plain study page of the same seed.
        own = random.Random("pinned-%d" % seed)
        for key, values in sorted(pinned.items()):
            p[key] = own.choice(values)
    ppm = dpi / 25.4
    W, H = int(round(PAGE_MM[0] * ppm)), int(round(PAGE_MM[1] * ppm))
    n = 2 if p["two"] else 1
    paper = rng.randrange(238, 252)
    cmd = ["convert", "-size", "%dx%d" % (W, H), "xc:gray(%d)" % paper]
    if p["background"] == 1:
        # A coarse cloud stretched over the page: security print's tint.
        cmd += ["(", "-size", "%dx%d" % (W // 8, H // 8), "-seed", str(seed % 100000), "plasma:gray97-gray80",
                "-resize", "%dx%d!" % (W, H), ")", "-compose", "Multiply", "-composite"]
    elif p["background"] == 2:
        pat = rng.choice(("left30", "right30", "hs_fdiagonal", "crosshatch45"))
        cmd += ["(", "-size", "%dx%d" % (W, H), "pattern:" + pat, "+level", "%d%%,100%%" % rng.randrange(75, 90), ")",
                "-compose", "Multiply", "-composite"]
    lines = []
    for _ in range(p["text"] * 4):
        pt = rng.choice((8, 9, 10, 12, 14)) * dpi / 72.0
        lines += ["-font", rng.choice(FONTS), "-pointsize", "%.1f" % pt, "-fill", "gray(%d)" % rng.randrange(20, 120),
                  "-annotate", "+%d+%d" % (rng.randrange(0, W * 3 // 4), rng.randrange(int(pt), H)),
                  " ".join(rng.choice(WORDS) for _ in range(rng.randrange(1, 4)))]
    cmd += lines
    symbols = []
    for i in range(n):
        encode, expect = symbol_text(kind, rng)
        png, quiet = module_image(kind, encode, rng, work)
        mw, mh = size_of(png)
        module_px = p["module_mm"] * ppm
        if kind in LINEAR:
            bar_mm = rng.choice((8.0, 10.0, 12.0))
            sw, sh = (mw + 2 * quiet) * module_px, bar_mm * ppm
        else:
            sw, sh = (mw + 2 * quiet) * module_px, (mh + 2 * quiet) * module_px
        # Centre: inside the page (the page's half for a pair) with the quiet zone.
        lo_x, hi_x = (0, W) if n == 1 else ((0, W // 2) if i == 0 else (W // 2, W))

        def extent(angle):
            a = math.radians(angle)
            grow = 1 + 2 * p["perspective"]
            return ((abs(sw * math.cos(a)) + abs(sh * math.sin(a))) / 2 * grow + 2,
                    (abs(sw * math.sin(a)) + abs(sh * math.cos(a))) / 2 * grow + 2)

        ex, ey = extent(p["angle"])
        if (hi_x - lo_x < 2 * ex or H < 2 * ey) and kind in LINEAR:
            # Too long to run across the cheque: along it instead.
            p["angle"] -= 90
            ex, ey = extent(p["angle"])
        if hi_x - lo_x < 2 * ex or H < 2 * ey:
            if n == 2 and symbols:
                continue
            return False
        cx, cy = rng.uniform(lo_x + ex, hi_x - ex), rng.uniform(ey, H - ey)
        dst = corners(cx, cy, sw, sh, p["angle"], p["perspective"], rng)
        # Supersampled source: eight pixels a module (bars: a few rows tall).
        k = 8
        if kind in LINEAR:
            src_w, src_h = (mw + 2 * quiet) * k, 64
            prep = ["-sample", "%dx%d!" % (mw * k, 64 - 0), "-bordercolor", "white", "-border", "%dx0" % (quiet * k)]
        else:
            src_w, src_h = (mw + 2 * quiet) * k, (mh + 2 * quiet) * k
            prep = ["-sample", "%dx%d!" % (mw * k, mh * k), "-bordercolor", "white", "-border", "%d" % (quiet * k)]
        cp = []
        for (sx, sy), (dx, dy) in zip(((0, 0), (src_w, 0), (src_w, src_h), (0, src_h)), dst):
            cp.append("%d,%d %.3f,%.3f" % (sx, sy, dx, dy))
        dark = int(round((1.0 - p["contrast"]) * 100))
        if p.get("faint_levels"):
            # Ink the given levels under the paper (multiplied onto it).
            dark = int(round(100.0 * (1.0 - p["faint_levels"] / paper)))
        # Only the symbol's box is resampled, then laid on the page there.
        bx0, by0 = int(min(x for x, _ in dst)) - 2, int(min(y for _, y in dst)) - 2
        bx1, by1 = int(max(x for x, _ in dst)) + 3, int(max(y for _, y in dst)) + 3
        cmd += ["(", png, "-colorspace", "Gray"] + prep + [
            "-virtual-pixel", "white", "-define", "distort:viewport=%dx%d%+d%+d" % (bx1 - bx0, by1 - by0, bx0, by0),
            "-distort", "Perspective", " ".join(cp), "+repage", "+level", "%d%%,100%%" % dark, ")",
            "-geometry", "%+d%+d" % (bx0, by0), "-compose", "Multiply", "-composite"]
        symbols.append((kind, expect))
    if not symbols:
        return False
    if p["blur"]:
        cmd += ["-blur", "0x%.2f" % (p["blur"] * dpi / 200.0)]
    if p["noise"]:
        cmd += ["-seed", str(seed % 100000), "-attenuate", "%.2f" % p["noise"], "+noise", "Gaussian"]
    cmd += ["-colorspace", "Gray"]
    tmp = path + ".part"
    if p["jpeg"]:
        jpg = run(cmd + ["-quality", str(p["jpeg"]), "jpg:-"])
        run(["convert", "jpg:-", "-colorspace", "Gray", "-depth", "8", "pgm:" + tmp], jpg)
    else:
        run(cmd + ["-depth", "8", "pgm:" + tmp])
    with open(path[:-4] + ".txt", "w") as f:
        for kd, expect in symbols:
            f.write("symbol %s %s\n" % (kd, expect.encode("latin-1").hex()))
        for key in sorted(p):
            f.write("# %s %s\n" % (key, p[key]))
    os.replace(tmp, path)
    return True


def jobs_for(which, parts=PARTS, dense=None, count_of=None):
    out = []
    for part, base in parts.items():
        for dpi in DPIS:
            for ki, (kind, count) in enumerate(COUNTS[which].items()):
                if dense:
                    if kind in ("qr", "dm"):
                        out += dense_jobs(part, base, kind, ki, dpi, dense)
                    continue
                for i in range(count_of or count):
                    seed = base + dpi * 10007 + ki * MAX_COUNT + i
                    out.append((part, kind, dpi, i, seed, None))
                for a in TURNED_I25 if which == "large" and kind == "i25" else ():
                    seed = base + dpi * 10007 + 800000 + a
                    out.append((part, "i25-turn", dpi, a, seed, {"turn": a}))
                if kind in ("qr", "dm"):
                    for mi, mm in enumerate(SWEEP_MM):
                        # The small set: the bands where the readers once saw nothing.
                        if which == "small" and mm not in SMALL_SWEEP:
                            continue
                        for a in range(0, 90, 3) if which == "large" else SMALL_SWEEP[mm]:
                            # Each part takes every other quarter turn of the angle.
                            angle = a + 90 * ((a // 3 + mi + (part == "heldout")) % 4)
                            seed = base + dpi * 10007 + 500000 + ki * 9973 + mi * 101 + a
                            out.append((part, kind + "-sweep", dpi, mi * 100 + a, seed, (mm, angle)))
                    for i in range((count_of or FAINT_QR_PAGES) if which == "large" and kind == "qr" else 0):
                        seed = base + dpi * 10007 + 900000 + i
                        levels = FAINT_QR_LEVELS[i % len(FAINT_QR_LEVELS)]
                        out.append((part, "qr-faint", dpi, i, seed, {"faint": levels}))
                    for pi, persp in enumerate(PERSPECTIVES if which == "large" else ()):
                        for a in range(0, 90, 9):
                            angle = a + 90 * ((a // 9 + pi + (part == "heldout")) % 4)
                            seed = base + dpi * 10007 + 700000 + ki * 9973 + pi * 101 + a
                            out.append((part, kind + "-persp", dpi, pi * 100 + a, seed, (PERSPECTIVE_MM, angle, persp)))
    return out


def dense_jobs(part, base, kind, ki, dpi, d):
    """A study draw's clean pages at every angle of a whole turn in steps of
    d.step degrees, d.rounds times over (each round another seed: another
    place on the page, another text), per module size and per perspective."""
    out = []
    angles = range(0, 360, d.step)
    for r in range(d.rounds):
        for mi, mm in enumerate(d.sweep_mm):
            for a in angles:
                seed = base + dpi * 100003 + 5_000_000 + ki * 1_000_003 + (r * 16 + mi) * 3607 + a
                out.append((part, kind + "-sweep", dpi, (r * 16 + mi) * 1000 + a, seed, (mm, a)))
        for pi, persp in enumerate(d.persp):
            for a in angles:
                seed = base + dpi * 100003 + 7_000_000 + ki * 1_000_003 + (r * 16 + pi) * 3607 + a
                out.append((part, kind + "-persp", dpi, (r * 16 + pi) * 1000 + a, seed, (d.persp_mm, a, persp)))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--set", choices=("small", "large"), required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--kinds", help="comma-separated kinds to make (default: all)")
    ap.add_argument("--study", action="store_true", help="make only the study part (another tuned draw)")
    ap.add_argument("--study-base", type=int, default=STUDY["study"],
                    help="seed base of the study draw: another base, another draw (keep it far from the other parts')")
    ap.add_argument("--count", type=int,
                    help="pages per kind and dpi of a study draw (default: the set's own); at most %d, the seed step between kinds" % MAX_COUNT)
    ap.add_argument("--dense", action="store_true",
                    help="with --study: only clean QR/Data Matrix pages at every angle of a whole turn")
    ap.add_argument("--step", type=int, default=1, help="--dense: degrees between angles")
    ap.add_argument("--rounds", type=int, default=1, help="--dense: draws of each angle")
    ap.add_argument("--sweep-mm", default="0.3,0.35", help="--dense: module sizes of the plain sweep")
    ap.add_argument("--persp", default="", help="--dense: perspectives (e.g. 0.03,0.06), none by default")
    ap.add_argument("--persp-mm", type=float, default=PERSPECTIVE_MM, help="--dense: module size in perspective")
    ap.add_argument("--dpis", default="200,300", help="resolutions to make")
    for key, what in (("contrast", "contrasts"), ("module-mm", "module sizes"), ("blur", "blurs (pixels at 200 dpi)")):
        ap.add_argument("--" + key, help="with --study: the bar code pages' %s, drawn from this list" % what)
    a = ap.parse_args()
    if a.dense and not a.study:
        ap.error("--dense makes study pages only: add --study")
    if a.count is not None and not (a.study and 0 < a.count <= MAX_COUNT):
        sys.exit("make_suite.py: --count goes with --study and lies in 1..%d" % MAX_COUNT)
    a.sweep_mm = tuple(float(v) for v in a.sweep_mm.split(",") if v)
    a.persp = tuple(float(v) for v in a.persp.split(",") if v)
    dpis = {int(v) for v in a.dpis.split(",")}
    pinned = {key: tuple(float(v) for v in getattr(a, key).split(",") if v)
              for key in ("contrast", "module_mm", "blur") if getattr(a, key)}
    if pinned and (not a.study or a.dense):
        ap.error("--contrast, --module-mm and --blur make study pages of bar codes only: add --study")
    for tool in ("qrencode", "zint", "dmtxwrite", "convert", "identify"):
        if not shutil.which(tool):
            sys.exit("make_suite.py: %s is not installed" % tool)
    work = tempfile.mkdtemp(prefix="symbolsuite-")

    def one(job):
        part, kind, dpi, i, seed, sweep = job
        folder = os.path.join(a.out, part, kind, str(dpi))
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "%03d.pgm" % i)
        if os.path.exists(path):
            return True
        return make_page(path, kind.split("-")[0], dpi, seed, sweep, work, pinned)

    try:
        with ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
            wanted = set(a.kinds.split(",")) if a.kinds else None
            jobs = [j for j in jobs_for(a.set, {"study": a.study_base} if a.study else PARTS, a if a.dense else None, a.count)
                    if (wanted is None or j[1] in wanted or j[1].split("-")[0] in wanted) and j[2] in dpis]
            made = list(pool.map(one, jobs))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d pages, %d skipped (no room on the page)" % (sum(made), made.count(False)))


if __name__ == "__main__":
    main()
