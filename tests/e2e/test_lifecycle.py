"""Window and web-view lifecycle: navigation, new windows, self-closing pages, appearance."""

import os
import select
import subprocess
import sys
import time

import harness
from harness import (REFUSED_SET_TITLE, ROUND_TRIP, E2ETestCase, WindowSamples,
                     accessibility_tree,
                     across_navigation, geometry, on_wayland, page_json, send, wait_for,
                     window_manager_caught_up, windows_of)

HERE = os.path.dirname(os.path.abspath(__file__))


def serve_file(name, then=""):
    """Answers with a page of pages/lifecycle, and markup after it."""
    path = os.path.join(HERE, "pages", "lifecycle", name)

    def handler(request, body):
        with open(path, "rb") as f:
            send(request, body=f.read() + then.encode())
    return handler


@on_wayland
class Navigation(E2ETestCase):
    def test_link_to_another_site_stays_in_the_view(self):
        with self.driven() as d:
            d.get(self.site.url("/lifecycle/links.html"))
            d.find_element("id", "other-site").click()
            wait_for(lambda: across_navigation(lambda: d.title) == "Other site", what="the other site")
            self.assertEqual(d.current_url, "http://localhost:38517/lifecycle/other.html")
            self.assertEqual(len(d.window_handles), 1)
            self.assertEqual(len(windows_of(d.program_pid())), 1)

    def test_new_window_requests_never_make_a_window(self):
        with self.driven() as d:
            d.get(self.site.url("/lifecycle/links.html"))
            d.find_element("id", "blank").click()
            d.find_element("id", "open").click()
            wait_for(lambda: d.execute_script("return window.opened !== undefined"),
                     what="the page's window.open")
            opened = d.execute_script("return window.opened")
            # The program takes the page's requests in order, and its answer to a later invoke
            # comes after it has dealt with both new-window requests.
            self.assertEqual(page_json(d, ROUND_TRIP), {"ok": {"error": REFUSED_SET_TITLE}})
            if not harness.ENV.wayland:
                window_manager_caught_up(windows_of(d.program_pid())[0])
            self.assertFalse(opened)
            self.assertEqual(d.title, "Links")
            self.assertEqual(len(d.window_handles), 1)
            self.assertEqual(len(windows_of(d.program_pid())), 1)
            self.assertEqual([r["path"] for r in self.site.requests()
                              if r["path"].startswith("/lifecycle/other.html")], [])


class Closing(E2ETestCase):
    def home(self, name, then=""):
        self.site.route("/", serve_file(name, then))
        self.addCleanup(self.site.route, "/", None)

    def test_page_that_closes_itself_leaves_an_empty_window(self):
        self.home("closes-itself.html")
        with self.launched() as p:
            window = p.window_id()
            shot = os.path.join(self.workdir, "shot.png")

            def centre_colour():
                subprocess.run(["import", "-window", str(window), shot], check=True)
                return subprocess.run(["convert", shot, "-format", "%[pixel:p{215,400}]", "info:"],
                                      capture_output=True, text=True, check=True).stdout

            close_now = []
            self.site.route("/lifecycle/close-now",
                            lambda request, body: send(request, body="yes" if close_now else "no",
                                                       content_type="text/plain"))
            self.addCleanup(self.site.route, "/lifecycle/close-now", None)
            wait_for(lambda: centre_colour() in ("srgb(255,0,0)", "red"), what="the red page")
            # The page closes itself; its content goes, the window stays.
            close_now.append(True)
            wait_for(lambda: centre_colour() not in ("srgb(255,0,0)", "red"), what="the page to go")
            # Asked after that, the program itself (its main loop serves the accessibility tree)
            # shows the window there with nothing in it.
            self.assertEqual(accessibility_tree(p.pid, 20, "frame", "Velmora"),
                             [("application", harness.APP_NAME), ("frame", "Velmora")])
            window_manager_caught_up(window)
            self.assertTrue(p.alive())
            self.assertEqual(windows_of(p.pid), [window])
            p.close()
            self.assertEqual(p.wait(), 0)
            self.assertEqual(p.stderr(), "")

    # X11 only: the engine lets only a page the user has used object to leaving, and the Wayland
    # desktop has no way to click.
    def test_page_cannot_object_to_closing(self):
        # The page says when its objection is in place: its scripts run in order.
        self.home("objects.html", "<script>fetch('/lifecycle/armed')</script>")
        with self.launched() as p:
            window = p.window_id()
            wait_for(lambda: self.site.requests("/lifecycle/armed"), what="the page's objection")
            subprocess.run(["xdotool", "mousemove", "--window", str(window), "100", "100",
                            "click", "1"], check=True)
            wait_for(lambda: self.site.requests("/lifecycle/used"), what="the click")
            p.close()
            self.assertEqual(p.wait(), 0)


DARK = "return matchMedia('(prefers-color-scheme: dark)').matches"


