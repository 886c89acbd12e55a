"""Offline: the program's notice in place of the engine's error page, and the page's return."""

import contextlib
import http.server
import threading
import time

import harness
from harness import (REFUSED_SET_TITLE, ROUND_TRIP, E2ETestCase, LoopbackServer,
                     across_navigation, free_port, mean_luminance, on_wayland, page_json, send,
                     wait_for)
from notices import ENGINE_ERROR_TEXTS, english, shown, wait_for_notice

NOTICE = "Velmora requires an internet connection."
OFFLINE = english("offline")
# The notice's first retry comes this long after the failure (RetrySchedule in shell/recovery/retry.h).
FIRST_RETRY_MS = 2000


class OtherSite(LoopbackServer):
    """A second site on a free port that a test starts when it likes."""

    def start(self, title):
        page = f"<!doctype html><title>{title}</title><p>{title}</p>".encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                send(self, body=page)

        self.serve(Handler)


@on_wayland
class Offline(E2ETestCase):
    def assert_notice(self, d, url):
        page = shown(d)
        self.assertEqual((page["title"], page["notice"]), ("Velmora", OFFLINE))
        self.assertEqual(d.current_url, url)
        source = across_navigation(lambda: d.page_source)
        for text in ENGINE_ERROR_TEXTS:
            self.assertNotIn(text, source)

    @contextlib.contextmanager
    def home_site_down(self):
        """Nothing listens on the home URL until the caller brings the site back."""
        harness.ENV.site.close()
        harness.ENV.site = None

        def bring_back():
            return harness.ENV.site or harness.ENV.start_site()
        try:
            yield bring_back
        finally:
            bring_back()

    def test_started_offline_shows_the_notice_and_returns_by_itself(self):
        home = harness.ENV.site.url("/")
        with self.home_site_down() as bring_back, self.driven() as d:
            wait_for_notice(d, OFFLINE["heading"])
            self.assert_notice(d, home)
            # A retry that fails again keeps the notice, never the engine's page. Whatever the
            # retry leaves is a document of its own: the mark set on this one goes with it.
            d.execute_script("window.beforeTheRetry = true")
            wait_for(lambda: across_navigation(lambda: d.execute_script(
                "return document.readyState === 'complete' && !window.beforeTheRetry")),
                timeout=20, what="a retry")
            self.assert_notice(d, home)

            site = bring_back()
            back_at = time.monotonic()
            wait_for(lambda: shown(d)["title"] == "Test home", timeout=20, what="the home page")
            returned_after = time.monotonic() - back_at
            print(f"\n  home page back {returned_after:.2f} s after the site returned", end=" ")
            self.assertEqual(d.current_url, home)

    def test_the_notice_is_centred_with_its_control_and_follows_a_dark_desktop(self):
        # The colours of assets/notice.html: background, accent (the control), text.
        schemes = [(1, "dark", (29, 26, 28), (255, 112, 152)),
                   (0, "light", (251, 247, 248), (200, 40, 95))]
        for scheme, name, background, accent in schemes:
            with self.subTest(name), self.portal(color_scheme=scheme), \
                    self.home_site_down(), self.driven() as d:
                wait_for_notice(d, OFFLINE["heading"])
                self.assert_notice(d, f"http://127.0.0.1:{harness.SITE_PORT}/")
                window = harness.ENV.window_of(d.program_pid())
                size = harness.geometry(window)
                width, height = size["width"], size["height"]
                def drawn(png):
                    # The cover before the notice is of one colour.
                    seen = harness.pixels(png)
                    return (png, seen) if len(set(seen)) > 1 else None
                png, pixels = harness.read_on_screen(window, drawn, what="the notice on screen")
                luminance = mean_luminance(png)
                self.assertTrue(all(abs(a - b) <= 2 for a, b in zip(pixels[0], background)),
                                pixels[0])
                # The ink: every pixel that is not the background.
                marked = [(i % width, i // width) for i, p in enumerate(pixels)
                          if max(abs(a - b) for a, b in zip(p, background)) > 32]
                left, right = min(x for x, _ in marked), max(x for x, _ in marked)
                top, bottom = min(y for _, y in marked), max(y for _, y in marked)
                off_x = (left + right + 1) / 2 - width / 2
                off_y = (top + bottom + 1) / 2 - height / 2
                button = d.execute_script(
                    "const r = document.querySelector('button').getBoundingClientRect();"
                    "return [r.left, r.top, r.right, r.bottom]")
                inside = pixels[int((button[1] + button[3]) / 2) * width + int(button[0]) + 6]
                # The text's colour, below the heart (64 pixels high) and above the control.
                text = (min if name == "light" else max)(
                    pixels[y * width + x] for x, y in marked if top + 64 < y < button[1])
                print(f"\n  notice, {name} desktop: window {width}x{height}, ink x {left}-{right}"
                      f" y {top}-{bottom} (centre off by {off_x:+.1f}, {off_y:+.1f} px), "
                      f"background {pixels[0]}, control {inside} at {[round(v) for v in button]}, "
                      f"text {text}, mean luminance {luminance:.0f}", end=" ")
                self.assertLessEqual(abs(off_x), 4)
                self.assertLessEqual(abs(off_y), 8)
                # The control is drawn, in the accent, within the notice.
                self.assertTrue(all(abs(a - b) <= 2 for a, b in zip(inside, accent)), inside)
                self.assertTrue(left <= button[0] and button[2] <= right + 1 and
                                top <= button[1] and button[3] <= bottom + 1)
                if name == "dark":
                    self.assertLess(luminance, 80)
                    self.assertGreater(sum(text) / 3, 200)
                else:
                    self.assertGreater(luminance, 200)
                    self.assertLess(sum(text) / 3, 60)

                # At the window's narrowest the notice still fits: nothing overflows it.
                harness.x("xdotool", "windowsize", str(window), "360", str(height))
                wait_for(lambda: d.execute_script("return innerWidth") == 360,
                         what="the narrow window")
                self.assertEqual(d.execute_script(
                    "const b = document.querySelector('button').getBoundingClientRect();"
                    "return [document.documentElement.scrollWidth, b.left >= 0 && b.right <= 360]"),
                    [360, True])

    # The screenshot is the X display's.
    test_the_notice_is_centred_with_its_control_and_follows_a_dark_desktop.ON_WAYLAND = False

    def test_try_again_tries_at_once_while_the_retries_are_far_apart(self):
        from selenium.webdriver.common.keys import Keys
        home = harness.ENV.site.url("/")
        # Retries ten minutes apart: only the control can bring the page back within this case.
        far_apart = {"VELMORA_TEST_RETRY_DELAY_MS": "600000"}
        with self.home_site_down() as bring_back, self.driven(env=far_apart) as d:
            wait_for_notice(d, OFFLINE["heading"])
            # The control has the keyboard focus (the notice says so); Space tries again, and the
            # attempt that fails leaves a notice of its own.
            d.execute_script("window.beforeTheRetry = true")
            d.switch_to.active_element.send_keys(Keys.SPACE)
            wait_for(lambda: across_navigation(lambda: d.execute_script(
                "return document.readyState === 'complete' && !window.beforeTheRetry")),
                what="the attempt Space made")
            self.assert_notice(d, home)

            site = bring_back()
            d.switch_to.active_element.send_keys(Keys.ENTER)
            wait_for(lambda: shown(d)["title"] == "Test home", what="the home page")
            self.assertEqual(d.current_url, home)
            self.assertEqual(len(site.requests("/")), 1)

    def test_the_notice_speaks_the_sessions_language(self):
        sessions = [
            ("de_DE.UTF-8", {"lang": "de", "heading": "Keine Verbindung",
                             "sentences": ["Velmora benötigt eine Internetverbindung."],
                             "by_itself": "Velmora versucht es automatisch erneut, sobald das "
                                          "Netzwerk wieder verfügbar ist.",
                             "buttons": ["Erneut versuchen"], "focused": "Erneut versuchen"}),
            ("fr_FR.UTF-8", {"lang": "fr", "heading": "Aucune connexion",
                             "sentences": ["Velmora nécessite une connexion à Internet."],
                             "by_itself": "Velmora réessaiera automatiquement dès que le réseau "
                                          "sera de retour.",
                             "buttons": ["Réessayer"], "focused": "Réessayer"}),
            ("en_US.UTF-8", OFFLINE),
        ]
        for lang, expected in sessions:
            with self.subTest(lang), self.home_site_down(), self.driven(env={
                    "LANGUAGE": None, "LC_ALL": None, "LC_MESSAGES": None, "LANG": lang}) as d:
                self.assertEqual(wait_for_notice(d, expected["heading"]), expected)
                self.assertEqual(d.title, "Velmora")

    def test_screen_readers_find_an_alert_and_its_button(self):
        with self.home_site_down(), self.launched() as p:
            p.window_id()
            tree = harness.accessibility_tree(p.pid, 20, "push button", "Try again",
                                              "heading", OFFLINE["heading"])
            roles = [role for role, _ in tree]
            self.assertIn(("push button", "Try again"), tree)
            self.assertIn(("heading", OFFLINE["heading"]), tree)
            # The engine gives an ARIA alert the toolkit's role "notification"; the heading and the
            # control are its own (the tree is read depth first).
            self.assertIn("notification", roles)
            self.assertLess(roles.index("notification"),
                            tree.index(("heading", OFFLINE["heading"])))
            p.close()
            self.assertEqual(p.wait(), 0)
            self.assertEqual(p.stderr(), "")

    def test_failed_link_gets_the_notice_and_its_page_returns(self):
        other = OtherSite()
        self.addCleanup(other.stop)
        with self.driven() as d:
            d.get(self.site.url("/lifecycle/links.html"))
            # Navigated after the script has answered: the failure is quick enough to replace the
            # document before the answer would get out.
            d.execute_script("const to = arguments[0]; setTimeout(() => { location.href = to; })",
                             other.url("/away"))
            wait_for_notice(d, OFFLINE["heading"])
            self.assert_notice(d, other.url("/away"))

            other.start("Other side")
            wait_for(lambda: shown(d)["title"] == "Other side", timeout=20, what="the link's page")
            self.assertEqual(d.current_url, other.url("/away"))
            # The failed link is one history entry above the page it left.
            d.back()
            wait_for(lambda: shown(d)["title"] == "Links", what="the page before the link")

    def test_failures_that_are_not_a_lost_connection_keep_their_page(self):
        dead = f"http://127.0.0.1:{free_port()}"
        slow_released = threading.Event()

        def slow(request, body):
            slow_released.wait(10)
            with contextlib.suppress(OSError):  # the engine has given up on this request
                send(request, body="<title>Slow</title>")

        self.site.route("/offline/partial.html", lambda r, b: send(
            r, body=f"<!doctype html><title>Partial</title><p id=p>kept</p>"
                    f"<img src='{dead}/photo.png'><iframe src='{dead}/frame.html'></iframe>"))
        self.site.route("/offline/slow.html", slow)
        self.addCleanup(self.site.route, "/offline/partial.html", None)
        self.addCleanup(self.site.route, "/offline/slow.html", None)
        self.addCleanup(slow_released.set)
        with self.driven() as d:
            # A failed image and a failed frame leave the page in place.
            d.get(self.site.url("/offline/partial.html"))
            wait_for(lambda: d.execute_script(
                "return document.querySelector('img').complete"), what="the image to fail")
            # The page's load event (WebDriver's get waits for it) comes after both failures, which
            # the engine reported to the program before the page's later invoke; WebDriver's next
            # read waits for any load the program began in reply (a notice).
            self.assertEqual(page_json(d, ROUND_TRIP), {"ok": {"error": REFUSED_SET_TITLE}})
            self.assertEqual(shown(d), {"title": "Partial", "text": "kept", "notice": None})

            # A navigation interrupted by another one is cancelled, not offline. WebDriver holds
            # its commands while the view navigates, and the page its fetches, so the page's own
            # timer starts the second navigation; that the first was under way is checked after.
            entries = d.execute_script("return history.length")
            d.execute_script("""
              const [slow, other] = arguments;
              setTimeout(() => { location.href = slow; });
              setTimeout(() => { location.href = other; }, 1000);""",
                             self.site.url("/offline/slow.html"),
                             self.site.url("/lifecycle/other.html"))
            wait_for(lambda: across_navigation(lambda: d.title) == "Other site",
                     what="the second page")
            slow_released.set()
            # The site had the first page's request (and held its answer) before the second's, and
            # the first page never came: one history entry more than before.
            self.assertEqual([r["path"] for r in self.site.requests() if r["path"] in
                              ("/offline/slow.html", "/lifecycle/other.html")],
                             ["/offline/slow.html", "/lifecycle/other.html"])
            self.assertEqual(d.execute_script("return history.length"), entries + 1)
            # The cancelled load had failed before this page began to load. A notice for it would
            # retry after the first delay of its schedule: the page lets that pass on its own clock,
            # then invokes; the program's main loop runs a timer that is due before it gets to the
            # invoke, and WebDriver's next read waits for a load the retry began.
            self.assertEqual(page_json(d, "await new Promise((r) => setTimeout(r, arguments[0]));"
                                          + ROUND_TRIP, FIRST_RETRY_MS + 1000),
                             {"ok": {"error": REFUSED_SET_TITLE}})
            self.assertEqual(shown(d)["title"], "Other site")
            self.assertNotIn(NOTICE, d.page_source)
            # A retry would have asked for one of them again.
            self.assertEqual([r["path"] for r in self.site.requests() if r["path"] in
                              ("/offline/slow.html", "/lifecycle/other.html")],
                             ["/offline/slow.html", "/lifecycle/other.html"])
