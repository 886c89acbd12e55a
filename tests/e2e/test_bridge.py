"""The page bridge seen from pages: its globals, both transports, the ipc scheme's answers, drag
regions and the side buttons."""

import subprocess

from harness import (REFUSED_SET_TITLE, E2ETestCase, geometry, on_wayland, page_json, send,
                     wait_for, window_manager_caught_up, windows_of, xprop)

PLAIN = "/bridge/plain.html"
SET_TITLE = "plugin:window|set_title"
MISMATCH_LINE = "the invoke key of a bridge message did not match; the message was dropped"

# Sends one request to the ipc scheme from the page and reports what the page can see of the answer.
# arguments: method, command, headers, body (null for none).
RAW_REQUEST = """
const [method, command, headers, body] = arguments;
const init = {method, headers};
if (body !== null) init.body = body;
const response = await fetch('ipc://localhost/' + encodeURIComponent(command), init);
return {status: response.status, shellResponse: response.headers.get('Shell-Response'),
        contentType: response.headers.get('Content-Type'), body: await response.text()};
"""

# Records what the program answers to each of the bridge's requests, in the order the answers
# come; the page's own fetch wrapper stays in between.
RECORD_ANSWERS = """
window.ipcAnswers = [];
const asked = window.fetch;
window.fetch = (url, init) => {
  const answer = asked(url, init);
  answer.then((r) => window.ipcAnswers.push(r.headers.get('Shell-Response')),
              () => window.ipcAnswers.push('failed'));
  return answer;
};
"""

# The headers of the transport's first request, which carry this run's invoke key.
CAPTURE_KEY = """
await window.__SHELL_INTERNALS__.invoke('plugin:window|set_title', {}).catch(() => {});
return window.ipcFetches[window.ipcFetches.length - 1].headers['shell-invoke-key'];
"""


def program_window(driver):
    pid = driver.program_pid()
    return wait_for(lambda: (windows_of(pid) or [None])[0], what="the program's window")


