"""Hostile pages: malformed requests to the ipc scheme, floods, bad post-message bodies, and the
invoke key that none of it may reveal."""

import json
import os
import re
import time

from harness import E2ETestCase, alive, page_json, send, wait_for

PAGE = "/hostile/page.html"
SET_TITLE = "plugin%3Awindow%7Cset_title"
MISMATCH_LINE = "the invoke key of a bridge message did not match; the message was dropped"
MISMATCH_SUMMARY = re.compile(
    r"the invoke key of (\d+) more bridge messages did not match; they were dropped")
HELD_PER_VIEW = 16
BODY_LIMIT = 64 * 1024 * 1024
MB = 1024 * 1024


def refusal(command):
    return ("error", f"Command {command} not allowed by ACL")


def failure(text):
    return ("failure", text)


REFUSED = refusal("plugin:window|set_title")
NOT_NUMERIC = failure("Shell callback header value must be a numeric string")
FETCH_REFUSES = ("fetch refused", "TypeError")


def outcome(answer):
    """What a page saw of one request, in the terms of the protocol."""
    if answer == "pending":
        return ("pending",)
    if "refused" in answer:
        return ("fetch refused", answer["refused"])
    if (answer["status"], answer["shellResponse"], answer["contentType"]) == \
            (200, "error", "application/json"):
        return ("error", json.loads(answer["body"]))
    if (answer["status"], answer["shellResponse"], answer["contentType"]) == \
            (500, None, "text/plain"):
        return ("failure", answer["body"])
    return ("unexpected", answer)


def headers_with(key, changes=(), drop=()):
    headers = {"Content-Type": "application/json", "Shell-Invoke-Key": key,
               "Shell-Callback": "1", "Shell-Error": "2"}
    headers.update(dict(changes))
    return [[name, value] for name, value in headers.items() if name not in drop]


