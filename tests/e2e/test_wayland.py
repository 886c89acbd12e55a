"""What only a Wayland session shows: the compositor's view of the window, its closing and resizing.
Runs in the Wayland run (run.py --wayland) and is skipped on X11."""

import os

import harness
from harness import E2ETestCase, on_wayland, process_environment, wait_for, web_process


@on_wayland
class OnWayland(E2ETestCase):
    def setUp(self):
        super().setUp()
        if not harness.ENV.wayland:
            self.skipTest("a case of the Wayland run")

    def toplevel(self, pid):
        return wait_for(lambda: harness.ENV.toplevels(pid), what="the toplevel")[0]

    def test_window_and_web_process_use_the_wayland_display_and_close_with_zero(self):
        with self.portal(color_scheme=None), self.launched() as p:
            window = self.toplevel(p.pid)
            self.assertEqual((window["app_id"], window["title"]), (harness.APP_NAME, "Velmora"))
            self.assertEqual(window["width"], 430)
            wait_for(lambda: self.site.requests("/"), what="the home page request")
            seen = process_environment(web_process(p.pid))
            self.assertEqual(seen.get("WAYLAND_DISPLAY"), os.environ["WAYLAND_DISPLAY"])
            self.assertNotIn("DISPLAY", seen)
            p.close()
            self.assertEqual(p.wait(), 0)
            # The compositor forgets the window once it has handled the client's disconnect.
            wait_for(lambda: harness.ENV.toplevels(p.pid) == [], what="the window to go")
            self.assertEqual(p.stderr(), "")

    def test_page_follows_the_compositors_size_down_to_the_minimum(self):
        with self.driven() as d:
            pid = d.program_pid()
            title_bar = self.toplevel(pid)["height"] - d.execute_script("return innerHeight")
            cases = [  # (size asked by the compositor, page size)
                ((100, 100), (360, 600)),
                ((1000, 900), (1000, 900 - title_bar)),
                ((430, 760 + title_bar), (430, 760)),
            ]
            for asked, expected in cases:
                with self.subTest(asked=asked):
                    self.assertEqual(harness.ENV.resize(pid, *asked), 1)
                    wait_for(lambda: tuple(d.execute_script("return [innerWidth, innerHeight]"))
                             == expected, what=f"the page to be {expected}")
