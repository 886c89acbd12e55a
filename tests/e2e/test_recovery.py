"""Recovery that acts only as the member would: a form is never sent twice, a form that did not go
keeps what was typed, another site's navigation is never replayed as the program's own, the
notice's control is the program's alone, and the back-off ends only with a page that finished."""

import contextlib
import http.server
import os
import signal
import socket
import struct
import threading
import time

import harness
from harness import (E2ETestCase, LoopbackServer, accessibility_tree, across_navigation,
                     descendants, on_wayland, send, wait_for)
from notices import english, shown, wait_for_notice

BACK_LINE = "“Try again” takes you back to the page you were on."
MESSAGE = "hello, are you free on Friday?"

COMPOSE = """<!doctype html><title>Compose</title>
<form method=post action="{action}"><textarea name=message></textarea>
<button id=send>Send</button></form>{script}"""
# Sent by itself once the page has loaded: the member's own press, for a program without a driver.
SEND_AT_ONCE = """<script>addEventListener('load', () => {
  document.querySelector('textarea').value = 'hello';
  document.querySelector('form').submit();
});</script>"""


def web_processes(pid):
    return [p for p, comm in descendants(pid) if comm and comm.startswith("WebKitWebProces")]


class Service(LoopbackServer):
    """A site of the service's own (127.0.0.1, as the home page) on a port of its own, started and
    stopped at will: each request is logged with its method, cookies, Sec-Fetch-Site and Referer."""

    def __init__(self):
        super().__init__()
        self.log = []
        self.pages = {}  # path: the body of its GET, in place of the plain answer

    def start(self):
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                service.log.append({"method": self.command, "path": self.path, "body": body,
                                    "cookie": self.headers.get("Cookie"),
                                    "site": self.headers.get("Sec-Fetch-Site"),
                                    "referer": self.headers.get("Referer"),
                                    "time": time.monotonic()})
                if self.command == "GET" and self.path in service.pages:
                    send(self, body=service.pages[self.path])
                elif self.path == "/signin":
                    send(self, body="<title>Signed in</title>",
                         headers=[("Set-Cookie", "session=strict1; SameSite=Strict; Path=/"),
                                  ("Set-Cookie", "lax=lax1; SameSite=Lax; Path=/")])
                else:
                    send(self, body=f"<title>Service {self.command}</title>")

            do_GET = do_POST = _answer

        self.serve(Handler)

    def requests(self, path):
        return [r for r in self.log if r["path"].split("?")[0] == path]


class ResetAfterCommit:
    """Answers every request with the page's head and part of its body, waits, then resets the
    connection: a load that commits and then fails. Logs the time of each request."""

    def __init__(self, body, hold_s=0.5):
        self.times = []
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        # Long enough that the engine hands the page to the parser (and commits it) before the
        # reset: a short first part waits in the engine's buffers and the load fails uncommitted.
        self._body = body.encode() + b"<!-- " + b"x" * 16384 + b" -->"
        self._hold_s = hold_s
        threading.Thread(target=self._accept, daemon=True).start()

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.port}{path}"

    def close(self):
        with contextlib.suppress(OSError):
            self._listener.close()

    def _accept(self):
        while True:
            try:
                connection, _ = self._listener.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(connection,), daemon=True).start()

    def _answer(self, connection):
        with contextlib.suppress(OSError):
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = connection.recv(4096)
                if not chunk:
                    return
                head += chunk
            if not head.startswith(b"GET / "):
                connection.close()
                return
            self.times.append(time.monotonic())
            # The charset named, so that the parser need not wait for more of the body to sniff it.
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                               b"Content-Length: 100000\r\n\r\n" + self._body)
            time.sleep(self._hold_s)
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            connection.close()


def wait_on_page_clock(d, ms):
    """Lets `ms` pass on the clock of the document the view shows: a positive sign that the
    program's main loop ran through that time (WebDriver's answer comes through it)."""
    return across_navigation(lambda: d.execute_async_script(
        "setTimeout(arguments[arguments.length - 1], arguments[0])", ms), timeout=ms / 1000 + 20)


