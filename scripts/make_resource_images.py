#!/usr/bin/python3
"""Draws the icons and images of the resource folder and the two default image
templates (constriction and electrode), all deterministic.

Run with Debian's Python (PIL, NumPy, h5py):
    /usr/bin/python3 scripts/make_resource_images.py
The files it writes are committed, so a build needs no Python for them.
"""
import os
import random

import h5py
import numpy as np
from PIL import Image, ImageDraw, ImageFont

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
IMAGES = os.path.join(ROOT, "resources", "imagefiles")
TEMPLATES = os.path.join(ROOT, "resources", "reffiles", "nc_templates")
HTML = os.path.join(ROOT, "resources", "html")

BLUE = (31, 78, 160)
DARK = (40, 40, 40)
RED = (200, 30, 30)
GREEN = (30, 150, 60)
YELLOW = (235, 190, 40)
WHITE = (255, 255, 255)


def canvas(w, h, bg=(0, 0, 0, 0)):
    img = Image.new("RGBA", (w, h), bg)
    return img, ImageDraw.Draw(img)


def save_gif(img, name):
    # GIF has one transparent palette entry: flatten onto white, keep it simple.
    flat = Image.new("RGB", img.size, WHITE)
    flat.paste(img, mask=img.split()[3])
    flat.convert("P", palette=Image.ADAPTIVE, colors=32).save(os.path.join(IMAGES, name))


def save_png(img, name):
    img.save(os.path.join(IMAGES, name), optimize=True)


def arrow(d, size, direction, color):
    s = size
    shapes = {
        "down": [(s * 0.35, s * 0.1), (s * 0.65, s * 0.1), (s * 0.65, s * 0.5), (s * 0.9, s * 0.5),
                 (s * 0.5, s * 0.92), (s * 0.1, s * 0.5), (s * 0.35, s * 0.5)],
        "up": [(s * 0.35, s * 0.9), (s * 0.65, s * 0.9), (s * 0.65, s * 0.5), (s * 0.9, s * 0.5),
               (s * 0.5, s * 0.08), (s * 0.1, s * 0.5), (s * 0.35, s * 0.5)],
        "right": [(s * 0.04, s * 0.42), (s * 0.62, s * 0.42), (s * 0.62, s * 0.2),
                  (s * 0.96, s * 0.5), (s * 0.62, s * 0.8), (s * 0.62, s * 0.58),
                  (s * 0.04, s * 0.58)],
    }
    d.polygon(shapes[direction], fill=color)


def folder(d, s, color=YELLOW):
    d.rectangle([s * 0.08, s * 0.25, s * 0.45, s * 0.35], fill=color)
    d.rectangle([s * 0.08, s * 0.32, s * 0.92, s * 0.85], fill=color, outline=DARK)


