"""Start-up, the main window, its icon, storage, and exit, seen from outside the process."""

import os
import re
import stat
import subprocess
import time

import harness
from harness import E2ETestCase, geometry, on_wayland, send, wait_for, xprop

REPORT = re.compile(r"^velmora: thread '([^']+)' failed at ([\w/.]+):(\d+): (.*)$")


class StartupFailures(E2ETestCase):
    def run_program(self, args=(), env=None, binary=None, timeout=30):
        return subprocess.run([binary or harness.ENV.binary, *args], env=self.program_env(env),
                              capture_output=True, text=True, errors="replace", timeout=timeout)

    def assert_report(self, stderr, thread, message_start):
        lines = stderr.splitlines()
        self.assertEqual(len(lines), 1, stderr)
        match = REPORT.match(lines[0])
        self.assertIsNotNone(match, lines[0])
        self.assertEqual(match.group(1), thread)
        self.assertTrue(match.group(4).startswith(message_start), match.group(4))

    def test_no_display(self):
        env = self.program_env()
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        result = subprocess.run([harness.ENV.binary], env=env, capture_output=True, text=True,
                                timeout=30)
        self.assertEqual(result.returncode, 101)
        self.assert_report(result.stderr, "main", "Failed to initialize gtk backend!")
        self.assertFalse(os.path.exists(self.web_data_directory))

    def test_display_that_cannot_be_opened(self):
        result = self.run_program(["--display=:9999"])
        self.assertEqual(result.returncode, 101)
        self.assert_report(result.stderr, "main", "Failed to initialize gtk backend!")

    def test_argument_that_is_not_utf8(self):
        result = subprocess.run([harness.ENV.binary, b"caf\xe9"], env=self.program_env(),
                                capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 101)
        self.assert_report(result.stderr.decode(), "main", "expected a value, found an error")

    def test_blocked_data_directory(self):
        blocker = os.path.join(self.workdir, "file")
        with open(blocker, "w") as f:
            f.write("in the way")
        result = self.run_program(env={"XDG_DATA_HOME": blocker})
        self.assertEqual(result.returncode, 101)
        self.assert_report(result.stderr, "main", "Failed to setup app: ")
        self.assertIn(blocker, result.stderr)
        self.assertIn("Not a directory", result.stderr)

    def test_context_routine_failure(self):
        probe = os.path.join(os.path.dirname(os.path.dirname(harness.ENV.binary)), "tests", "unit",
                             "startup_probe")
        result = self.run_program(["context-fails"], binary=probe)
        self.assertEqual(result.returncode, 101)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 2, result.stderr)
        match = REPORT.match(lines[0])
        self.assertIsNotNone(match, lines[0])
        self.assertEqual(match.group(1), "generated context creation")
        self.assertEqual(match.group(4), "the window URL did not parse")
        self.assertIn("generated application context panicked during creation", lines[1])
        self.assertFalse(lines[1].startswith("velmora: thread"))

    def test_context_thread_cannot_start(self):
        probe = os.path.join(os.path.dirname(os.path.dirname(harness.ENV.binary)), "tests", "unit",
                             "startup_probe")
        result = self.run_program(["no-thread"], binary=probe)
        self.assertEqual(result.returncode, 101)
        self.assert_report(result.stderr, "main", "unable to create thread with 8MiB stack: os error")