@on_wayland
class PageGlobals(E2ETestCase):
    def test_globals_are_read_only_values(self):
        with self.driven() as d:
            d.get(self.site.url(PLAIN))
            descriptors = d.execute_script("""
              const internals = window.__SHELL_INTERNALS__;
              const describe = (object, name) => {
                const d = Object.getOwnPropertyDescriptor(object, name);
                return d && {accessor: 'get' in d || 'set' in d, writable: d.writable,
                             enumerable: d.enumerable, configurable: d.configurable,
                             type: typeof d.value};
              };
              const out = {};
              for (const name of ['ipc', 'isAppShell', '__SHELL_INTERNALS__',
                                  '__internal_unstable_listeners_function_id__',
                                  '__SHELL_EVENT_PLUGIN_INTERNALS__']) {
                out['window.' + name] = describe(window, name);
              }
              for (const name of ['postMessage', 'metadata', '__SHELL_PATTERN__', 'ipc',
                                  'convertFileSrc', 'transformCallback', 'unregisterCallback',
                                  'runCallback', 'callbacks', 'invoke']) {
                out['internals.' + name] = describe(internals, name);
              }
              out['plugins.path'] = describe(internals.plugins, 'path');
              return out;""")
            types = {"window.isAppShell": "boolean", "window.ipc": "object",
                     "window.__SHELL_INTERNALS__": "object",
                     "window.__internal_unstable_listeners_function_id__": "function",
                     "window.__SHELL_EVENT_PLUGIN_INTERNALS__": "object",
                     "internals.metadata": "object", "internals.__SHELL_PATTERN__": "object",
                     "internals.callbacks": "object", "plugins.path": "object"}
            for name, descriptor in descriptors.items():
                with self.subTest(name=name):
                    self.assertEqual(descriptor, {"accessor": False, "writable": False,
                                                  "enumerable": False, "configurable": False,
                                                  "type": types.get(name, "function")})

            facts = d.execute_script("""
              const internals = window.__SHELL_INTERNALS__;
              window.isAppShell = false;
              delete window.ipc;
              let patternChanged = true;
              try { internals.__SHELL_PATTERN__.pattern = 'other'; } catch (e) { patternChanged = false; }
              return {
                isAppShell: window.isAppShell,
                ipcKeys: Object.keys(window.ipc),
                ipcFrozen: Object.isFrozen(window.ipc),
                ipcFunctionFrozen: Object.isFrozen(internals.ipc),
                pattern: internals.__SHELL_PATTERN__.pattern,
                patternFrozen: Object.isFrozen(internals.__SHELL_PATTERN__),
                metadata: internals.metadata,
                path: internals.plugins.path,
                internalsKeys: Object.keys(internals),
                windowKeys: Object.keys(window).filter(k => /SHELL|^ipc$|isAppShell|internal_/.test(k)),
                file: internals.convertFileSrc('/home/user/a b#1.png'),
                thumb: internals.convertFileSrc('x/y', 'thumb'),
                prototypeExtensible: Object.isExtensible(Object.prototype),
              };""")
            self.assertEqual(facts, {
                "isAppShell": True, "ipcKeys": ["postMessage"], "ipcFrozen": True,
                "ipcFunctionFrozen": True, "pattern": "brownfield", "patternFrozen": True,
                "metadata": {"currentWindow": {"label": "main"}, "currentWebview": {"label": "main"}},
                "path": {"sep": "/", "delimiter": ":"}, "internalsKeys": ["plugins"],
                "windowKeys": [],
                "file": "asset://localhost/%2Fhome%2Fuser%2Fa%20b%231.png",
                "thumb": "thumb://localhost/x%2Fy", "prototypeExtensible": True,
            })

    def test_callbacks_and_event_listeners(self):
        with self.driven() as d:
            d.get(self.site.url(PLAIN))
            result = d.execute_script("""
              const internals = window.__SHELL_INTERNALS__;
              const warnings = [];
              console.warn = (...args) => warnings.push(args.join(' '));
              const calls = [];
              const once = internals.transformCallback((v) => calls.push(['once', v]), true);
              const kept = internals.transformCallback((v) => calls.push(['kept', v]));
              const ids = [once, kept];
              internals.runCallback(once, 1);
              internals.runCallback(once, 2);
              internals.runCallback(kept, 3);
              internals.runCallback(kept, 4);
              internals.unregisterCallback(kept);
              internals.runCallback(kept, 5);
              const silent = internals.transformCallback(undefined, true);
              internals.runCallback(silent, 6);

              // The dispatcher and unregisterListener read a registry only a listen would make.
              const events = [];
              const handlerId = internals.transformCallback((e) => events.push(e));
              window.__internal_unstable_listeners_object_id__ = {ping: {7: {handlerId}}};
              window.__internal_unstable_listeners_function_id__({event: 'ping', payload: 'p'}, [7, 8]);
              window.__SHELL_EVENT_PLUGIN_INTERNALS__.unregisterListener('ping', 7);
              window.__internal_unstable_listeners_function_id__({event: 'ping', payload: 'q'}, [7]);
              return {ids, calls, warnings, events, left: internals.callbacks.size,
                      handlerKept: internals.callbacks.has(handlerId),
                      registry: window.__internal_unstable_listeners_object_id__};""")
        once, kept = result["ids"]
        for id_ in result["ids"]:
            self.assertTrue(0 <= id_ < 2**32 and isinstance(id_, int), id_)
        self.assertEqual(result["calls"], [["once", 1], ["kept", 3], ["kept", 4]])
        self.assertEqual(len(result["warnings"]), 2, result["warnings"])
        for warning, id_ in zip(result["warnings"], [once, kept]):
            self.assertIn(str(id_), warning)
            self.assertIn("reloaded", warning)
        self.assertEqual(result["events"], [{"event": "ping", "payload": "p", "id": 7}])
        self.assertEqual(result["registry"], {"ping": {}})
        self.assertFalse(result["handlerKept"])
        self.assertEqual(result["left"], 0)

    def test_a_callback_id_still_registered_is_never_drawn_again(self):
        with self.driven() as d:
            d.get(self.site.url(PLAIN))
            ids = d.execute_script("""
              const internals = window.__SHELL_INTERNALS__;
              // A random source that repeats itself: 7, 7, 7, 8, then 7 again.
              const drawn = [7, 7, 7, 8, 7];
              const random = window.crypto.getRandomValues;
              window.crypto.getRandomValues = (array) => { array[0] = drawn.shift(); return array; };
              try {
                const first = internals.transformCallback(() => {}, true);
                const second = internals.transformCallback(() => {}, true);
                internals.runCallback(first, 'done');  // 7 is free again
                const third = internals.transformCallback(() => {}, true);
                return [first, second, third, drawn.length];
              } finally {
                window.crypto.getRandomValues = random;
              }""")
        self.assertEqual(ids, [7, 8, 7, 0])