@on_wayland
class Recovery(E2ETestCase):
    def test_a_crash_of_the_answer_to_a_form_never_sends_it_again(self):
        # WebDriver ends its session with a crashed page: the program runs on its own, the form is
        # sent by the page itself, and the notice is read from the accessibility tree.
        served = []

        def home(request, body):
            served.append(time.monotonic())
            script = SEND_AT_ONCE if len(served) == 1 else ""
            send(request, body=COMPOSE.format(action="/recovery/send", script=script))
        self.site.route("/", home)
        self.site.route("/recovery/send",
                        lambda r, b: send(r, body="<!doctype html><title>Sent</title>"))
        with self.launched() as p:
            p.window_id()
            wait_for(lambda: self.site.requests("/recovery/send"), what="the form")
            accessibility_tree(p.pid, 20, "document web", "Sent")
            victims = wait_for(lambda: web_processes(p.pid), what="the web process")
            for victim in victims:
                os.kill(victim, signal.SIGKILL)
            killed = time.monotonic()
            tree = accessibility_tree(p.pid, 20, "heading", "Something went wrong",
                                      "push button", "Try again")
            posts_at_notice = len(self.site.requests("/recovery/send"))
            print(f"\n  POSTs once the crash was dealt with: {posts_at_notice}", end=" ")
            self.assertIn(("push button", "Try again"), tree)
            # The control goes back to the form, which comes again with a GET of its own.
            harness.press(p.pid, "push button", "Try again")
            wait_for(lambda: len(served) == 2, what="the form's page again")
            accessibility_tree(p.pid, 20, "document web", "Compose")
            posts = self.site.requests("/recovery/send")
            print(f"\n  POSTs: {len(posts)} (at the notice {posts_at_notice}); the form's page "
                  f"again {served[1] - killed:.2f} s after the crash, on Try again", end=" ")
            self.assertEqual([r["method"] for r in posts], ["POST"])
            p.close()
            self.assertEqual((p.wait(), p.stderr()), (0, ""))

    def test_a_form_sent_while_nothing_listens_is_not_sent_later_and_keeps_its_text(self):
        from selenium.webdriver.common.keys import Keys
        # The form's page comes back from the engine's page cache (the site's no-store does not
        # keep a plain-HTTP page out of it): not asked for again, with what was typed.
        pages = [  # (the form's page, its extra script, requests for it in all)
            ("a plain form", "", 1),
            # An unload handler does not keep the page out of the engine's page cache either.
            ("a form whose page has an unload handler",
             "<script>addEventListener('unload', () => {})</script>", 1),
        ]
        for what, script, requested in pages:
            with self.subTest(what):
                self.site.clear()
                service = Service()
                self.addCleanup(service.stop)
                self.site.route("/recovery/compose.html", lambda r, b: send(
                    r, body=COMPOSE.format(action=service.url("/send"), script=script)))
                with self.driven() as d:
                    self.send_while_nothing_listens(d, service)
                    # "Try again" goes back to the form, with what was typed.
                    d.switch_to.active_element.send_keys(Keys.ENTER)
                    wait_for(lambda: shown(d)["title"] == "Compose", what="the form")
                    kept = d.execute_script("return document.querySelector('textarea').value")
                    composes = len(self.site.requests("/recovery/compose.html"))
                    print(f"\n  {what}: requests to the form's action {len(service.log)}; the "
                          f"form's page requested {composes} times; the text kept: "
                          f"{kept == MESSAGE}", end=" ")
                    self.assertEqual(kept, MESSAGE)
                    self.assertEqual(composes, requested)
                    self.assertEqual(service.log, [])

    def send_while_nothing_listens(self, d, service):
        d.get(self.site.url("/recovery/compose.html"))
        d.find_element("css selector", "textarea").send_keys(MESSAGE)
        d.find_element("css selector", "#send").click()
        notice = wait_for(lambda: shown(d)["notice"], what="a notice")
        # The service comes back; a retry would reach it after the first delay (2 s).
        service.start()
        wait_on_page_clock(d, 4000)
        print(f"\n  the notice \"{notice['heading']}\"; requests to the form's action once "
              f"the service is back: {[(r['method'], r['body']) for r in service.log]}", end=" ")
        self.assertEqual(notice["heading"], "Not sent")
        self.assertEqual(notice["sentences"],
                         [f"What you filled in could not be sent to 127.0.0.1:{service.port}."])
        self.assertEqual(notice["by_itself"], BACK_LINE)
        self.assertEqual(d.current_url, service.url("/send"))
        self.assertEqual(shown(d)["notice"]["heading"], "Not sent")
        self.assertEqual(service.log, [])

    def test_a_form_that_posts_to_its_own_address_keeps_its_text_when_not_sent(self):
        from selenium.webdriver.common.keys import Keys
        # A compose page that sends to its own address, as many a site's does: the way back from
        # its notice is to that page, one entry back, though it has the notice's address.
        service = Service()
        self.addCleanup(service.stop)
        service.pages["/compose"] = COMPOSE.format(action=service.url("/compose"), script="")
        with self.driven() as d:
            d.get(self.site.url("/lifecycle/links.html"))
            service.start()
            d.get(service.url("/compose"))
            service.stop()
            d.find_element("css selector", "textarea").send_keys(MESSAGE)
            d.find_element("css selector", "#send").click()
            self.assertEqual(wait_for_notice(d, "Not sent")["by_itself"], BACK_LINE)
            d.switch_to.active_element.send_keys(Keys.ENTER)
            wait_for(lambda: shown(d)["title"] != "Velmora", what="the page before")
            print(f"\n  back at {d.current_url}, \"{shown(d)['title']}\"", end=" ")
            self.assertEqual(d.current_url, service.url("/compose"))
            self.assertEqual(d.execute_script("return document.querySelector('textarea').value"),
                             MESSAGE)

    def test_another_sites_navigation_during_an_outage_is_not_replayed(self):
        service = Service()
        self.addCleanup(service.stop)
        service.start()
        other_site = f"http://localhost:{harness.SITE_PORT}/lifecycle/links.html"
        with self.driven() as d:
            d.get(service.url("/signin"))
            d.get(other_site)
            service.stop()
            d.execute_script("const to = arguments[0]; setTimeout(() => { location.href = to; })",
                             service.url("/action?do=it"))
            notice = wait_for_notice(d, english("offline")["heading"])
            service.start()
            # A retry of the program's would reach the service after the first delay.
            wait_on_page_clock(d, 4000)
            actions = service.requests("/action")
            print("\n  requests for the failed address after the outage: " + repr(
                [(r["cookie"], r["site"], r["referer"]) for r in actions]), end=" ")
            self.assertEqual(notice["by_itself"], BACK_LINE)
            self.assertEqual(shown(d)["notice"]["heading"], english("offline")["heading"])
            # "Try again" goes back to the page the member was on, not to the failed address.
            d.execute_script("document.getElementById('try-again').click()")
            wait_for(lambda: shown(d)["title"] == "Links", what="the page before")
            self.assertEqual(d.current_url, other_site)
            self.assertEqual(service.requests("/action"), [])

    def attempts_of_a_page_that_fails_after_commit(self, body, attempts, hold_s=0.5):
        server = ResetAfterCommit(body, hold_s)
        self.addCleanup(server.close)
        self.site.route("/", lambda r, b: send(
            r, body=f"<!doctype html><title>Test home</title>"
                    f"<script>location.href = '{server.url()}';</script>"))
        with self.launched() as p:
            p.window_id()
            wait_for(lambda: len(server.times) >= attempts, timeout=40,
                     what=f"{attempts} attempts at the page")
            times = list(server.times)
            p.close()
            self.assertEqual(p.wait(), 0)
        return [round(b - a, 2) for a, b in zip(times, times[1:])]

    def test_a_page_that_fails_after_its_commit_is_tried_on_a_growing_back_off(self):
        gaps = self.attempts_of_a_page_that_fails_after_commit(
            "<!doctype html><title>Partial</title><p>the first part", 4)
        print(f"\n  gaps between attempts: {gaps} s", end=" ")
        # 2, 4 and 8 s, each after the notice that came in between.
        for gap, delay in zip(gaps, (2, 4, 8)):
            self.assertGreaterEqual(gap, delay)
            self.assertLess(gap, delay + 2)

    def test_no_frame_can_reach_the_notices_control(self):
        seen = []

        def poster(request, body):
            send(request, body="""<!doctype html><script>
              const handlers = window.webkit && window.webkit.messageHandlers;
              fetch('/recovery/seen?' + typeof (handlers && handlers.notice));
              setInterval(() => {
                try { handlers.notice.postMessage('try-again'); } catch (e) {}
              }, 1);
            </script>""")
        self.site.route("/recovery/poster.html", poster)
        self.site.route("/recovery/seen", lambda r, b: (seen.append(r.path.partition("?")[2]),
                                                        send(r, 204)))
        frame = f"http://localhost:{harness.SITE_PORT}/recovery/poster.html"
        gaps = self.attempts_of_a_page_that_fails_after_commit(
            f"<!doctype html><title>Partial</title><iframe src='{frame}'></iframe>", 3, hold_s=2)
        print(f"\n  the frame saw the handler as {sorted(set(seen))}; gaps between attempts: "
              f"{gaps} s", end=" ")
        self.assertTrue(seen)
        self.assertEqual(set(seen), {"undefined"})
        for gap, delay in zip(gaps, (2, 4)):
            self.assertGreaterEqual(gap, delay)