class MalformedRequests(E2ETestCase):
    def raw(self, d, path, headers, body=None, wait_ms=20000):
        return page_json(d, "return await window.rawIpc(...arguments);", path, headers, body,
                         wait_ms)

    def test_each_malformed_request_gets_its_exact_answer(self):
        with self.driven() as d:
            d.set_script_timeout(120)
            d.get(self.site.url(PAGE))
            key = page_json(d, "return await window.invokeKey();")["ok"]
            self.assertEqual(len(key), 20)
            before = self.stderr_text()
            text = lambda value: {"kind": "text", "value": value}  # noqa: E731
            empty_object = text("{}")
            big = "a" * 65536

            # (name, path, header changes, headers dropped, body, expected)
            cases = [
                # Header values: empty, huge, outside ASCII, with NUL or line breaks.
                ("empty callback", SET_TITLE, {"Shell-Callback": ""}, (), empty_object,
                 NOT_NUMERIC),
                ("empty error id", SET_TITLE, {"Shell-Error": ""}, (), empty_object,
                 failure("Shell error header value must be a numeric string")),
                ("empty content type", SET_TITLE, {"Content-Type": ""}, (), empty_object,
                 failure("unknown content type")),
                ("huge callback", SET_TITLE, {"Shell-Callback": "1" * 65536}, (), empty_object,
                 NOT_NUMERIC),
                ("huge other header", SET_TITLE, {"X-Padding": big}, (), empty_object, REFUSED),
                ("huge content type parameter", SET_TITLE,
                 {"Content-Type": "application/json; p=" + big}, (), empty_object, REFUSED),
                ("latin-1 callback", SET_TITLE, {"Shell-Callback": "1\u00e9"}, (), empty_object,
                 failure("Shell callback header value must be a string")),
                ("latin-1 key", SET_TITLE, {"Shell-Invoke-Key": "\u00e9" + key}, (), empty_object,
                 failure("Shell invoke key header value must be a string")),
                ("latin-1 content type", SET_TITLE, {"Content-Type": "application/json\u00e9"}, (),
                 empty_object, REFUSED),  # not text, so read as bytes
                ("callback beyond latin-1", SET_TITLE, {"Shell-Callback": "\u0661"}, (),
                 empty_object, FETCH_REFUSES),
                ("NUL in the key", SET_TITLE, {"Shell-Invoke-Key": key + "\x00"}, (), empty_object,
                 FETCH_REFUSES),
                ("line break inside the callback", SET_TITLE, {"Shell-Callback": "1\r\n2"}, (),
                 empty_object, FETCH_REFUSES),
                # fetch trims white space and line breaks around a value before sending it.
                ("line breaks around the callback", SET_TITLE, {"Shell-Callback": "\r\n7\r\n"}, (),
                 empty_object, REFUSED),
                ("spaces around the callback", SET_TITLE, {"Shell-Callback": " 7 "}, (),
                 empty_object, REFUSED),
                # Callback ids.
                ("callback 2^32", SET_TITLE, {"Shell-Callback": "4294967296"}, (), empty_object,
                 NOT_NUMERIC),
                ("callback 2^32 - 1", SET_TITLE, {"Shell-Callback": "4294967295"}, (), empty_object,
                 REFUSED),
                ("negative callback", SET_TITLE, {"Shell-Callback": "-1"}, (), empty_object,
                 NOT_NUMERIC),
                ("callback with a plus sign", SET_TITLE, {"Shell-Callback": "+1"}, (),
                 empty_object, REFUSED),
                ("callback with two signs", SET_TITLE, {"Shell-Callback": "+-1"}, (),
                 empty_object, NOT_NUMERIC),
                ("callback with an inner space", SET_TITLE, {"Shell-Callback": "1 2"}, (),
                 empty_object, NOT_NUMERIC),
                ("error id 2^32", SET_TITLE, {"Shell-Error": "4294967296"}, (), empty_object,
                 failure("Shell error header value must be a numeric string")),
                # The page cannot pose as the internal origin: fetch keeps its own Origin.
                ("forged origin", "greet", {"Origin": "internal://localhost"}, (), empty_object,
                 refusal("greet")),
                # Paths.
                ("invalid UTF-8 path", "%FF", {}, (), empty_object, refusal("\ufffd")),
                ("truncated UTF-8 path", "plugin%3Awindow%7C%E2%82", {}, (), empty_object,
                 refusal("plugin:window|\ufffd")),
                ("encoded NUL", SET_TITLE + "%00", {}, (), empty_object,
                 refusal("plugin:window|set_title\x00")),
                ("encoded NUL only", "%00", {}, (), empty_object, refusal("\x00")),
                ("channel fetch with a NUL", "plugin%3A__CHANNEL__%7Cfetch%00", {}, (),
                 empty_object, refusal("plugin:__CHANNEL__|fetch\x00")),
                # Content types.
                ("json", SET_TITLE, {}, (), text('{"title":"x"}'), REFUSED),
                ("json with parameters", SET_TITLE,
                 {"Content-Type": "Application/JSON; charset=utf-8"}, (), text("[1]"), REFUSED),
                ("octet stream", SET_TITLE, {"Content-Type": "application/octet-stream"}, (),
                 {"kind": "raw", "bytes": [0, 255, 123]}, REFUSED),
                ("text", SET_TITLE, {"Content-Type": "text/plain"}, (), text("x"),
                 failure("content type text/plain is not implemented")),
                ("multipart", SET_TITLE, {}, ("Content-Type",), {"kind": "form"},
                 failure("content type multipart/form-data is not implemented")),
                ("no content type", SET_TITLE, {}, ("Content-Type",),
                 {"kind": "raw", "bytes": [1, 2]}, REFUSED),
                ("unparsable content type", SET_TITLE, {"Content-Type": "json"}, (), text("{}"),
                 failure("unknown content type")),
                # Bodies from nothing to 16 MB.
                ("no body", SET_TITLE, {}, (), None, REFUSED),
                ("one byte", SET_TITLE, {"Content-Type": "application/octet-stream"}, (),
                 {"kind": "bytes", "size": 1}, REFUSED),
                ("64 KB of JSON", SET_TITLE, {}, (), {"kind": "json-string", "size": 65536},
                 REFUSED),
                ("16 MB of bytes", SET_TITLE, {"Content-Type": "application/octet-stream"}, (),
                 {"kind": "bytes", "size": 16 * MB, "fill": 7}, REFUSED),
                ("16 MB of JSON", SET_TITLE, {}, (), {"kind": "json-string", "size": 16 * MB},
                 REFUSED),
                # Invalid JSON: the parser's message.
                ("unfinished object", SET_TITLE, {}, (), text("{"),
                 ("parse error", "[json.exception.parse_error.101] parse error at line 1, "
                                 "column 2: syntax error while parsing object key")),
                ("trailing comma", SET_TITLE, {}, (), text("[1,]"),
                 ("parse error", "[json.exception.parse_error.101] parse error at line 1, "
                                 "column 4: syntax error while parsing value")),
                ("invalid UTF-8 in a string", SET_TITLE, {}, (),
                 {"kind": "raw", "bytes": [0x22, 0xFF, 0x22]},
                 ("parse error", "[json.exception.parse_error.101] parse error at line 1, "
                                 "column 2: syntax error while parsing value - invalid string: "
                                 "ill-formed UTF-8 byte")),
                ("number out of range", SET_TITLE, {}, (), text("1e400"),
                 ("parse error", "[json.exception.out_of_range.406] number overflow")),
            ]
            for name, path, changes, drop, body, expected in cases:
                with self.subTest(name):
                    answer = self.raw(d, path, headers_with(key, changes, drop), body)
                    self.assertIn("ok", answer, answer)
                    seen = outcome(answer["ok"])
                    if expected[0] == "parse error":
                        self.assertEqual(seen[0], "failure", seen)
                        self.assertTrue(seen[1].startswith(expected[1]), seen)
                    else:
                        self.assertEqual(seen, expected)

            # None of it went to standard error, and the program still answers.
            self.assertEqual(self.stderr_text(), before)
            final = page_json(d, "return await window.__SHELL_INTERNALS__.invoke("
                                 "'plugin:window|set_title', {title: 'after'});")
            self.assertEqual(final, {"error": REFUSED[1]})
            self.assertTrue(alive(d.program_pid()))

    def test_wrong_keys_are_never_answered(self):
        with self.driven() as d:
            d.get(self.site.url(PAGE))
            key = page_json(d, "return await window.invokeKey();")["ok"]
            before = self.stderr_text()
            # As many as get a line of their own: four by the scheme, one by post message.
            wrong = ["", key + "x", "k" * 65536, key.swapcase() if key.swapcase() != key else key[1:]]
            by_message = key[:-1]
            answers = page_json(d, """
              const [keys, headers] = arguments;
              return await Promise.all(keys.map((key) => window.rawIpc(
                  'plugin%3Awindow%7Cset_title',
                  headers.map(([n, v]) => [n, n === 'Shell-Invoke-Key' ? key : v]),
                  {kind: 'text', value: '{}'}, 3000)));""", wrong, headers_with(key))["ok"]
            self.assertEqual(answers, ["pending"] * len(wrong))
            # By post message the callbacks never run.
            calls = page_json(d, """
              const [wrong] = arguments;
              const internals = window.__SHELL_INTERNALS__;
              const calls = [];
              const callback = internals.transformCallback((v) => calls.push(v), true);
              const error = internals.transformCallback((v) => calls.push(v), true);
              window.ipc.postMessage(JSON.stringify({cmd: 'plugin:window|set_title', callback,
                  error, payload: {}, __SHELL_INVOKE_KEY__: wrong}));
              await new Promise((resolve) => setTimeout(resolve, 2000));
              return calls;""", by_message)
            self.assertEqual(calls, {"ok": []})
            self.assertEqual(self.stderr_text()[len(before):].splitlines(),
                             [MISMATCH_LINE] * (len(wrong) + 1))
            self.assertNotIn(key, self.stderr_text())
            final = page_json(d, "return await window.__SHELL_INTERNALS__.invoke("
                                 "'plugin:window|set_title');")
            self.assertEqual(final, {"error": REFUSED[1]})

    # The engine itself dies reading a Blob body of a custom-scheme request: its
    # webkit_uri_scheme_request_get_http_body crashes the UI process on a body that refers to a
    # blob, before the handler sees a byte (the UI process has no blob registry to resolve it).
    # The ipc endpoint reads a body only for a request whose headers all pass, whose content type
    # takes one and whose key is this run's; the page that holds the key still meets the engine's
    # fault: the program ends while the driver waits for the page's answer. Kept so the day the
    # engine stops crashing shows here (the case then fails: assert [200, "error"] instead).
    def test_blob_body_with_the_right_key_still_meets_the_engine_fault(self):
        answer, alive_after = self.post_outcome("ipc", "blob", "application/json", "key")
        self.assertFalse(alive_after, answer)
        self.assertIn("lost", answer)

    def test_bodies_the_program_never_reads(self):
        cases = [
            # (scheme, body, content type, headers: none / the run's key / a wrong key, answer)
            ("ipc", "blob", "application/json", "none", [500, "missing Shell-Invoke-Key header"]),
            ("ipc", "blob", "text/plain", "key",
             [500, "content type text/plain is not implemented"]),
            # A frame without the key gets nothing, whatever its body.
            ("ipc", "blob", "application/json", "wrong key", "pending"),
            ("ipc", "text", "application/json", "wrong key", "pending"),
            # The internal origin never reads bodies.
            ("internal", "blob", "application/json", "key", [200, None]),
        ]
        for scheme, body, content_type, sender, expected in cases:
            with self.subTest(scheme=scheme, body=body, content_type=content_type, sender=sender):
                self.assertEqual(self.post_case(scheme, body, content_type, sender), expected)

    def post_case(self, scheme, body, content_type, sender):
        """What the page saw of one POST: status and the ipc answer's text, or "pending"."""
        answer, alive_after = self.post_outcome(scheme, body, content_type, sender)
        self.assertTrue(alive_after, answer)
        return answer["ok"]

    def post_outcome(self, scheme, body, content_type, sender):
        """The page's answer to one POST (or how the driver lost it) and whether the program lived."""
        with self.driven() as d:
            d.get(self.site.url(PAGE))
            key = page_json(d, "return await window.invokeKey();")["ok"]
            pid = d.program_pid()
            before = self.stderr_text()
            headers = {}
            if sender != "none":
                sent_key = key if sender == "key" else key[::-1] + "x"
                headers = dict(headers_with(sent_key, {"Content-Type": content_type}))
            try:
                answer = page_json(d, """
                  const [url, headers, kind, type] = arguments;
                  const body = kind === 'blob' ? new Blob(['{}'], {type}) : '{"title":';
                  const answered = fetch(url, {method: 'POST', headers, body}).then(
                      async (response) => {
                        const text = await response.text();
                        if (!url.startsWith('ipc:')) return [response.status, null];
                        return [response.status, response.status === 200 ?
                            response.headers.get('Shell-Response') : text];
                      });
                  const waited = new Promise((resolve) => setTimeout(resolve, 3000, 'pending'));
                  return await Promise.race([answered, waited]);""",
                                   f"{scheme}://localhost/{SET_TITLE}", headers, body,
                                   content_type)
            except Exception as error:  # the driver loses its session with the program
                answer = {"lost": type(error).__name__}
            # An answer means the request was handled; a lost session ends with the program, and
            # its end is the signal to look for, not a pause.
            if "lost" in answer:
                wait_for(lambda: not alive(pid), timeout=10, what="the program to end")
            living = alive(pid)
            if living and sender == "wrong key":
                self.assertEqual(self.stderr_text()[len(before):].splitlines(), [MISMATCH_LINE])
            return answer, living

    def test_ten_thousand_invokes_in_flight_are_all_answered(self):
        with self.driven() as d:
            d.set_script_timeout(300)
            d.get(self.site.url(PAGE))
            before = self.stderr_text()
            result = page_json(d, "return await window.floodInvokes(10000, 240000);")["ok"]
            # Every request answered by the scheme and every promise with the refusal: 20,000
            # random callback ids at once, none of them shared, none left registered.
            self.assertEqual(result["responses"], 10000)
            self.assertEqual(result["counts"], {REFUSED[1]: 10000})
            self.assertEqual(result["settled"], 10000)
            self.assertEqual(result["shared"], 0)
            self.assertEqual(result["left"], 0)
            self.assertEqual(self.stderr_text(), before)
            self.assertTrue(alive(d.program_pid()))


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def sanitized(pid):
    with open(f"/proc/{pid}/maps") as f:
        return "libasan" in f.read()