@on_wayland
class SchemeTransport(E2ETestCase):
    def test_invoke_is_refused_with_the_gate_text(self):
        with self.driven() as d:
            d.get(self.site.url(PLAIN))
            result = page_json(d, """
              const internals = window.__SHELL_INTERNALS__;
              const answer = await internals.invoke('plugin:window|set_title', {title: 'x'},
                                                    {headers: {'X-Extra': 'yes'}})
                  .then(v => ({ok: v}), e => ({error: e}));
              return {answer, fetches: window.ipcFetches, left: internals.callbacks.size};""")["ok"]
        self.assertEqual(result["answer"], {"error": REFUSED_SET_TITLE})
        self.assertEqual(result["left"], 0)
        [request] = result["fetches"]
        headers = request["headers"]
        self.assertEqual(request["url"], "ipc://localhost/plugin%3Awindow%7Cset_title")
        self.assertEqual(request["method"], "POST")
        self.assertEqual(request["body"], '{"title":"x"}')
        self.assertEqual(headers["content-type"], "application/json")
        self.assertEqual(headers["x-extra"], "yes")
        self.assertEqual(len(headers["shell-invoke-key"]), 20)
        self.assertRegex(headers["shell-callback"], r"^\d+$")
        self.assertRegex(headers["shell-error"], r"^\d+$")
        self.assertNotEqual(headers["shell-callback"], headers["shell-error"])

    def test_answers_of_the_scheme(self):
        with self.driven() as d:
            d.get(self.site.url(PLAIN))
            key = page_json(d, CAPTURE_KEY)["ok"]
            good = {"Content-Type": "application/json", "Shell-Invoke-Key": key,
                    "Shell-Callback": "1", "Shell-Error": "2"}
            refusal = {"status": 200, "shellResponse": "error", "contentType": "application/json",
                       "body": '"%s"' % REFUSED_SET_TITLE}

            def failure(text, status=500):
                return {"status": status, "shellResponse": None, "contentType": "text/plain",
                        "body": text}

            cases = [
                ("refused", "POST", good, '{"title":"x"}', refusal),
                # An empty JSON body counts as an empty object and reaches the gate.
                ("empty json body", "POST", good, None, refusal),
                ("octet stream", "POST", {**good, "Content-Type": "application/octet-stream"},
                 "\x00\x01", refusal),
                ("malformed json", "POST", good, "{", None),
                ("no key", "POST", {k: v for k, v in good.items() if k != "Shell-Invoke-Key"},
                 "{}", failure("missing Shell-Invoke-Key header")),
                ("callback not numeric", "POST", {**good, "Shell-Callback": "one"}, "{}",
                 failure("Shell callback header value must be a numeric string")),
                ("no error id", "POST", {k: v for k, v in good.items() if k != "Shell-Error"},
                 "{}", failure("missing Shell-Error header")),
                ("other content type", "POST", {**good, "Content-Type": "text/plain"}, "x",
                 failure("content type text/plain is not implemented")),
                ("get", "GET", {}, None, failure("only POST and OPTIONS are allowed", 405)),
                ("put", "PUT", good, "{}", failure("only POST and OPTIONS are allowed", 405)),
                ("options", "OPTIONS", {}, None,
                 {"status": 200, "shellResponse": None, "contentType": None, "body": ""}),
            ]
            for name, method, headers, body, expected in cases:
                with self.subTest(name):
                    # A resolved fetch also shows the answer carried the CORS headers.
                    answer = page_json(d, RAW_REQUEST, method, SET_TITLE, headers, body)
                    self.assertIn("ok", answer, answer)
                    if expected is None:
                        self.assertEqual(answer["ok"]["status"], 500)
                        self.assertIn("parse error", answer["ok"]["body"])
                    else:
                        self.assertEqual(answer["ok"], expected)

    def test_failure_text_reaches_the_error_callback(self):
        with self.driven() as d:
            d.get(self.site.url(PLAIN))
            # The page's own fetch wrapper drops the key, as a meddling script might.
            result = page_json(d, """
              const wrapped = window.fetch;
              window.fetch = (url, init) => {
                init.headers.delete('Shell-Invoke-Key');
                return wrapped(url, init);
              };
              const payload = {__SHELL_TO_IPC_KEY__: () => undefined};
              return await window.__SHELL_INTERNALS__.invoke('plugin:window|set_title', payload);""")
        self.assertEqual(result, {"error": "missing Shell-Invoke-Key header"})