@on_wayland
class Appearance(E2ETestCase):
    def test_follows_the_portal_at_start_and_on_change(self):
        with self.portal(color_scheme=1) as portal, self.driven() as d:
            d.get(self.site.url("/"))
            wait_for(lambda: d.execute_script(DARK) is True, what="dark at start")
            portal.set_color_scheme(0)
            wait_for(lambda: d.execute_script(DARK) is False, what="light after the change")
            portal.set_color_scheme(1)
            wait_for(lambda: d.execute_script(DARK) is True, what="dark after the change")
            self.assertEqual(portal.reads(), 1)

    def test_light_scheme_at_start(self):
        # The toolkit's own setting says dark, so only the portal's answer makes the page light.
        settings = os.path.join(self.workdir, "config", "gtk-3.0")
        os.makedirs(settings)
        with open(os.path.join(settings, "settings.ini"), "w") as ini:
            ini.write("[Settings]\ngtk-application-prefer-dark-theme=true\n")
        env = {"XDG_CONFIG_HOME": os.path.join(self.workdir, "config")}
        with self.portal(color_scheme=0) as portal, self.driven(env) as d:
            d.get(self.site.url("/"))
            wait_for(lambda: portal.reads() == 1, what="the portal to be read")
            self.assertIs(d.execute_script(DARK), False)

    def test_no_portal_changes_nothing(self):
        for scheme in (None, "absent"):
            with self.subTest(portal=scheme):
                if scheme is None:
                    context = self.portal(color_scheme=None)
                else:
                    context = _nothing()
                with context, self.driven() as d:
                    d.get(self.site.url("/"))
                    self.assertIs(d.execute_script(DARK), False)
                    self.assertEqual(page_json(d, "return document.title"), {"ok": "Test home"})
                    # Read unfiltered: the program says nothing of the portal; on Wayland the
                    # toolkit in the engine's web process does, in its own record, and only that.
                    said = [line for line in self.stderr_text(raw=True).splitlines()
                            if "portal" in line.lower()]
                    if harness.ENV.wayland:
                        self.assertTrue(all(line.startswith("(WebKitWebProcess:") for line in said),
                                        said)
                    else:
                        self.assertEqual(said, [])

    def test_slow_portal_does_not_hold_the_page(self):
        with self.portal(color_scheme=1, delay_ms=4000) as portal, self.launched() as p:
            wait_for(lambda: self.site.requests("/"), what="the home page request")
            self.assertEqual(portal.reads(), 0, "the page waited for the portal")
            p.close()
            self.assertEqual(p.wait(), 0)


    def test_a_slow_first_page_shows_the_desktops_background_until_it_paints(self):
        # A home page answered 3 s after it is asked for, whole or its head at once and its body
        # then; the window is sampled from the moment it is on screen until the page has painted.
        # Without a background of its own the page is the engine's white once it paints; with a
        # dark one, no sample at all may be bright (a white frame between the answer and the
        # page's paint would be).
        head = b"<!doctype html><title>Slow home</title>" + b" " * 2048
        plain, dark_page = b"<p>Slow home</p>", b"<body style='background: #1f1f1f'><p>Slow home"

        def whole(handler, answered, body):
            time.sleep(3)
            answered.append(time.monotonic())
            send(handler, body=head + body)

        def head_first(handler, answered, body):
            handler.send_response(200)
            handler.send_header("Content-Type", "text/html; charset=utf-8")
            handler.send_header("Connection", "close")
            handler.end_headers()
            handler.wfile.write(head)
            handler.wfile.flush()
            time.sleep(3)
            answered.append(time.monotonic())
            handler.wfile.write(body)
            handler.close_connection = True

        self.addCleanup(self.site.route, "/", None)
        for scheme, answer, body in ((1, whole, plain), (0, whole, plain), (1, head_first, plain),
                                     (1, whole, dark_page)):
            answered, dark = [], scheme == 1
            self.site.route("/", lambda handler, _, answer=answer, body=body:
                            answer(handler, answered, body))
            painted = (lambda v: v > 250) if body == plain else (lambda v: 25 < v < 40)
            with self.subTest(dark=dark, answer=answer.__name__, dark_page=body == dark_page), \
                    self.portal(color_scheme=scheme), self.launched() as p, \
                    WindowSamples(p.window_id()) as sampled:
                wait_for(lambda: answered and sampled.samples[-1][0] > answered[0] and
                         painted(sampled.samples[-1][1]), timeout=20, what="the page's paint")
                waiting = [value for at, value, _ in sampled.samples if at < answered[0]]
                # Black is the window before the program has drawn it at all (the X server's).
                unpainted = next((i for i, value in enumerate(waiting) if value > 5), len(waiting))
                drawn = waiting[unpainted:]
                print(f"\n  {'dark' if dark else 'light'} desktop, {answer.__name__}"
                      f"{', dark page' if body == dark_page else ''}: {len(waiting)} samples "
                      f"while the page was awaited, {unpainted} black, then {min(drawn):.0f} to "
                      f"{max(drawn):.0f}; after its paint {sampled.samples[-1][1]:.0f}", end=" ")
                self.assertGreater(len(drawn), 100)
                if dark:
                    # Never a bright frame; the desktop's dark window background, not black.
                    self.assertLess(max(waiting), 100)
                    self.assertGreater(min(drawn), 20)
                else:
                    self.assertGreater(min(drawn), 200)
                if body == dark_page:
                    self.assertLess(max(value for _, value, _ in sampled.samples), 100)

    # The samples are the X display's.
    test_a_slow_first_page_shows_the_desktops_background_until_it_paints.ON_WAYLAND = False


