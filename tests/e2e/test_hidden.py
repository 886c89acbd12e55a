"""A window nobody sees costs nothing: while it is off screen its page is hidden and draws no frames,
and once it is back the page is visible and draws at once, on both of the engine's rendering paths."""

import time

import harness
from desktop.busy_page import BusyPage
from harness import E2ETestCase, on_wayland, wait_for, x

# WEBKIT_DISABLE_DMABUF_RENDERER: the program's own choice on a machine without a GPU (this one),
# and the engine's default path, which a machine with one keeps.
RENDERING_PATHS = ("1", "0")


def x11_states(window):
    """(what, take the window off screen, bring it back) as a member does on X11."""
    return [
        ("minimised", lambda: x("xdotool", "windowminimize", str(window)),
         lambda: x("wmctrl", "-i", "-a", hex(window))),
        ("on another workspace", lambda: x("wmctrl", "-s", "1"), lambda: x("wmctrl", "-s", "0")),
    ]


def wayland_states(pid):
    return [("minimised by the compositor", lambda: harness.ENV.hide(pid),
             lambda: harness.ENV.show(pid))]


@on_wayland
class HiddenWindow(E2ETestCase):
    def assert_hidden_and_still(self, page, since):
        page.event("visibility", since, lambda e: e["state"] == "hidden")
        first = page.counts()
        # The page's timers go on, slowed down: once they have ticked twice more, its event loop
        # has run for a while, and any animation frame would have come meanwhile.
        later = wait_for(lambda: (lambda c: c["ticks"] >= first["ticks"] + 2 and c)(page.counts()),
                         timeout=20, interval=0.2, what="two more timer ticks")
        self.assertEqual((later["state"], later["frames"]), ("hidden", first["frames"]))

    def assert_visible_and_drawing(self, page, since):
        page.event("visibility", since, lambda e: e["state"] == "visible")
        page.event("frame", since)  # the first frame after the pause

    def test_off_screen_the_page_is_hidden_and_still_and_back_it_draws_at_once(self):
        for rendering in RENDERING_PATHS:
            with self.subTest(WEBKIT_DISABLE_DMABUF_RENDERER=rendering):
                page = BusyPage(self.site)
                self.addCleanup(page.close)
                with self.launched(env={"WEBKIT_DISABLE_DMABUF_RENDERER": rendering}) as p:
                    window = p.window_id()
                    page.event("ready")
                    shown = page.counts()
                    self.assertEqual(shown["state"], "visible")
                    wait_for(lambda: page.counts()["frames"] > shown["frames"] + 10,
                             what="frames of the shown page")
                    states = wayland_states(p.pid) if harness.ENV.wayland else x11_states(window)
                    for what, leave, come_back in states:
                        with self.subTest(state=what):
                            since = time.monotonic()
                            leave()
                            try:
                                self.assert_hidden_and_still(page, since)
                            finally:
                                since = time.monotonic()
                                come_back()
                            self.assert_visible_and_drawing(page, since)
                            if not harness.ENV.wayland:
                                # The field the member was typing in has the keyboard again.
                                typed = page.counts()["value"] + "ab"
                                x("xdotool", "type", "--delay", "30", "ab")
                                page.event("input", since, lambda e: e["value"] == typed)
                    p.close()
                    self.assertEqual(p.wait(), 0)
                    self.assertEqual(p.stderr(), "")
                page.close()
