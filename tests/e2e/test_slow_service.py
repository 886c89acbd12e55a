"""A service that is slow or does not answer: a notice of its own kind in place of a blank window,
the page back by itself once the service answers, and a slow service that sends never cut off."""

import os
import socket
import struct
import threading
import time

import harness
from harness import E2ETestCase, across_navigation, on_wayland, send, wait_for
from notices import english, shown, wait_for_notice
from photos import BEFORE_FAILING, COUNT, PIXEL_PNG, FailingPhotos
from relay import Relay

# The stall bound the cases give the program: short, so that a case need not wait the real one.
STALL_MS = 3000


@on_wayland
class SlowService(E2ETestCase):
    def go(self, d, url):
        # From the page's own timer: WebDriver's own navigation would wait for the load.
        d.execute_script("const to = arguments[0]; setTimeout(() => { location.href = to; })", url)

    def test_a_service_that_never_answers_gets_its_notice_and_its_page_when_it_answers(self):
        relay = Relay(harness.SITE_PORT, mode="hold")
        self.addCleanup(relay.close)
        with self.driven(env={"VELMORA_TEST_STALL_MS": str(STALL_MS)}) as d:
            asked = time.monotonic()
            self.go(d, relay.url("/lifecycle/other.html"))
            notice = wait_for_notice(d, "Not answering", timeout=STALL_MS / 1000 + 15)
            noticed_after = time.monotonic() - asked
            self.assertEqual(notice["sentences"], [f"127.0.0.1:{relay.port} is not answering."])
            self.assertEqual(notice["by_itself"], "Velmora tries again by itself.")
            self.assertEqual(d.current_url, relay.url("/lifecycle/other.html"))

            # The service answers again: the page comes by itself, on the next attempt.
            relay.mode = "forward"
            answered = time.monotonic()
            wait_for(lambda: shown(d)["title"] == "Other site", timeout=30, what="the page")
            back_after = time.monotonic() - answered
            print(f"\n  the notice {noticed_after:.2f} s after the request (bound "
                  f"{STALL_MS / 1000:g} s); the page {back_after:.2f} s after the service answered; "
                  f"connections {len(relay.accepted)}", end=" ")
            self.assertGreaterEqual(noticed_after, STALL_MS / 1000)
            self.assertLess(noticed_after, STALL_MS / 1000 + 5)

    def test_a_service_that_resets_or_goes_silent_midway_comes_back_by_itself(self):
        # A reset is a lost connection; silence after the first bytes of the answer, before the
        # page has anything to show, is a service that does not answer.
        cases = [("reset", None, english("offline")["heading"]),
                 ("silence", 40, "Not answering")]
        for mode, after, heading in cases:
            with self.subTest(mode):
                relay = Relay(harness.SITE_PORT, mode=mode, silence_after=after)
                self.addCleanup(relay.close)
                with self.driven(env={"VELMORA_TEST_STALL_MS": str(STALL_MS)}) as d:
                    self.go(d, relay.url("/lifecycle/other.html"))
                    wait_for_notice(d, heading, timeout=STALL_MS / 1000 + 15)
                    relay.mode = "forward"
                    wait_for(lambda: shown(d)["title"] == "Other site", timeout=30,
                             what="the page")
                    print(f"\n  {mode}: the notice \"{heading}\", then the page by itself",
                          end=" ")

    def test_a_slow_service_that_sends_is_never_cut_off(self):
        # 300 ms for every chunk, through four redirects and ten photos: far longer than the stall
        # bound in all, each step well within it.
        photos = "".join(f"<img src='/slow/photo.png?{n}'>" for n in range(10))
        self.site.route("/slow/hop", lambda r, b: send(
            r, 302, headers=[("Location", "/slow/hop?" + str(int(r.path.partition("?")[2] or 0) + 1))
                             if int(r.path.partition("?")[2] or 0) < 4 else
                             ("Location", "/slow/page.html")]))
        self.site.route("/slow/page.html", lambda r, b: send(
            r, body=f"<!doctype html><title>Slow page</title>{photos}"))
        self.site.route("/slow/photo.png", lambda r, b: send(r, body=PIXEL_PNG,
                                                             content_type="image/png"))
        relay = Relay(harness.SITE_PORT, delay=0.3)
        self.addCleanup(relay.close)
        with self.driven(env={"VELMORA_TEST_STALL_MS": "1000"}) as d:
            asked = time.monotonic()
            self.go(d, relay.url("/slow/hop"))
            wait_for(lambda: across_navigation(lambda: d.execute_script(
                "return document.readyState === 'complete' && document.title === 'Slow page' &&"
                " [...document.images].every((i) => i.complete && i.naturalWidth === 1)")),
                timeout=60, what="the slow page")
            took = time.monotonic() - asked
            print(f"\n  the slow page loaded in {took:.2f} s with no notice", end=" ")
            self.assertGreater(took, 1.0)
            self.assertIsNone(shown(d)["notice"])
            hops = [r for r in self.site.requests() if r["path"].startswith("/slow/hop")]
            self.assertEqual(len(hops), 5)

    def test_a_blip_while_typing_keeps_the_page_and_the_text(self):
        self.site.route("/slow/compose.html", lambda r, b: send(
            r, body="<!doctype html><title>Compose</title><textarea></textarea>"))
        with self.driven() as d:
            d.get(self.site.url("/slow/compose.html"))
            d.execute_script("window.beforeTheBlip = true")
            field = d.find_element("css selector", "textarea")
            for seconds in (3, 20):
                with self.subTest(f"{seconds} s"):
                    field.send_keys(f"before {seconds} s, ")
                    harness.ENV.site.close()
                    harness.ENV.site = None
                    try:
                        # The page's own clock: the outage lasts that long for the program too.
                        d.execute_async_script(
                            "setTimeout(arguments[arguments.length - 1], arguments[0])",
                            seconds * 1000)
                    finally:
                        self.site = harness.ENV.start_site()
                    field.send_keys(f"after {seconds} s. ")
            # A retry of the program's would have come within its first delay.
            d.execute_async_script("setTimeout(arguments[arguments.length - 1], 3000)")
            self.assertEqual(d.execute_script(
                "return [window.beforeTheBlip, document.querySelector('textarea').value]"),
                [True, "before 3 s, after 3 s. before 20 s, after 20 s. "])
            self.assertIsNone(shown(d)["notice"])

    # The menu is driven with the X display's pointer and keyboard.
    @lambda case: on_wayland(case, runs=False)
    def test_a_reset_midway_leaves_a_context_menu_reload_that_brings_everything_back(self):
        # The site resets the connection of every photo after the first eleven (the engine's own
        # second attempts included) until it is well again: the load ends with the rest broken.
        well = threading.Event()
        self.addCleanup(well.set)

        def reset(request):
            connection = request.connection
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            os.close(connection.detach())
            request.close_connection = True
        photo = FailingPhotos(reset, well)
        images = "".join(f"<img src='/reset/photo.png?{n}'>" for n in range(COUNT))
        self.site.route("/reset/photos.html", lambda r, b: send(
            r, body=f"<!doctype html><title>Photos</title><div>{images}</div>"))
        self.site.route("/reset/photo.png", photo)
        whole = ("return [document.readyState, [...document.images].filter("
                 "(i) => i.complete && i.naturalWidth === 1).length, !!window.beforeTheReload]")
        with self.driven() as d:
            d.get(self.site.url("/reset/photos.html"))
            wait_for(lambda: d.execute_script(whole) == ["complete", BEFORE_FAILING, False],
                     what="the load ended with the photos before the resets")
            d.execute_script("window.beforeTheReload = true")
            well.set()

            # As a member does: a right-click on the page, away from its photos, and the menu's
            # Reload by its key.
            harness.reload_from_context_menu(d.program_pid())
            wait_for(lambda: across_navigation(lambda: d.execute_script(whole)) ==
                     ["complete", COUNT, False], timeout=30, what="all the photos after the reload")
            print(f"\n  {BEFORE_FAILING} photos before the reset, "
                  f"{len(photo.answered) - BEFORE_FAILING} after the menu's Reload",
                  end=" ")
