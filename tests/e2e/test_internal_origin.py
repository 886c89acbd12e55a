"""The internal origin internal://localhost in the real engine: navigation and fetches."""

from harness import E2ETestCase, on_wayland, page_json

PAGE = ('<!doctype html><meta charset="utf-8"><title>Velmora</title>'
        '<p>Velmora requires an internet connection.</p>')
# The main web view was created from the test build's home URL.
WINDOW_ORIGIN = "http://127.0.0.1:38517"

FETCH = """
const [url, init] = arguments;
const response = await fetch(url, init);
return {status: response.status,
        contentType: response.headers.get('content-type'),
        allowOrigin: response.headers.get('access-control-allow-origin'),
        policy: response.headers.get('content-security-policy'),
        body: await response.text()};
"""


@on_wayland
class InternalOrigin(E2ETestCase):

    def test_navigation_shows_the_page(self):
        urls = ["internal://localhost/", "internal://localhost", "internal://localhost/index",
                "internal://localhost/index.html?x=1#y", "internal://localhost/nothing",
                "internal://localhost/%2F", "internal://elsewhere/a.svg"]
        with self.driven() as d:
            for url in urls:
                with self.subTest(url=url):
                    d.get(url)
                    self.assertEqual(d.title, "Velmora")
                    self.assertEqual(d.execute_script(
                        "return [document.contentType, document.querySelector('p').textContent]"),
                        ["text/html", "Velmora requires an internet connection."])
            self.assertEqual(self.stderr_text(), "")

    def test_svg_name_is_served_as_svg(self):
        # The page itself, typed by its name: the engine parses it as an SVG document and shows
        # its XML parser error instead of the notice.
        with self.driven() as d:
            d.get("internal://localhost/a.svg")
            content_type, title, errors = d.execute_script(
                "return [document.contentType, document.title,"
                " document.getElementsByTagName('parsererror').length]")
            self.assertEqual(content_type, "image/svg+xml")
            self.assertNotEqual(title, "Velmora")
            self.assertEqual(errors, 1)

    def test_fetch_from_the_internal_page(self):
        cases = [("/", "text/html"), ("", "text/html"), ("/index.html?x=1#y", "text/html"),
                 ("/index", "text/html"), ("/nothing", "text/html"), ("/%2F", "text/html"),
                 ("/style.css", "text/html"), ("/a.svg", "image/svg+xml")]
        with self.driven() as d:
            d.get("internal://localhost/")
            for path, media_type in cases:
                with self.subTest(path=path):
                    answer = page_json(d, FETCH, "internal://localhost" + path, {})
                    self.assertEqual(answer, {"ok": {
                        "status": 200, "contentType": media_type, "allowOrigin": WINDOW_ORIGIN,
                        "policy": None, "body": PAGE}})
            with self.subTest(method="POST"):
                # Neither method nor body change the answer.
                answer = page_json(d, FETCH, "internal://localhost/nothing",
                                   {"method": "POST", "body": "x" * 5000})
                self.assertEqual(answer["ok"]["status"], 200)
                self.assertEqual(answer["ok"]["body"], PAGE)
            self.assertEqual(self.stderr_text(), "")

    def test_cross_origin_fetch_from_the_home_page(self):
        # The engine enforces Access-Control-Allow-Origin here: the fetch only succeeds because
        # the header names the home page's origin. Other headers than the content type stay hidden.
        with self.driven() as d:
            d.get(self.site.url("/"))
            self.assertEqual(d.title, "Test home")
            answer = page_json(d, FETCH, "internal://localhost/index", {})
            self.assertEqual(answer, {"ok": {
                "status": 200, "contentType": "text/html", "allowOrigin": None, "policy": None,
                "body": PAGE}})
            self.assertEqual(self.stderr_text(), "")