@on_wayland
class HeldRequests(E2ETestCase):
    # The home page of the program started as a user would: it learns the key from the bridge's own
    # request, sends one with a wrong key and reports that request's fate to the site.
    HOME = """<!doctype html><meta charset="utf-8"><title>start</title><script>
      const realFetch = window.fetch.bind(window);
    </script><script src="/shared/bridge_key.js"></script><script>
      window.invokeKey().then((key) => {
        const headers = {'Content-Type': 'application/json', 'Shell-Invoke-Key': key + 'x',
                         'Shell-Callback': '1', 'Shell-Error': '2'};
        let fate = 'held';
        realFetch('ipc://localhost/x', {method: 'POST', headers, body: '{}'})
          .then(() => { fate = 'answered'; }, () => { fate = 'failed'; });
        // The program takes a page's requests in order and the engine hands its answers back in
        // order: once a later request with the right key has its answer here, an answer to the
        // one before it would have come first.
        window.__SHELL_INTERNALS__.invoke('plugin:window|set_title', {}).catch(() => {
          realFetch('/verdict?' + fate);
        });
      });
    </script>"""

    def test_unanswered_request_goes_away_with_the_window(self):
        self.site.route("/", lambda handler, body: send(handler, body=self.HOME))
        try:
            with self.launched() as p:
                p.window_id()
                wait_for(lambda: self.site.requests("/verdict"), what="the page's verdict")
                self.assertEqual([r["path"] for r in self.site.requests("/verdict")],
                                 ["/verdict?held"])
                p.close()
                self.assertEqual(p.wait(), 0)
                self.assertEqual(p.stderr().splitlines(), [MISMATCH_LINE])
        finally:
            self.site.route("/", None)


@on_wayland
class MessageTransport(E2ETestCase):
    def test_falls_back_after_a_failed_fetch_and_stays(self):
        with self.driven() as d:
            d.get(self.site.url(PLAIN))
            result = page_json(d, """
              const internals = window.__SHELL_INTERNALS__;
              const warnings = [];
              console.warn = (...args) => warnings.push(args.map(String).join(' '));
              window.failIpcFetches = true;
              const answers = [];
              for (const payload of [{title: 'x'}, new Uint8Array([1, 2])]) {
                answers.push(await internals.invoke('plugin:window|set_title', payload)
                    .then(v => ({ok: v}), e => ({error: e})));
              }
              return {answers, fetches: window.ipcFetches.length, warnings: warnings.length,
                      left: internals.callbacks.size};""")["ok"]
        self.assertEqual(result["answers"], [{"error": REFUSED_SET_TITLE}] * 2)
        self.assertEqual(result["fetches"], 1)  # only the first invoke tried the scheme
        self.assertEqual(result["warnings"], 1)
        self.assertEqual(result["left"], 0)