class _nothing:
    def __enter__(self):
        return None

    def __exit__(self, *exc):
        return False


class FileDrops(E2ETestCase):
    def drag_from_another_program(self, *source_args, seen_by_page=None):
        """Drags from a small window of another program to the middle of the program's window;
        what the page saw of it (once `seen_by_page` holds for it, when given)."""
        with self.driven() as d:
            d.get(self.site.url("/lifecycle/drop-target.html"))
            window = wait_for(lambda: (windows_of(d.program_pid()) or [None])[0], what="window")
            source = subprocess.Popen(
                [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                              "drag_source.py"), *source_args],
                stdout=subprocess.PIPE)
            self.addCleanup(source.kill)

            pending = bytearray()

            def next_line():
                while b"\n" not in pending:
                    ready, _, _ = select.select([source.stdout], [], [], 20)
                    self.assertTrue(ready, "the drag source said nothing for 20 s")
                    chunk = os.read(source.stdout.fileno(), 4096)
                    self.assertTrue(chunk, "the drag source ended")
                    pending.extend(chunk)
                line, _, rest = bytes(pending).partition(b"\n")
                pending[:] = rest
                return line.decode().strip()
            self.assertEqual(next_line(), "ready")
            g = geometry(window)
            target_x, target_y = g["x"] + g["width"] // 2, g["y"] + g["height"] // 2
            moves = [("mousemove", "100", "100"), ("mousedown", "1")]
            for step in range(1, 21):
                moves.append(("mousemove", str(100 + (target_x - 100) * step // 20),
                              str(100 + (target_y - 100) * step // 20)))
            for move in moves:
                subprocess.run(["xdotool", *move], check=True)
                time.sleep(0.05)
            subprocess.run(["xdotool", "mousemove", str(target_x + 3), str(target_y + 3)],
                           check=True)
            # Released only once the window has answered the drag, however slow the machine.
            self.assertEqual(next_line(), "accepted")
            subprocess.run(["xdotool", "mouseup", "1"], check=True)
            self.assertEqual(next_line(), "dropped")
            def seen():
                events = d.execute_script("return window.seen")
                return events if seen_by_page is None or seen_by_page(events) else None
            return seen() if seen_by_page is None else wait_for(seen, what="the page's drop")

    def test_dropped_files_are_consumed_by_the_shell(self):
        # The shell accepted the drop, and the page saw none of the drag.
        self.assertEqual(self.drag_from_another_program("file:///tmp/a%20b.txt"), [])

    def test_other_drags_are_the_pages(self):
        # Text from another program: the engine's, so the page sees the drag and gets the text.
        seen = self.drag_from_another_program(
            "--text", "hello from elsewhere",
            seen_by_page=lambda seen: any(s.startswith("drop:") for s in seen))
        # How many dragover events come between depends on the engine's pace (a slow build may
        # see none); nothing else may.
        self.assertEqual(seen[0], "dragenter:0")
        self.assertEqual(set(seen[1:-1]) - {"dragover:0"}, set(), seen)
        self.assertEqual(seen[-1], "drop:0:hello from elsewhere")


@on_wayland
class EngineSettings(E2ETestCase):
    def test_page_features(self):
        with self.driven() as d:
            d.get(self.site.url("/"))
            features = d.execute_script("""return {
                webgl: !!document.createElement('canvas').getContext('webgl'),
                webaudio: typeof AudioContext,
                paste: document.execCommand('paste'),
            }""")
            self.assertEqual(features, {"webgl": True, "webaudio": "function", "paste": False})


@on_wayland
class Automation(E2ETestCase):
    def test_allowed_only_for_the_exact_value(self):
        from selenium.common.exceptions import SessionNotCreatedException

        for value in ("1", "TRUE", "true "):
            with self.subTest(value=value):
                # The driver's own word for a browser that takes no automation session, not any
                # failure of the start.
                with self.assertRaises(SessionNotCreatedException) as refused:
                    with self.driven(env={"SHELL_WEBVIEW_AUTOMATION": value}):
                        pass
                self.assertEqual(refused.exception.msg, "Failed to match capabilities")
