"""The window while its first page is awaited: the desktop's background, then the program's waiting
state (the heart, the name, a spinner), until the page paints; and at the latest a moment after the
first commit for a page that has no first contentful paint."""

import threading
import time

import desktop
from harness import (E2ETestCase, WindowSamples, accessibility_tree, pixels, send, wait_for,
                     window_png)


# The first byte of the slow home page comes this long after it is asked for.
SLOW_S = 8
# The waiting state comes about this long after the window appears (shell/first_paint.cpp).
WAITING_AFTER_S = 0.5
# A committed page without a first contentful paint is shown at the latest this long after its
# commit (shell/first_paint.cpp), here measured from its answer.
COMMIT_BOUND_S = 1.5
# Contrast (tests/e2e/window_contrast.py) of a window of one colour, and of one showing the heart.
FLAT, DRAWN = 4, 40
# A page painted in one colour, its text in that colour too: it has a first contentful paint, and
# its window is as flat as the cover's.
FLAT_PAGE = (b"<!doctype html><title>Flat home</title>"
             b"<body style='margin:0; background:#2060a0; color:#2060a0'><p>Flat home</p>")


class ContrastSamples(WindowSamples):
    """The program's window sampled from before it appears."""

    def appeared(self):
        """When the program first drew the whole window (before that it is the X server's black,
        then for a moment a part of it)."""
        return next((at for at, mean, contrast in self.samples if mean > 5 and contrast < FLAT),
                    None)


def is_pink(pixel):
    r, g, b = pixel
    return r > 200 and g < 140 and b < 150


