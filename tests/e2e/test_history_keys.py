"""The keys a member expects: F5 and Ctrl+R reload (the answer to a form without sending it again),
Alt+Left and Alt+Right and the keyboard's Back and Forward keys step through the history. Typed on
the X display, as a keyboard does: they reach the view as real key events."""

import threading

import harness
from harness import E2ETestCase, across_navigation, send, wait_for
from notices import shown
from photos import BEFORE_FAILING, COUNT, FailingPhotos



class HistoryKeys(E2ETestCase):
    def press(self, d, *keys, window=None):
        window = window or harness.ENV.window_of(d.program_pid())
        harness.x("xdotool", "windowactivate", "--sync", str(window))
        harness.x("xdotool", "key", "--clearmodifiers", *keys)

    def title(self, d):
        return shown(d)["title"]

    def route_form(self):
        """/keys/form.html posts to /keys/send, whose answer's title names its method."""
        self.site.route("/keys/form.html", lambda r, b: send(
            r, body="<!doctype html><title>Form</title><form method=post action=/keys/send>"
                    "<input name=x value=1><button id=send>Send</button></form>"))
        self.site.route("/keys/send", lambda r, b: send(
            r, body=f"<!doctype html><title>Answer {r.command}</title>"))

    def test_alt_left_and_right_and_the_back_and_forward_keys_step_through_the_history(self):
        with self.driven() as d:
            d.get(self.site.url("/lifecycle/links.html"))
            d.get(self.site.url("/lifecycle/other.html"))
            steps = [("alt+Left", "Links"), ("alt+Right", "Other site"),
                     ("XF86Back", "Links"), ("XF86Forward", "Other site"),
                     ("alt+KP_Left", "Links")]
            for key, title in steps:
                self.press(d, key)
                wait_for(lambda: self.title(d) == title, what=f"{title} after {key}")

    def test_f5_and_ctrl_r_reload_and_the_answer_to_a_form_is_not_sent_again(self):
        self.route_form()
        with self.driven() as d:
            d.get(self.site.url("/lifecycle/other.html"))
            for key in ("F5", "ctrl+r"):
                with self.subTest(key):
                    before = len(self.site.requests("/lifecycle/other.html"))
                    d.execute_script("window.beforeTheReload = true")
                    self.press(d, key)
                    wait_for(lambda: across_navigation(lambda: d.execute_script(
                        "return document.readyState === 'complete' && !window.beforeTheReload")),
                        what=f"the reload {key} made")
                    self.assertEqual(len(self.site.requests("/lifecycle/other.html")), before + 1)

            d.get(self.site.url("/keys/form.html"))
            d.find_element("css selector", "#send").click()
            wait_for(lambda: self.title(d) == "Answer POST", what="the form's answer")
            self.press(d, "F5")
            # The address again, asked for without the form.
            wait_for(lambda: self.title(d) == "Answer GET", what="the answer's address again")
            self.assertEqual([r["method"] for r in self.site.requests("/keys/send")],
                             ["POST", "GET"])

    def test_the_context_menus_reload_does_not_send_a_form_again_either(self):
        self.route_form()
        with self.driven() as d:
            d.get(self.site.url("/keys/form.html"))
            d.find_element("css selector", "#send").click()
            wait_for(lambda: self.title(d) == "Answer POST", what="the form's answer")
            # The engine's own menu, as a member uses it: a right-click on the page and its
            # Reload by its key.
            harness.reload_from_context_menu(d.program_pid())
            wait_for(lambda: self.title(d) == "Answer GET", what="the answer's address again")
            self.assertEqual([r["method"] for r in self.site.requests("/keys/send")],
                             ["POST", "GET"])

    def test_a_reload_brings_the_photos_a_silent_service_left_loading(self):
        recovered = threading.Event()
        self.addCleanup(recovered.set)

        # Silent halfway through the first load: after eleven photos, nothing more comes.
        photo = FailingPhotos(lambda request: recovered.wait(60), recovered)
        # Each photo that loads tells the site, by another host name: the engine's connections to
        # the photos' host are all held. (WebDriver would hold its reads while the page loads.)
        report = f"http://localhost:{harness.SITE_PORT}/keys/loaded"
        images = "".join(f"<img src='/keys/photo.png?{n}' "
                         f"onload=\"fetch('{report}?{n}', {{mode: 'no-cors'}})\">"
                         for n in range(COUNT))
        self.site.route("/", lambda r, b: send(
            r, body=f"<!doctype html><title>Photos</title>{images}"))
        self.site.route("/keys/photo.png", photo)
        self.site.route("/keys/loaded", lambda r, b: send(r, 204))

        def loaded():
            return {r["path"] for r in self.site.requests("/keys/loaded")}
        with self.launched() as p:
            window = p.window_id()
            wait_for(lambda: len(loaded()) == BEFORE_FAILING, what="the photos before the silence")
            self.site.clear()
            recovered.set()
            self.press(None, "F5", window=window)
            wait_for(lambda: len(loaded()) == COUNT, timeout=30,
                     what="all the photos after the reload")
            print(f"\n  photos after the reload: {len(loaded())} of {COUNT}", end=" ")
            p.close()
            self.assertEqual(p.wait(), 0)
