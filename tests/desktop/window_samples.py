"""Samples an X11 window as fast as the display answers, until stdin closes:
python3 window_samples.py [window id]

Without a window id it reads a program's process id as the first line of stdin and samples that
program's first visible top-level window once it has one; until then it only gets ready, so that a
sampler started before the program takes its first sample within milliseconds of the window being
shown, not after the interpreter's start. ImageMagick's import takes about 0.3 s a shot, too slow to
see a frame that lasts a moment; this takes a few milliseconds.

Prints one line per sample, "<CLOCK_MONOTONIC seconds> <mean luminance> <contrast>", flushed at
once, where the contrast is how far the luminance of the window's most different cell is from its
top-left corner's (0 to 255): 0 for a window of one colour, high where something is drawn on it. A
sample the display cannot give (the window not viewable) is left out.
"""

import os
import subprocess
import sys
import threading
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11  # noqa: E402

# Cells of about 6 x 6 window pixels: small enough that a 64-pixel drawing fills whole ones, few
# enough to go through in Python at once. The mean of a window scaled down this far with bilinear
# filtering is the mean of its pixels to within a unit.
CELLS = (72, 128)


def window_of(pid, done):
    """The process's first visible top-level window, once it has one (None if stdin closed first)."""
    while not done.is_set():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                               capture_output=True, text=True).stdout.split()
        if found:
            return int(found[0])
        time.sleep(0.002)
    return None


def main():
    display = Gdk.Display.open(os.environ["DISPLAY"])
    pid = None if len(sys.argv) > 1 else int(sys.stdin.readline())
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    window_id = int(sys.argv[1], 0) if pid is None else window_of(pid, done)
    if window_id is None:
        return
    window = GdkX11.X11Window.foreign_new_for_display(display, window_id)
    while not done.is_set():
        width, height = window.get_width(), window.get_height()
        shot = Gdk.pixbuf_get_from_window(window, 0, 0, width, height) if width > 0 else None
        now = time.monotonic()
        if shot is None:
            time.sleep(0.005)
            continue
        small = shot.scale_simple(*CELLS, 2)  # GDK_INTERP_BILINEAR
        data, stride, channels = small.get_pixels(), small.get_rowstride(), small.get_n_channels()
        values = [0.2126 * data[i] + 0.7152 * data[i + 1] + 0.0722 * data[i + 2]
                  for row in range(CELLS[1]) for i in range(row * stride,
                                                             row * stride + CELLS[0] * channels,
                                                             channels)]
        corner = values[0]
        print(f"{now:.4f} {sum(values) / len(values):.1f} "
              f"{max(abs(v - corner) for v in values):.1f}", flush=True)


if __name__ == "__main__":
    main()