class Waiting(E2ETestCase):
    def test_a_slow_first_page_shows_the_waiting_state_until_it_paints(self):
        # The home page's first byte comes 8 s after it is asked for. The window is sampled from
        # the moment it is on screen until the page has painted.
        self.addCleanup(self.site.route, "/", None)
        for scheme in (0, 1):
            answered = []

            def slow(handler, _):
                time.sleep(SLOW_S)
                answered.append(time.monotonic())
                send(handler, body=FLAT_PAGE)
            self.site.route("/", slow)
            with self.subTest(dark=scheme == 1), self.portal(color_scheme=scheme), \
                    ContrastSamples() as sampled, self.launched() as p:
                sampled.watch(p.pid)
                appeared = wait_for(sampled.appeared, what="the window")
                waiting = wait_for(lambda: sampled.first(appeared, lambda _, c: c >= FLAT),
                                   timeout=SLOW_S, what="the waiting state")
                whole = wait_for(lambda: sampled.first(waiting, lambda _, c: c > DRAWN),
                                 what="the whole waiting state")
                # Its content, once faded in: the heart's tile, and the busy progress bar with the
                # name.
                time.sleep(0.5)
                shot = pixels(window_png(p.window_id()))
                pink = sum(1 for pixel in shot if is_pink(pixel))
                tree = accessibility_tree(p.pid, 10, "progress bar", "Velmora")
                wait_for(lambda: answered and sampled.samples[-1][0] > answered[0] + 1 and
                         sampled.samples[-1][2] < FLAT, timeout=SLOW_S + 10, what="the page's paint")
                lifted = next(at for at, _, c in sampled.samples if at > answered[0] and c < FLAT)
                before = [at for at, _, _ in sampled.samples if appeared <= at < waiting]
                print(f"\n  {'dark' if scheme else 'light'} desktop: the waiting state "
                      f"{waiting - appeared:.3f} s after the window appeared "
                      f"({len(before)} flat samples before it), whole {whole - waiting:.3f} s "
                      f"later, {pink} heart-tile pixels; "
                      f"lifted {lifted - answered[0]:.3f} s after the answer", end=" ")
                self.assertTrue(WAITING_AFTER_S - 0.1 < waiting - appeared < WAITING_AFTER_S + 0.6,
                                waiting - appeared)
                # Nothing of it before then: the window was sampled all along.
                self.assertGreater(len(before), 20)
                self.assertLess(whole - waiting, 0.5)
                # The tile is 64 pixels square with a white heart on it.
                self.assertGreater(pink, 1500)
                self.assertIn(("progress bar", "Velmora"), tree)
                # Shown until the page has painted, lifted as soon as it has.
                self.assertTrue(all(c > DRAWN for at, _, c in sampled.samples
                                    if whole <= at < answered[0]))
                self.assertLess(lifted - answered[0], 1.0)
                self.assertNotIn(("progress bar", "Velmora"), accessibility_tree(p.pid, 1))

    def test_a_page_that_paints_at_once_never_shows_it(self):
        self.addCleanup(self.site.route, "/", None)
        self.site.route("/", lambda handler, _: send(handler, body=FLAT_PAGE))
        with ContrastSamples() as sampled, self.launched() as p:
            sampled.watch(p.pid)
            # The page's colour: the flat page's mean luminance is far below the light cover's.
            appeared = wait_for(sampled.appeared, what="the window")
            painted = wait_for(lambda: sampled.first(appeared, lambda mean, _: mean < 100),
                               what="the page's paint")
            wait_for(lambda: sampled.samples[-1][0] > painted + 2 * WAITING_AFTER_S,
                     what="a second of the page")
            print(f"\n  painted {painted - appeared:.3f} s after the window appeared; "
                  f"contrast at most {max(c for at, _, c in sampled.samples if at >= appeared):.1f}", end=" ")
            self.assertLess(painted - appeared, WAITING_AFTER_S)
            self.assertLess(max(c for at, _, c in sampled.samples if at >= appeared), FLAT)

    def test_a_page_without_contentful_paint_is_shown_soon_after_its_commit(self):
        # Neither the page's own background nor content that is all in a frame is a first
        # contentful paint, and a resource that never comes keeps the load going for good.
        hold = threading.Event()
        self.addCleanup(hold.set)
        self.addCleanup(self.site.clear_routes)
        never = b"<img src='/never.png' alt=''>"
        self.site.route("/never.png", lambda handler, _: hold.wait(60))
        self.site.route("/blue.html", lambda handler, _: send(
            handler, body=b"<!doctype html><body style='margin:0; background:#0000ff'>"))
        pages = {"background": (b"<!doctype html><title>Red</title>"
                                b"<body style='background:#ff0000'>" + never, (40, 70)),
                 "frame": (b"<!doctype html><title>Framed</title><body style='margin:0'>"
                           b"<iframe src='/blue.html' style='border:0; width:100vw; height:100vh'>"
                           b"</iframe>" + never, (5, 30))}
        for name, (page, luminance) in pages.items():
            answered = []

            def answer(handler, _, page=page):
                time.sleep(1)
                answered.append(time.monotonic())
                send(handler, body=page)
            self.site.route("/", answer)
            with self.subTest(page=name), self.portal(color_scheme=0), \
                    ContrastSamples() as sampled, self.launched() as p:
                sampled.watch(p.pid)
                low, high = luminance
                try:
                    shown = wait_for(lambda: answered and next(
                        (at for at, mean, _ in sampled.samples if at > answered[0] and
                         low < mean < high), None), timeout=20, what=f"the {name} page")
                except desktop.Failure as failure:
                    # What the window showed, so that a miss says whether the page was asked for,
                    # the window found, or the cover never lifted.
                    after = [round(mean) for at, mean, _ in sampled.samples
                             if answered and at > answered[0]]
                    raise desktop.Failure(
                        f"{failure}: {'answered' if answered else 'never asked for'}, "
                        f"{sampled.state()}; mean luminance since the answer "
                        f"{sorted(set(after))[:12]} (wanted {low} to {high})") from None
                print(f"\n  {name} page shown {shown - answered[0]:.3f} s after its answer",
                      end=" ")
                self.assertLess(shown - answered[0], COMMIT_BOUND_S + 1.0)

    # The samples are the X display's.
    test_a_slow_first_page_shows_the_waiting_state_until_it_paints.ON_WAYLAND = False
    test_a_page_that_paints_at_once_never_shows_it.ON_WAYLAND = False
    test_a_page_without_contentful_paint_is_shown_soon_after_its_commit.ON_WAYLAND = False