class MainWindow(E2ETestCase):
    def test_window_geometry_state_and_icon(self):
        with self.launched() as p:
            window = p.window_id()
            wait_for(lambda: "_NET_WM_STATE_ABOVE" in xprop(window, "_NET_WM_STATE"),
                     what="keep-above")
            props = xprop(window, "WM_NAME", "_NET_WM_NAME", "WM_NORMAL_HINTS", "_NET_WM_ICON")
            self.assertIn('_NET_WM_NAME(UTF8_STRING) = "Velmora"', props)
            self.assertIn("program specified minimum size: 360 by 600", props)
            self.assertNotIn("maximum size", props)
            self.assertIn("Icon (32 x 32)", props)

            g = geometry(window)
            self.assertEqual((g["width"], g["height"]), (430, 760))
            screen_w, screen_h = 1280, 1024
            frame = harness.x("xprop", "-id", str(window), "_NET_FRAME_EXTENTS")
            left, right, top, bottom = [int(v) for v in frame.split("=")[1].split(",")]
            outer_x, outer_y = g["x"] - left, g["y"] - top
            outer_w, outer_h = g["width"] + left + right, g["height"] + top + bottom
            self.assertLessEqual(abs(outer_x + outer_w / 2 - screen_w / 2), 2, g)
            # The toolkit centres the window by its own size; the title bar then sits above it.
            self.assertLessEqual(abs(outer_y + outer_h / 2 - screen_h / 2), top, g)

            # The home page is asked for at once.
            wait_for(lambda: self.site.requests("/"), what="the home page request")

            p.close()
            self.assertEqual(p.wait(), 0)
            self.assertEqual(p.stderr(), "")

    def test_icon_pixels_are_the_compiled_in_heart_at_four_sizes(self):
        assets = os.path.join(os.path.dirname(os.path.dirname(harness.ENV.binary)), "assets")
        def icon_property(window):
            # All four sizes: more than xprop prints of a property by default.
            out = xprop(window, "-len", "2000000", "-notype", "32c", "_NET_WM_ICON")
            return [int(v) for v in out.split("=", 1)[1].replace("\n", " ").split(",")] \
                if "=" in out else []
        with self.launched() as p:
            window = p.window_id()
            # The larger sizes are added once the window is mapped.
            numbers = wait_for(lambda: (lambda n: n if len(n) > 2 + 32 * 32 else None)(
                icon_property(window)), what="the larger icons")
        # The property is a sequence of width, height, pixels; the small one first.
        offered = []
        while numbers:
            width, height = numbers[:2]
            offered.append((width, height, numbers[2:2 + width * height]))
            numbers = numbers[2 + width * height:]
        self.assertEqual([(w, h) for w, h, _ in offered], [(s, s) for s in (32, 64, 128, 256)])
        for size, _, argb in offered:
            with open(os.path.join(assets, f"icon{size}.rgba"), "rb") as f:
                rgba = f.read()
            expected = [(a << 24) | (r << 16) | (g << 8) | b
                        for r, g, b, a in zip(*[iter(rgba)] * 4)]
            self.assertTrue(argb == expected, f"the {size} x {size} icon's pixels differ")

    def test_resizing_stops_at_the_minimum(self):
        with self.launched() as p:
            window = p.window_id()
            harness.x("xdotool", "windowsize", str(window), "100", "100")

            def size():
                g = geometry(window)
                return g["width"], g["height"]
            wait_for(lambda: size() != (430, 760), what="the window manager's resize")
            self.assertEqual(size(), (360, 600))
            harness.x("xdotool", "windowsize", str(window), "1000", "900")
            wait_for(lambda: geometry(window)["width"] == 1000, what="the window to grow")

    @on_wayland
    def test_closing_while_the_page_loads(self):
        def never_answer(handler, body):
            time.sleep(20)

        self.site.route("/", never_answer)
        try:
            with self.launched() as p:
                p.window_id()
                wait_for(lambda: self.site.requests("/"), what="the home page request")
                p.close()
                self.assertEqual(p.wait(), 0)
        finally:
            self.site.route("/", None)


class Storage(E2ETestCase):
    @on_wayland
    def test_data_directory_and_cookie_file(self):
        def set_cookie(handler, body):
            send(handler, body="<title>cookie</title>",
                 headers=[("Set-Cookie", "session=s3cr3t; Max-Age=86400; Path=/")])

        self.site.route("/", set_cookie)
        try:
            with self.launched() as p:
                p.window_id()
                wait_for(lambda: self.site.requests("/"), what="the home page request")
                directory = self.web_data_directory
                self.assertEqual(stat.S_IMODE(os.stat(directory).st_mode), 0o700)
                cookies = os.path.join(directory, "cookies")
                self.assertEqual(stat.S_IMODE(os.stat(cookies).st_mode), 0o600)
                wait_for(lambda: "s3cr3t" in open(cookies).read(), what="the stored cookie")
                p.close()
                self.assertEqual(p.wait(), 0)
            self.assertIn("session\ts3cr3t", open(cookies).read())
            self.assertEqual(stat.S_IMODE(os.stat(cookies).st_mode), 0o600)

            # The next run sends it again.
            self.site.clear()
            with self.launched() as p:
                request = wait_for(lambda: self.site.requests("/"), what="the second home request")
                self.assertIn("session=s3cr3t", request[0]["headers"].get("Cookie", ""))
                p.close()
                self.assertEqual(p.wait(), 0)
        finally:
            self.site.route("/", None)

    def test_missing_parents_are_created(self):
        nested = os.path.join(self.workdir, "a", "b")
        with self.launched(env={"XDG_DATA_HOME": nested}) as p:
            p.window_id()
            directory = os.path.join(nested, harness.APP_NAME)
            wait_for(lambda: os.path.isdir(directory), what="the data directory")
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.workdir, "a")).st_mode), 0o700)
            p.close()
            self.assertEqual(p.wait(), 0)


class CommandLine(E2ETestCase):
    def test_toolkit_options_are_honoured_and_the_rest_ignored(self):
        display = os.environ["DISPLAY"]
        env = {"DISPLAY": None}  # only --display can make the start work
        with self.launched(args=[f"--display={display}", "https://elsewhere.example/", "--bogus",
                                 "-x"], env=env) as p:
            p.window_id()
            # The home page loads, not an address from the command line.
            wait_for(lambda: self.site.requests("/"), what="the home page request")
            p.close()
            self.assertEqual(p.wait(), 0)
            self.assertEqual(p.stderr(), "")
