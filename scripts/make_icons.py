#!/usr/bin/env python3
"""Draws the window icons the interface ships (ui/public/icons) from the one drawing of the
application icon, at the sizes the desktop asks for. Run it after changing the drawing and
commit its output; the build only embeds the PNG files.

usage: make_icons.py
"""
import os

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "icons", "quorla-app-icon.svg")
OUT = os.path.join(HERE, "..", "ui", "public", "icons")
SIZES = {"32x32.png": 32, "128x128.png": 128, "128x128@2x.png": 256}


def main() -> int:
    os.makedirs(OUT, exist_ok=True)
    for name, size in SIZES.items():
        pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_scale(SOURCE, size, size, False)
        pixbuf.savev(os.path.join(OUT, name), "png", [], [])
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