def icons():
    s = 24
    img, d = canvas(s, s)
    folder(d, s)
    save_gif(img, "icon_folder.gif")

    img, d = canvas(s, s)
    d.polygon([(s * 0.5, s * 0.06), (s * 0.96, s * 0.92), (s * 0.04, s * 0.92)], fill=YELLOW,
              outline=DARK)
    d.rectangle([s * 0.46, s * 0.35, s * 0.54, s * 0.65], fill=DARK)
    d.rectangle([s * 0.46, s * 0.74, s * 0.54, s * 0.82], fill=DARK)
    save_gif(img, "WarningIcon.gif")

    img, d = canvas(s, s)
    d.arc([s * 0.15, s * 0.15, s * 0.85, s * 0.85], 40, 330, fill=GREEN, width=3)
    d.polygon([(s * 0.62, s * 0.05), (s * 0.95, s * 0.3), (s * 0.6, s * 0.42)], fill=GREEN)
    save_gif(img, "refresh-icon.gif")

    img, d = canvas(s, s)
    d.line([s * 0.18, s * 0.18, s * 0.82, s * 0.82], fill=RED, width=4)
    d.line([s * 0.82, s * 0.18, s * 0.18, s * 0.82], fill=RED, width=4)
    save_gif(img, "red-x_01.gif")

    for name, direction, size in [("downArrow.gif", "down", s), ("upArrow.gif", "up", s),
                                  ("longRightArrow.gif", "right", 32)]:
        img, d = canvas(size, size)
        arrow(d, size, direction, BLUE)
        save_gif(img, name)

    img, d = canvas(s, s)
    folder(d, s)
    d.polygon([(s * 0.42, s * 0.45), (s * 0.58, s * 0.45), (s * 0.58, s * 0.62),
               (s * 0.72, s * 0.62), (s * 0.5, s * 0.95), (s * 0.28, s * 0.62),
               (s * 0.42, s * 0.62)], fill=BLUE)
    save_gif(img, "arrowFromFolder_down.gif")

    img, d = canvas(s, s)
    for i, c in enumerate([RED, YELLOW, GREEN, BLUE]):
        x, y = (i % 2) * s // 2, (i // 2) * s // 2
        d.ellipse([x + 1, y + 1, x + s // 2 - 2, y + s // 2 - 2], fill=c)
    save_gif(img, "colors.gif")

    # Acquisition buttons: large round buttons on a dark field.
    big = 64
    for name, kind, color in [("GUI Start Acq Inv LRG.gif", "start", GREEN),
                              ("GUI Pause Acq Inv LRG.gif", "pause", YELLOW),
                              ("GUI Single Acq Inv Blue.gif", "single", BLUE)]:
        img, d = canvas(big, big, (30, 30, 30, 255))
        d.ellipse([4, 4, big - 5, big - 5], outline=color, width=4)
        if kind == "start":
            d.polygon([(24, 18), (24, 46), (46, 32)], fill=color)
        elif kind == "pause":
            d.rectangle([21, 18, 28, 46], fill=color)
            d.rectangle([36, 18, 43, 46], fill=color)
        else:
            d.polygon([(22, 18), (22, 46), (40, 32)], fill=color)
            d.rectangle([41, 18, 45, 46], fill=color)
        save_gif(img, name)

    # Window icon.
    img, d = canvas(64, 64)
    d.ellipse([2, 2, 61, 61], fill=BLUE)
    d.polygon([(16, 16), (26, 16), (32, 40), (38, 16), (48, 16), (36, 50), (28, 50)], fill=WHITE)
    img.save(os.path.join(IMAGES, "DO Divaz Icons App Favicon.ico"),
             sizes=[(16, 16), (32, 32), (48, 48)])


def logo():
    img, d = canvas(240, 64, (255, 255, 255, 255))
    d.ellipse([6, 6, 58, 58], fill=BLUE)
    d.polygon([(18, 18), (26, 18), (32, 38), (38, 18), (46, 18), (35, 48), (29, 48)], fill=WHITE)
    font = ImageFont.load_default()
    d.text((72, 18), "VANTOREL", fill=DARK, font=font)
    d.text((72, 36), "particle analysis", fill=BLUE, font=font)
    save_png(img.convert("RGB"), "vantorellogo.png")


def report_logo():
    # The run report's header logo, twice the size of the window logo for print.
    img, d = canvas(480, 128, (255, 255, 255, 255))
    d.ellipse([12, 12, 116, 116], fill=BLUE)
    d.polygon([(36, 36), (52, 36), (64, 76), (76, 36), (92, 36), (70, 96), (58, 96)], fill=WHITE)
    font = ImageFont.load_default()
    text = Image.new("RGBA", (120, 32), (255, 255, 255, 0))
    td = ImageDraw.Draw(text)
    td.text((2, 2), "VANTOREL", fill=DARK, font=font)
    td.text((2, 18), "particle analysis", fill=BLUE, font=font)
    text = text.resize((360, 96), Image.NEAREST)
    img.paste(text, (140, 16), text)
    img.convert("RGB").save(os.path.join(HTML, "logo.png"), optimize=True)


def optical_configs():
    # One drawing per optical configuration: lasers on the left, channels on the right.
    configs = {
        1: ([488], ["FL1"]),
        2: ([488], ["FL1", "FL2"]),
        3: ([488], ["FL1", "FL2", "FL3"]),
        4: ([488, 638], ["FL1", "FL2", "FL3"]),
    }
    laser_colors = {488: (0, 170, 255), 638: (230, 40, 40)}
    font = ImageFont.load_default()
    for n, (lasers, channels) in configs.items():
        img, d = canvas(320, 180, (255, 255, 255, 255))
        d.rectangle([130, 60, 190, 120], outline=DARK, width=2)
        d.text((140, 124), "chip", fill=DARK, font=font)
        for i, wl in enumerate(lasers):
            y = 70 + i * 40
            d.rectangle([10, y - 10, 60, y + 10], fill=laser_colors[wl])
            d.text((14, y - 5), f"{wl} nm", fill=WHITE, font=font)
            d.line([60, y, 130, 90], fill=laser_colors[wl], width=2)
        for i, ch in enumerate(channels):
            y = 40 + i * 50
            d.line([190, 90, 250, y], fill=GREEN, width=2)
            d.rectangle([250, y - 12, 310, y + 12], outline=DARK, width=2)
            d.text((262, y - 5), ch, fill=DARK, font=font)
        d.text((10, 160), f"Optical configuration {n}", fill=DARK, font=font)
        save_png(img.convert("RGB"), f"optical-config-{n}.png")


def qr_like_code():
    # A square two-colour code picture in the look of a matrix code (with the
    # three corner markers); it stands for the support page's code.
    modules, scale, quiet = 25, 6, 4
    rng = random.Random(20240105)
    grid = [[rng.random() < 0.5 for _ in range(modules)] for _ in range(modules)]
    for (r0, c0) in [(0, 0), (0, modules - 7), (modules - 7, 0)]:
        for r in range(7):
            for c in range(7):
                ring = max(abs(r - 3), abs(c - 3))
                grid[r0 + r][c0 + c] = ring != 2
    size = (modules + 2 * quiet) * scale
    img, d = canvas(size, size, (255, 255, 255, 255))
    for r in range(modules):
        for c in range(modules):
            if grid[r][c]:
                x, y = (c + quiet) * scale, (r + quiet) * scale
                d.rectangle([x, y, x + scale - 1, y + scale - 1], fill=(0, 0, 0))
    save_png(img.convert("L"), "support_wizard_qr_code.png")


def templates():
    # Camera-like 8-bit pictures: a constriction between two dark wedges, and
    # two electrode pads.
    h, w = 96, 128
    yy, xx = np.mgrid[0:h, 0:w]
    nc = np.full((h, w), 170.0)
    half_gap = 6 + np.abs(xx - w / 2) * 0.35
    nc[np.abs(yy - h / 2) > half_gap] = 60.0
    nc += 8.0 * np.sin(xx / 7.0) * np.cos(yy / 9.0)
    with h5py.File(os.path.join(TEMPLATES, "NC_template_default.h5"), "w") as f:
        f.create_dataset("template", data=np.clip(nc, 0, 255).astype(np.uint8),
                         compression="gzip", compression_opts=4)
        f.attrs["time_stamp"] = "2024-01-05T12:00:00"
        f.attrs["mold_id"] = "NA"

    el = np.full((h, w), 40.0)
    el[20:76, 10:50] = 210.0
    el[20:76, 78:118] = 210.0
    with h5py.File(os.path.join(TEMPLATES, "electrode_template.h5"), "w") as f:
        f.create_dataset("template", data=el.astype(np.uint8), compression="gzip",
                         compression_opts=4)


def main():
    os.makedirs(IMAGES, exist_ok=True)
    os.makedirs(TEMPLATES, exist_ok=True)
    os.makedirs(HTML, exist_ok=True)
    icons()
    logo()
    report_logo()
    optical_configs()
    qr_like_code()
    templates()


if __name__ == "__main__":
    main()
