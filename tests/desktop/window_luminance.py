"""Samples an X11 window's mean luminance as fast as the display answers, until stdin closes:
python3 window_luminance.py <window id>

Prints one line per sample, "<CLOCK_MONOTONIC seconds> <mean luminance 0-255>", flushed at once;
a sample the display cannot give (the window not viewable) is left out. ImageMagick's import takes
about 0.3 s a shot, too slow to see a frame that lasts a moment; this takes a few milliseconds.
"""

import os
import sys
import threading
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11  # noqa: E402

# The mean of a window scaled down this far with bilinear filtering is the mean of its pixels
# to within a unit, and the scaled image is small enough to sum in Python at once.
CELLS = (36, 64)


def main():
    display = Gdk.Display.open(os.environ["DISPLAY"])
    window = GdkX11.X11Window.foreign_new_for_display(display, int(sys.argv[1], 0))
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    while not done.is_set():
        width, height = window.get_width(), window.get_height()
        shot = Gdk.pixbuf_get_from_window(window, 0, 0, width, height) if width > 0 else None
        now = time.monotonic()
        if shot is None:
            time.sleep(0.005)
            continue
        small = shot.scale_simple(*CELLS, 2)  # GDK_INTERP_BILINEAR
        data, stride, channels = small.get_pixels(), small.get_rowstride(), small.get_n_channels()
        total = 0.0
        for row in range(CELLS[1]):
            for column in range(CELLS[0]):
                i = row * stride + column * channels
                total += 0.2126 * data[i] + 0.7152 * data[i + 1] + 0.0722 * data[i + 2]
        print(f"{now:.4f} {total / (CELLS[0] * CELLS[1]):.1f}", flush=True)


if __name__ == "__main__":
    main()
