"""The access gate's answers to every kind of command key, from a remote and from the local page,
by both transports."""

from harness import E2ETestCase, on_wayland, page_json

REMOTE_PAGE = "/bridge/plain.html"
LOCAL_PAGE = "internal://localhost/"


def refused(key):
    return {"error": f"Command {key} not allowed by ACL"}


def not_found(key):
    return {"error": f"Command {key} not found"}


# (command key, invoke headers, answer to a remote page, answer to the local page)
OUTCOMES = [
    ("plugin:window|set_title", None, refused, refused),
    ("plugin:event|listen", None, refused, refused),
    ("plugin:no_such_group|anything", None, refused, refused),
    ("plugin:window", None, refused, refused),
    ("plugin:__CHANNEL__|fetch", None, lambda k: {"error": "missing channel id header"},
     lambda k: {"error": "missing channel id header"}),
    ("plugin:__CHANNEL__|fetch", {"Shell-Channel-Id": "0"}, lambda k: {"error": "data not found"},
     lambda k: {"error": "data not found"}),
    ("plugin:__channel__|fetch", {"Shell-Channel-Id": "0"}, refused, refused),
    ("plugin:__CHANNEL__|fetchx", None, refused, refused),
    ("greet", None, refused, not_found),
    # Keys are percent-encoded once by the page and decoded once, as UTF-8, by the shell.
    ("50%off", None, refused, not_found),
    ("gr\u00fc\u00dfe|x", None, refused, not_found),
]

# Invokes every case in order; with the message transport the page's fetch fails first, so the
# bridge falls back to post messages (and, remembering the failure, tries the scheme only once).
RUN_CASES = """
const [cases, transport] = arguments;
window.blockedFetches = 0;
if (transport === 'message') {
  window.fetch = () => {
    window.blockedFetches += 1;
    return Promise.reject(new TypeError('blocked by the test'));
  };
}
const answers = [];
for (const [key, headers] of cases) {
  const options = headers ? {headers} : undefined;
  answers.push(await window.__SHELL_INTERNALS__.invoke(key, {}, options)
      .then(v => ({ok: v}), e => ({error: e})));
}
return {answers, blockedFetches: window.blockedFetches,
        left: window.__SHELL_INTERNALS__.callbacks.size};
"""


@on_wayland
class Outcomes(E2ETestCase):
    def check_outcomes(self, url, local):
        cases = [[key, headers] for key, headers, _, _ in OUTCOMES]
        expected = [(on_local if local else on_remote)(key)
                    for key, _, on_remote, on_local in OUTCOMES]
        for transport in ("scheme", "message"):
            with self.subTest(transport=transport), self.driven() as d:
                d.get(url)
                self.assertEqual(d.current_url, url)
                result = page_json(d, RUN_CASES, cases, transport)["ok"]
                for (key, headers, _, _), answer, want in zip(OUTCOMES, result["answers"], expected):
                    self.assertEqual(answer, want, f"{key} {headers}")
                self.assertEqual(result["blockedFetches"], 1 if transport == "message" else 0)
                self.assertEqual(result["left"], 0)
                # Refusals are answers to the page only.
                self.assertNotIn("not allowed", self.stderr_text())

    def test_remote_page(self):
        self.check_outcomes(self.site.url(REMOTE_PAGE), local=False)

    def test_local_page(self):
        self.check_outcomes(LOCAL_PAGE, local=True)
