"""A web process that dies does not take the program down."""

import contextlib
import os
import signal
import time

from harness import E2ETestCase, alive, descendants, on_wayland, send, wait_for, windows_of


def web_processes(pid):
    return [p for p, comm in descendants(pid) if comm and comm.startswith("WebKitWebProces")]


@on_wayland
class WebProcessCrash(E2ETestCase):
    def test_killed_web_process_is_replaced_once(self):
        def slow(request, body):
            time.sleep(2)
            with contextlib.suppress(OSError):  # the killed process's connection may be gone
                send(request, body="<!doctype html><title>Test home</title>")

        cases = [  # (when the process dies, how the home page is answered)
            ("after the page loaded", None),
            ("before the page committed", slow),
        ]
        for when, route in cases:
            with self.subTest(when):
                self.site.route("/", route)
                self.addCleanup(self.site.route, "/", None)
                self.site.clear()
                self.kill_twice(when)

    def kill_twice(self, when):
        with self.launched() as p:
            window = p.window_id()
            wait_for(lambda: self.site.requests("/"), what="the home page")
            victims = wait_for(lambda: web_processes(p.pid), what="the web process")
            for victim in victims:
                os.kill(victim, signal.SIGKILL)
            first_kill = time.monotonic()
            # The page comes back in a new web process.
            wait_for(lambda: len(self.site.requests("/")) == 2, what=f"the page again ({when})")
            self.assertTrue(p.alive())
            self.assertEqual(windows_of(p.pid), [window])
            self.assertNotEqual(web_processes(p.pid), victims)

            # A second crash soon after leaves the view empty instead of looping.
            time.sleep(0.5)
            for victim in wait_for(lambda: web_processes(p.pid), what="a new web process"):
                os.kill(victim, signal.SIGKILL)
            apart = time.monotonic() - first_kill
            time.sleep(2.5)
            self.assertTrue(p.alive())
            # "Soon" is within the program's ten seconds; a slower machine is told apart here.
            self.assertEqual(len(self.site.requests("/")), 2, f"the crashes were {apart:.1f} s apart")
            self.assertEqual(windows_of(p.pid), [window])
            p.close()
            self.assertEqual(p.wait(), 0)
            self.assertEqual(p.stderr(), "")

    def test_segfault_signal_leaves_the_program_working(self):
        # The engine's own fault handling may keep the web process alive through a SIGSEGV sent
        # from outside; either way the program must stay up and usable.
        with self.launched() as p:
            window = p.window_id()
            wait_for(lambda: self.site.requests("/"), what="the home page")
            for victim in wait_for(lambda: web_processes(p.pid), what="the web process"):
                os.kill(victim, signal.SIGSEGV)
            time.sleep(1.5)
            self.assertTrue(p.alive())
            self.assertEqual(windows_of(p.pid), [window])
            # The same process, or the one the reload started once it has come up.
            wait_for(lambda: [v for v in web_processes(p.pid) if alive(v)], what="a web process")
            p.close()
            self.assertEqual(p.wait(), 0)