class Bounded(E2ETestCase):
    def test_wrong_key_flood_leaves_memory_and_standard_error_as_they_were(self):
        sent = 20000
        with self.driven() as d:
            d.set_script_timeout(600)
            d.get(self.site.url(PAGE))
            pid = d.program_pid()
            page_json(d, "return await window.invokeKey();")
            time.sleep(1)
            before_kb, before = rss_kb(pid), self.stderr_text()
            result = page_json(d, "return await window.floodWrongKeys(...arguments);",
                               sent, 500, HELD_PER_VIEW)["ok"]
            result.pop("ms")  # how long it took: the benchmark's figure
            # None answered; all but the newest few ended as failed fetches.
            self.assertEqual(result, {"sent": sent, "answered": 0, "failed": sent - HELD_PER_VIEW,
                                      "held": HELD_PER_VIEW})

            def summarised():
                lines = self.stderr_text()[len(before):].splitlines()
                counted = [int(m.group(1)) for m in map(MISMATCH_SUMMARY.fullmatch, lines[5:]) if m]
                return lines if sum(counted) == sent - 5 else None
            lines = wait_for(summarised, timeout=25, what="the summary of the dropped messages")
            self.assertEqual(lines[:5], [MISMATCH_LINE] * 5)
            self.assertTrue(all(MISMATCH_SUMMARY.fullmatch(line) for line in lines[5:]), lines)
            self.assertLess(len("\n".join(lines)), 4096)

            time.sleep(2)
            grown_mb = (rss_kb(pid) - before_kb) / 1024
            print(f"\n  UI process {grown_mb:+.1f} MB after {sent} wrong-key requests", end=" ")
            # AddressSanitizer keeps freed memory in quarantine by design; the bound is for the
            # program as users run it.
            if not sanitized(pid):
                self.assertLess(grown_mb, 20)
            final = page_json(d, "return await window.__SHELL_INTERNALS__.invoke("
                                 "'plugin:window|set_title', {title: 'after'});")
            self.assertEqual(final, {"error": REFUSED[1]})

    def test_body_above_the_limit_is_refused_unread(self):
        with self.driven() as d:
            d.set_script_timeout(120)
            d.get(self.site.url(PAGE))
            key = page_json(d, "return await window.invokeKey();")["ok"]
            cases = [
                (BODY_LIMIT + 1,
                 failure(f"the request body is larger than the limit of {BODY_LIMIT} bytes")),
                # Just below the limit the body is read, parsed off the main loop and refused.
                (BODY_LIMIT - 1024, REFUSED),
            ]
            for size, expected in cases:
                with self.subTest(size=size):
                    answer = page_json(d, "return await window.rawIpc(...arguments);", SET_TITLE,
                                       headers_with(key), {"kind": "json-string", "size": size},
                                       60000)["ok"]
                    self.assertEqual(outcome(answer), expected)
            self.assertTrue(alive(d.program_pid()))
            final = page_json(d, "return await window.__SHELL_INTERNALS__.invoke("
                                 "'plugin:window|set_title', {title: 'after'});")
            self.assertEqual(final, {"error": REFUSED[1]})


