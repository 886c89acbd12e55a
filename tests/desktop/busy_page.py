"""The site's side of the busy page (tests/e2e/pages/shared/busy.html): what it reports and the
counts it gives when asked. The end-to-end cases and the benchmark's hidden-window figures share
it."""

import json
import os
import threading
import time

from . import Failure, send

PAGE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e", "pages",
                    "shared", "busy.html")


class BusyPage:
    """Serves the busy page at `path` of a Site and notes what it reports, each report with its
    monotonic arrival time."""

    def __init__(self, site, path="/"):
        with open(PAGE, "rb") as f:
            self.body = f.read()
        self.events = []  # dicts with "type", the page's counts and "arrived"
        self._replies = []
        self._asks = 0
        self._changed = threading.Condition()
        self.site = site
        self.path = path
        site.route(path, lambda handler, _: send(handler, 200, self.body))
        site.route("/busy/event", self._event)
        site.route("/busy/counts", self._counts)
        site.route("/busy/ask", self._ask)

    def close(self):
        for path in (self.path, "/busy/event", "/busy/counts", "/busy/ask"):
            self.site.route(path, None)
        with self._changed:
            self._asks = -1
            self._changed.notify_all()

    def _note(self, body, into):
        report = json.loads(body)
        report["arrived"] = time.monotonic()
        with self._changed:
            into.append(report)
            self._changed.notify_all()

    def _event(self, handler, body):
        self._note(body, self.events)
        send(handler, 204, b"", "text/plain")

    def _counts(self, handler, body):
        self._note(body, self._replies)
        send(handler, 204, b"", "text/plain")

    def _ask(self, handler, _):
        # Held until the counts are wanted; a page that waits long asks again.
        with self._changed:
            asked = self._changed.wait_for(lambda: self._asks != 0, timeout=20)
            if asked and self._asks > 0:
                self._asks -= 1
        send(handler, 200, b"counts" if asked and self._asks >= 0 else b"again", "text/plain")

    def counts(self, timeout=15):
        """The page's counts now: frames, ticks, state, focused, value, wall."""
        with self._changed:
            seen = len(self._replies)
            self._asks += 1
            self._changed.notify_all()
            if not self._changed.wait_for(lambda: len(self._replies) > seen, timeout=timeout):
                raise Failure(f"the busy page gave no counts within {timeout} s")
            return self._replies[seen]

    def event(self, kind, since=0.0, where=lambda e: True, timeout=15):
        """The first report of a kind that arrived at or after `since` (monotonic) and matches."""
        def found():
            return next((e for e in self.events if e["type"] == kind and e["arrived"] >= since
                         and where(e)), None)
        with self._changed:
            if not self._changed.wait_for(found, timeout=timeout):
                raise Failure(f"the busy page sent no {kind!r} report within {timeout} s")
            return found()
