"""A web process that dies does not take the program down."""

import contextlib
import os
import signal
import threading
import time

import harness
from harness import (E2ETestCase, accessibility_tree, alive, descendants, on_wayland, send, wait_for,
                     web_process, windows_of)

HERE = os.path.dirname(os.path.abspath(__file__))


def rss_mb(pid):
    """The resident memory of a process in MB, 0 once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) // 1024
    except OSError:
        pass
    return 0


# A home page that tells the site its own clock (milliseconds since the epoch) ten times a second.
TICKING_HOME = """<!doctype html><title>Test home</title><script>
  setInterval(() => { fetch('/crash/tick?' + Date.now()); }, 100);
</script>"""


def web_processes(pid):
    return [p for p, comm in descendants(pid) if comm and comm.startswith("WebKitWebProces")]


@on_wayland
class WebProcessCrash(E2ETestCase):
    def test_killed_web_process_brings_the_page_back(self):
        cases = [  # (when the process dies, whether the site holds the home page until it has)
            ("after the page loaded", False),
            ("before the page committed", True),
        ]
        for when, held in cases:
            with self.subTest(when):
                killed = threading.Event()

                # Answered once the process that asked is dead, so that it dies before its page
                # commits; the reload's request is answered at once.
                def home(request, body):
                    killed.wait(30)
                    with contextlib.suppress(OSError):  # the killed process's connection is gone
                        send(request, body="<!doctype html><title>Test home</title>")
                self.site.route("/", home if held else None)
                self.addCleanup(self.site.route, "/", None)
                self.addCleanup(killed.set)
                self.site.clear()
                with self.launched() as p:
                    window = p.window_id()
                    wait_for(lambda: self.site.requests("/"), what="the home page")
                    if not held:
                        self.documents(p, "Test home")
                    victims = wait_for(lambda: web_processes(p.pid), what="the web process")
                    for victim in victims:
                        os.kill(victim, signal.SIGKILL)
                    killed.set()
                    # The first crash brings the page back at once, in a new web process.
                    wait_for(lambda: len(self.site.requests("/")) == 2, what=f"the page ({when})")
                    self.assertTrue(p.alive())
                    self.assertEqual(windows_of(p.pid), [window])
                    self.assertNotEqual(web_processes(p.pid), victims)
                    p.close()
                    self.assertEqual(p.wait(), 0)
                    self.assertEqual(p.stderr(), "")

    def kill(self, p):
        """Kills the page's web processes; returns when it happened."""
        victims = wait_for(lambda: [v for v in web_processes(p.pid) if alive(v)],
                           what="a web process")
        for victim in victims:
            os.kill(victim, signal.SIGKILL)
        return time.monotonic()

    def documents(self, p, wanted):
        """The names of the documents in the program's accessibility tree once `wanted` is one."""
        return [name for role, name in accessibility_tree(p.pid, 20, "document web", wanted)
                if role == "document web"]

    def test_crashes_that_keep_coming_show_the_notice_and_the_page_returns_each_time(self):
        # WebDriver ends its session with a crashed page, so the program runs on its own here and
        # the notice is read from the accessibility tree, where a document is named by its title.
        with self.launched() as p:
            p.window_id()
            wait_for(lambda: self.site.requests("/"), what="the home page")
            returns = []
            # Killed again 2 s and then 30 s after the page came back: the second and third come
            # back after 2 s and 4 s, with the notice in between.
            for n, after in enumerate((0, 2, 30)):
                time.sleep(after)
                killed = self.kill(p)
                if n > 0:
                    # The crash notice, with its control, in place of the page.
                    tree = accessibility_tree(p.pid, 20, "heading", "Something went wrong",
                                              "push button", "Try again")
                    self.assertIn(("document web", "Velmora"), tree, f"crash {n + 1}")
                    self.assertIn(("heading", "Something went wrong"), tree, f"crash {n + 1}")
                    self.assertIn(("push button", "Try again"), tree, f"crash {n + 1}")
                wait_for(lambda: len(self.site.requests("/")) == n + 2, timeout=90,
                         what=f"the page after crash {n + 1}")
                returns.append(time.monotonic() - killed)
                self.assertIn("Test home", self.documents(p, "Test home"))
            print("\n  page back after " + ", ".join(f"{t:.2f} s" for t in returns), end=" ")
            self.assertLess(returns[0], 2)
            self.assertGreaterEqual(returns[1], 2)
            self.assertGreaterEqual(returns[2], 4)
            p.close()
            status = p.wait()
            self.assertEqual((status, p.stderr()), (0, ""))

    def test_try_again_on_the_crash_notice_brings_the_page_back_at_once(self):
        # The crash back-off ten minutes long: within this case only the control brings the page
        # back after the second crash. It is pressed as a screen reader's user does.
        with self.launched(env={"VELMORA_TEST_RETRY_DELAY_MS": "600000"}) as p:
            p.window_id()
            wait_for(lambda: self.site.requests("/"), what="the home page")
            self.documents(p, "Test home")
            self.kill(p)
            wait_for(lambda: len(self.site.requests("/")) == 2, what="the page after the crash")
            self.documents(p, "Test home")
            self.kill(p)
            harness.press(p.pid, "push button", "Try again")
            wait_for(lambda: len(self.site.requests("/")) == 3, what="the page after Try again")
            self.assertIn("Test home", self.documents(p, "Test home"))
            p.close()
            self.assertEqual((p.wait(), p.stderr()), (0, ""))

    def test_a_runaway_page_is_stopped_at_the_memory_limit_and_comes_back(self):
        served = []

        def home(request, body):
            # The runaway page once; the ordinary page when it comes back.
            name = "runaway.html" if not served else "../index.html"
            served.append(name)
            with open(os.path.join(harness.PAGES, "crash", name), "rb") as f:
                send(request, body=f.read())
        self.site.route("/", home)
        self.addCleanup(self.site.route, "/", None)
        limit_mb = 300
        with self.launched(env={"VELMORA_TEST_WEB_MEMORY_LIMIT_MB": str(limit_mb)}) as p:
            window = p.window_id()
            victim = web_process(p.pid)
            peak = [0]

            def stopped():
                peak[0] = max(peak[0], rss_mb(victim))
                return not alive(victim)
            wait_for(stopped, timeout=60, interval=0.02, what="the runaway page's process to end")
            wait_for(lambda: len(served) == 2, what="the page again")
            print(f"\n  the runaway page reached {peak[0]} MB (limit {limit_mb} MB)", end=" ")
            self.assertGreater(peak[0], limit_mb * 0.8)
            self.assertTrue(p.alive())
            self.assertEqual(windows_of(p.pid), [window])
            p.close()
            self.assertEqual(p.wait(), 0)
            # The engine's web process says why it ends itself; nothing else is written.
            self.assertRegex(p.stderr(), r"^Unable to shrink memory footprint of process \(\d+ MB\) "
                                         rf"below the kill thresold \({limit_mb} MB\)\. Killed\n$")

    def test_segfault_signal_leaves_the_program_working(self):
        # The engine's own fault handling may keep the web process alive through a SIGSEGV sent
        # from outside; either way the program must stay up and usable.
        self.site.route("/", lambda request, body: send(request, body=TICKING_HOME))
        self.addCleanup(self.site.route, "/", None)
        with self.launched() as p:
            window = p.window_id()
            wait_for(lambda: self.site.requests("/crash/tick"), what="the page's first tick")
            victims = wait_for(lambda: web_processes(p.pid), what="the web process")
            for victim in victims:
                os.kill(victim, signal.SIGSEGV)
            sent_ms = time.time() * 1000

            # Either the page ran on after the signal had reached its process (a tick stamped
            # later), or the program has brought it back in a new one.
            def outcome():
                if len(self.site.requests("/")) > 1:
                    return "brought back"
                ticks = self.site.requests("/crash/tick")
                return max(float(r["path"].partition("?")[2]) for r in ticks) > sent_ms and "ran on"
            print(f"\n  the page {wait_for(outcome, what='the signal to be dealt with')}", end=" ")
            self.assertTrue(p.alive())
            self.assertEqual(windows_of(p.pid), [window])
            # The same process, or the one the reload started once it has come up.
            wait_for(lambda: [v for v in web_processes(p.pid) if alive(v)], what="a web process")
            p.close()
            self.assertEqual(p.wait(), 0)