class HostileMessages(E2ETestCase):
    def test_bad_bodies_reach_only_the_console(self):
        with self.driven() as d:
            d.set_script_timeout(120)
            d.get(self.site.url(PAGE))
            key = page_json(d, "return await window.invokeKey();")["ok"]
            before = self.stderr_text()
            result = page_json(d, """
              const [key] = arguments;
              const internals = window.__SHELL_INTERNALS__;
              const calls = [];
              const callback = internals.transformCallback((v) => calls.push(['callback', v]));
              const error = internals.transformCallback((v) => calls.push(['error', v]));
              const good = {cmd: 'plugin:window|set_title', callback, error, payload: {},
                            __SHELL_INVOKE_KEY__: key};
              const without = (name) => { const m = {...good}; delete m[name]; return m; };
              // The large ones are parsed off the main loop; their answers still keep their
              // places, and so do the answers of the small ones behind them.
              const texts = [
                JSON.stringify({cmd: good.cmd, pad: 'a'.repeat(8 * 1024 * 1024)}),
                'not json',
                '',
                String({}),
                '[]',
                JSON.stringify({...good, cmd: 1}),
                JSON.stringify(without('callback')),
                JSON.stringify(without('__SHELL_INVOKE_KEY__')),
                JSON.stringify({...good, callback: 4294967296}),
                JSON.stringify({...good, error: -1}),
                JSON.stringify({...good, __SHELL_INVOKE_KEY__: 7}),
                JSON.stringify({...good, options: 'x'}),
                JSON.stringify({...good, options: {headers: []}}),
                JSON.stringify({...good, options: {headers: {'X-A': 1}}}),
                JSON.stringify({...good, options: {customProtocolIpcBlocked: 'yes'}}),
                '{"cmd":"' + 'a'.repeat(8 * 1024 * 1024),
                'not json either',
              ];
              const errors = [];
              const realError = console.error;
              console.error = (...args) => errors.push(args);
              for (const text of texts) window.ipc.postMessage(text);
              await new Promise((resolve) => {
                const poll = () => errors.length >= texts.length ? resolve() : setTimeout(poll, 50);
                poll();
              });
              // Anything else would have come by now.
              await new Promise((resolve) => setTimeout(resolve, 1500));
              console.error = realError;
              return {errors, calls};""", key)["ok"]
            self.assertEqual(self.stderr_text(), before)
        self.assertEqual(result["calls"], [])
        parse_error = ("parse error", "[json.exception.parse_error.101] parse error at line 1")
        expected = [
            "missing field callback",
            parse_error,
            parse_error,
            parse_error,  # what an object posted as it is reads as
            "the message must be a JSON object",
            "field cmd must be a string",
            "missing field callback",
            "missing field __SHELL_INVOKE_KEY__",
            "field callback must be an unsigned 32-bit number",
            "field error must be an unsigned 32-bit number",
            "field __SHELL_INVOKE_KEY__ must be a string",
            "field options must be an object",
            "field options.headers must be an object",
            "header X-A must have a string value",
            "field options.customProtocolIpcBlocked must be a boolean",
            parse_error,
            parse_error,
        ]
        errors = result["errors"]
        self.assertEqual(len(errors), len(expected), errors)
        for seen, wanted in zip(errors, expected):
            with self.subTest(wanted=wanted):
                self.assertEqual(len(seen), 1)
                self.assertIsInstance(seen[0], str)
                if isinstance(wanted, tuple):
                    self.assertTrue(seen[0].startswith(wanted[1]), seen[0][:200])
                else:
                    self.assertEqual(seen[0], wanted)


