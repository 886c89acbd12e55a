"""A page of thirty photos whose service fails partway through: the cases of a member's reload."""

import struct
import threading
import zlib

from desktop import send

COUNT = 30
# The service answers this many photos before it fails.
BEFORE_FAILING = 11


def pixel_png():
    """A photo of one red pixel."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"\x00\xff\x00\x00\xff")) + chunk(b"IEND", b""))


PIXEL_PNG = pixel_png()


class FailingPhotos:
    """A route for the photos: the first BEFORE_FAILING are answered; each one asked for after
    them is given to `fail(request)` instead, until `well` is set. `answered` lists the paths of
    those answered."""

    def __init__(self, fail, well):
        self.answered = []
        self._fail, self._well = fail, well
        self._lock = threading.Lock()

    def __call__(self, request, body):
        with self._lock:
            failing = len(self.answered) >= BEFORE_FAILING and not self._well.is_set()
            if not failing:
                self.answered.append(request.path)
        if failing:
            self._fail(request)
            return
        try:
            send(request, body=PIXEL_PNG, content_type="image/png")
        except OSError:
            pass  # a member's reload cancels what the page still loads