class DragRegions(E2ETestCase):
    def test_double_click_neither_maximises_nor_reaches_the_page(self):
        with self.driven() as d:
            d.get(self.site.url("/bridge/drag.html"))
            window = program_window(d)
            before = geometry(window)
            d.execute_script(RECORD_ANSWERS)
            # #bar spans the top 80 pixels of the page.
            subprocess.run(["xdotool", "mousemove", "--window", str(window), "100", "40",
                            "click", "--repeat", "2", "--delay", "100", "1"], check=True)
            # The program acts on a command before it answers it.
            wait_for(lambda: len(d.execute_script("return window.ipcAnswers")) >= 2,
                     what="the answers to the drag region's invokes")
            self.assertEqual(d.execute_script("return window.ipcCommands"),
                             ["plugin:window|start_dragging",
                              "plugin:window|internal_toggle_maximize"])
            window_manager_caught_up(window)
            self.assertNotIn("MAXIMIZED", xprop(window, "_NET_WM_STATE"))
            self.assertEqual(geometry(window), before)

            # Elsewhere the page gets its clicks; the engine hands the page its input in order, so
            # anything of the double click that got through would come before them.
            subprocess.run(["xdotool", "mousemove", "--window", str(window), "100", "440",
                            "click", "1"], check=True)

            def clicked():
                events = d.execute_script("return window.seen")
                return any(e["type"] == "click" for e in events) and events
            seen = wait_for(clicked, what="the plain element's click")
            self.assertEqual([(e["type"], e["target"]) for e in seen],
                             [("mousedown", "plain"), ("mouseup", "plain"), ("click", "plain")])

    def test_which_presses_start_a_drag(self):
        with self.driven() as d:
            d.get(self.site.url("/bridge/drag.html"))
            result = d.execute_script("""
              const out = {};
              const press = (id, init) => {
                window.seen = [];
                window.ipcCommands = [];
                document.getElementById(id).dispatchEvent(new MouseEvent('mousedown',
                    {bubbles: true, cancelable: true, composed: true, button: 0, detail: 1, ...init}));
                return window.ipcCommands.length === 1 && window.seen.length === 0;
              };
              for (const id of ['bar', 'bar-child', 'deep', 'deep-child', 'mark-true',
                                'button-in-mark', 'off', 'off-inner', 'role-child', 'tab-child',
                                'untabbable-child', 'editable-child', 'uneditable-child', 'plain']) {
                out[id] = press(id, {});
              }
              out['secondary button'] = press('bar', {button: 2});
              out['triple click'] = press('bar', {detail: 3});
              return out;""")
        self.assertEqual(result, {
            "bar": True, "bar-child": False, "deep": True, "deep-child": True, "mark-true": True,
            "button-in-mark": False, "off": True, "off-inner": False, "role-child": False,
            "tab-child": False, "untabbable-child": True, "editable-child": False,
            "uneditable-child": True, "plain": False, "secondary button": False,
            "triple click": False,
        })


class SideButtons(E2ETestCase):
    def test_side_buttons_go_back_and_forward(self):
        first = self.site.url("/bridge/history-a.html")
        second = self.site.url("/bridge/history-b.html")
        with self.driven() as d:
            d.get(first)
            d.get(second)
            window = program_window(d)
            subprocess.run(["xdotool", "mousemove", "--window", str(window), "100", "100",
                            "click", "8"], check=True)
            wait_for(lambda: d.current_url == first, what="going back")
            subprocess.run(["xdotool", "click", "9"], check=True)
            wait_for(lambda: d.current_url == second, what="going forward")

    def test_page_that_prevents_the_release_stays(self):
        with self.driven() as d:
            d.get(self.site.url("/bridge/history-a.html"))
            guarded = self.site.url("/bridge/history-b.html?guard")
            d.get(guarded)
            window = program_window(d)
            # The replayed release goes back through the page's history, in the same script that
            # dispatches it: a call shows here before anything that comes after the release.
            d.execute_script("""
              window.historyCalls = [];
              for (const name of ['back', 'forward', 'go']) {
                const move = history[name].bind(history);
                history[name] = (...args) => {
                  window.historyCalls.push(name);
                  return move(...args);
                };
              }""")
            subprocess.run(["xdotool", "mousemove", "--window", str(window), "100", "120",
                            "click", "8"], check=True)
            # A primary click after it reaches the page after everything the side button brought.
            subprocess.run(["xdotool", "click", "1"], check=True)

            def primary_released():
                seen = d.execute_script("return {url: location.href, events: window.sideEvents}")
                self.assertEqual(seen["url"], guarded, "the page was left")
                events = seen["events"]
                return events[-1]["button"] == 0 and events[-1]["type"] == "mouseup" and events
            events = wait_for(primary_released, what="the primary click")
            self.assertEqual(d.execute_script("return window.historyCalls"), [])
            # WebDriver answers only once a navigation the view has begun is over.
            self.assertEqual(d.current_url, guarded)
        # Only the replayed events, then the primary click: the engine never saw the native ones.
        self.assertEqual([(e["type"], e["button"], e["trusted"]) for e in events],
                         [("mousedown", 3, False), ("mouseup", 3, False),
                          ("mousedown", 0, True), ("mouseup", 0, True)])
        down, up = events[:2]
        for event, type_ in ((down, "mousedown"), (up, "mouseup")):
            self.assertEqual(event["type"], type_)
            self.assertEqual(event["button"], 3)
            self.assertEqual(event["target"], "area")
            self.assertEqual((event["clientX"], event["clientY"]), (100, 120))
            self.assertTrue(event["composed"] and event["cancelable"])
            self.assertEqual(event["detail"], 1)
        self.assertEqual(down["buttons"] & 8, 8)
        self.assertEqual(up["buttons"] & 8, 0)