class KeySecrecy(E2ETestCase):
    # The program's home page as a user would start it: it reads the key from the bridge's own
    # request, sends a wrong-key request and a flood, reports the key to the site and navigates.
    HOME = """<!doctype html><meta charset="utf-8"><title>start</title>
    <script src="/shared/flood.js"></script><script>
      const realFetch = window.fetch.bind(window);
    </script><script src="/shared/bridge_key.js"></script><script>
      window.invokeKey().then(async (key) => {
        const headers = {'Content-Type': 'application/json', 'Shell-Invoke-Key': key + 'x',
                         'Shell-Callback': '1', 'Shell-Error': '2'};
        realFetch('ipc://localhost/plugin%3Awindow%7Cset_title', {method: 'POST', headers,
                                                                body: '{}'});
        const flood = await window.floodInvokes(2000, 60000);
        await realFetch('/report', {method: 'POST', body: JSON.stringify({key, flood})});
        window.location.href = '/hostile/page.html';
      });
    </script>"""

    def test_key_appears_in_no_output_and_no_file(self):
        self.site.route("/", lambda handler, body: send(handler, body=self.HOME))
        self.site.route("/report", lambda handler, body: send(handler, status=204))
        cache_home = os.path.join(self.workdir, "cache")
        try:
            with self.launched(env={"XDG_CACHE_HOME": cache_home}) as p:
                p.window_id()
                report = wait_for(lambda: self.site.requests("/report"), timeout=120,
                                  what="the page's report")[0]
                wait_for(lambda: self.site.requests(PAGE), what="the navigation")
                time.sleep(1.0)  # let the new page's own invoke and any writes settle
                p.close()
                self.assertEqual(p.wait(), 0, p.stderr()[-3000:])
                stdout, stderr = p.stdout(), p.stderr()
        finally:
            self.site.route("/", None)
            self.site.route("/report", None)

        facts = json.loads(report["body"])
        key = facts["key"]
        self.assertEqual(len(key), 20)
        flood = facts["flood"]
        self.assertEqual(flood["responses"], 2000)
        self.assertEqual(flood["counts"], {REFUSED[1]: flood["settled"]})
        self.assertGreaterEqual(flood["settled"], 2000 - flood["shared"])
        self.assertEqual(stderr.splitlines(), [MISMATCH_LINE])
        self.assertNotIn(key, stdout)
        self.assertNotIn(key, stderr)
        needle = key.encode()
        scanned = 0
        for root in (self.data_home, cache_home):
            for directory, _, files in os.walk(root):
                for name in files:
                    path = os.path.join(directory, name)
                    if os.path.islink(path) or not os.path.isfile(path):
                        continue
                    with open(path, "rb") as f:
                        content = f.read()
                    scanned += 1
                    with self.subTest(file=os.path.relpath(path, self.workdir)):
                        # Storage files hold page strings as UTF-16 too.
                        self.assertFalse(needle in content or key.encode("utf-16-le") in content,
                                         "the invoke key is in this file")
        self.assertGreater(scanned, 0)  # the engine did write its data there
