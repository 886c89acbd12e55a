"""Benchmarks of the program against the bare reference embedder, in the real engine.

    /usr/bin/python3 bench/run.py [--build DIR] [--pairs N] [--modes M,...] [--smoke]
                                  [--json FILE] [--trace PAIRS]

Start-up and memory: the reference (bench/velmora_reference) and the program (app/velmora) run
alternately, A B A B, on a private Xvfb display with openbox and a private session bus, against a
local HTTP server on the port of the build's home URL. The server notes the monotonic arrival time
of every request; an X event watcher notes when each top-level window is mapped.

Bridge: the program's home page then becomes a page that measures the bridge itself (invoke round
trips by both transports, a flood of concurrent invokes, large payloads, fetches of the internal
origin) and posts its figures back to the server.

Micro-benchmarks: bench/velmora_micro, the pure hot paths under Google Benchmark.

Hidden window: each subject on a page that never rests (tests/e2e/pages/shared/busy.html), the CPU
of its process tree and the page's frames in each state of the window (visible, minimised, on
another workspace; on Wayland the compositor's minimising), and how soon a frame comes once it is
back. --wayland runs the start-up, idle and hidden-window figures on the headless weston, whose
control module tells when it first drew each client's window.

--smoke runs one pair, a few invokes and the micro-benchmarks once each, and exits non-zero when
anything fails. --trace runs only traced start-ups (bench/libvelmora_startup_trace.so preloaded into
both) and prints when each start-up milestone was reached, with the main thread's CPU time.
"""

import argparse
import contextlib
import glob
import json
import os
import random
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))

import desktop as test_desktop  # noqa: E402
from desktop import Failure, Started, kill_known, send, tree, wait_for  # noqa: E402
from desktop.busy_page import BusyPage  # noqa: E402

# The pages' scripts live with the end-to-end suite's pages; the site serves that directory.
PAGES = os.path.join(os.path.dirname(HERE), "tests", "e2e", "pages")
REFUSAL = "Command plugin:window|set_title not allowed by ACL"


# --- the X display, the window manager, the bus, the window watcher ---------------------------

class WindowWatcher:
    """Notes the arrival time of map and reparent events of the root window's children.

    xev does the listening, so neither program is polled while it starts; which window belonged
    to which run is worked out afterwards.
    """

    def __init__(self):
        self.events = []  # (time, kind, window, parent)
        self._lock = threading.Lock()
        self.process = Started(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        block, started = [], 0.0
        for line in self.process.popen.stdout:
            if not line.strip():
                if block:
                    self._note(started, " ".join(block))
                block = []
                continue
            if not block:
                started = time.monotonic()
            block.append(line.strip())

    def _note(self, when, text):
        kind = text.split(" ", 1)[0]
        if kind not in ("MapNotify", "ReparentNotify"):
            return
        window = re.search(r"\bwindow (0x[0-9a-f]+), (?:parent|override)", text)
        parent = re.search(r"\bparent (0x[0-9a-f]+)", text)
        if window:
            with self._lock:
                self.events.append((when, kind, int(window.group(1), 16),
                                    int(parent.group(1), 16) if parent else None))

    def mapped_at(self, client, since):
        """When the client's frame (or the client, without a window manager) was mapped."""
        with self._lock:
            events = [e for e in self.events if e[0] >= since]
        frame = next((e[3] for e in events if e[1] == "ReparentNotify" and e[2] == client), client)
        return next((e[0] for e in events if e[1] == "MapNotify" and e[2] == frame), None)


class Desktop(test_desktop.Desktop):
    """The test desktop (X11, openbox, a private bus) with the window watcher, or the headless
    Wayland compositor, whose control module notes when it first shows each client's window."""

    def __init__(self, tmp, wayland=False):
        super().__init__(wayland=wayland)
        self.no_bus_address = "unix:path=" + os.path.join(tmp, "no-bus")
        self.start()
        if wayland:
            return
        try:
            self.watcher = WindowWatcher()
            self.helpers.append(self.watcher.process)
            time.sleep(0.2)  # xev has selected its events
        except BaseException:
            self.stop()
            raise

    def on_screen_at(self, pid, since):
        """When the process's window was first on screen after `since`: on X11 the MapNotify of
        its frame, on Wayland the first frame of the compositor that showed it."""
        if self.wayland:
            at = self.shown_at(pid)
            return at if at is not None and at >= since else None
        window = test_desktop.x_window_of(pid)
        return self.watcher.mapped_at(window, since) if window else None


# --- the local site ---------------------------------------------------------------------------

def png_noise(width, height, seed):
    """An RGB PNG of noise, which does not compress: its size is about 3 * width * height."""
    rng = random.Random(seed)
    raw = b"".join(b"\0" + bytes(rng.getrandbits(8) for _ in range(width * 3))
                   for _ in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def startup_site():
    """The start-up page, about 100 KB with its stylesheet, script and image."""
    words = ("match profile message photo distance interest swipe chat heart verified nearby "
             "online evening coffee walk music travel books film garden").split()
    rng = random.Random(3)

    def sentence():
        return " ".join(rng.choice(words) for _ in range(12)).capitalize() + "."

    cards = "\n".join(f'<article class="card c{i % 40}"><h2>Profile {i}</h2><p>{sentence()} '
                      f'{sentence()}</p></article>' for i in range(60))
    html = f"""<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Benchmark home</title>
<meta name="viewport" content="width=device-width">
<link rel="stylesheet" href="/style.css"><script src="/script.js"></script></head>
<body><header><h1>Benchmark home</h1><img src="/image.png" width="140" height="140" alt=""></header>
<main>{cards}</main>
<script>{page('bench/startup_marks.js').decode()}</script>
</body></html>"""
    css = "\n".join(f".c{i} {{ margin: {i % 7}px {i % 5}px; padding: {i % 9}px; "
                    f"border: 1px solid #{i * 5 % 256:02x}{i * 11 % 256:02x}{i * 17 % 256:02x}; "
                    f"border-radius: {i % 12}px; color: #333; background: #fafafa; "
                    f"font: {12 + i % 6}px/1.4 sans-serif; }}\n"
                    f".c{i} h2 {{ font-size: {14 + i % 8}px; letter-spacing: 0.{i % 10}px; }}\n"
                    f".c{i}:hover {{ box-shadow: 0 {i % 4}px {i % 9}px rgba(0,0,0,.{i % 9}); }}"
                    for i in range(60))
    script = "\n".join(f"function score{i}(a, b) {{ let s = {i}; for (let k = 0; k < a.length; k++) "
                       f"{{ s = (s * 31 + a.charCodeAt(k) + b) % 1000003; }} return s; }}\n"
                       f"const table{i} = [{', '.join(str((i * 7 + k) % 97) for k in range(40))}];"
                       for i in range(60))
    script += "\nwindow.scores = table0.map((v, k) => score0('profile' + k, v));\n"
    return {
        "/": (html.encode(), "text/html; charset=utf-8"),
        "/style.css": (css.encode(), "text/css"),
        "/script.js": (script.encode(), "text/javascript"),
        "/image.png": (png_noise(140, 140, 5), "image/png"),
    }


def page(name):
    with open(os.path.join(PAGES, name), "rb") as f:
        return f.read()


# The bridge pages are cross-origin isolated: that gives performance.now() a resolution fine enough
# for single invokes (the engine rounds it to 1 ms otherwise).
ISOLATED = [("Cross-Origin-Opener-Policy", "same-origin"),
            ("Cross-Origin-Embedder-Policy", "require-corp")]


class Site(test_desktop.Site):
    """The loopback site: the current scenario's home page, the start-up page's parts, the pages'
    scripts, the marks the pages send and the bridge page's report."""

    def __init__(self, port, host="127.0.0.1"):
        super().__init__(port, root=PAGES, host=host)
        self.pages = startup_site()
        self.scenario = "startup"
        self.bridge_config = {}
        self.ui_pid = None
        self.report = None
        self.reported = threading.Event()
        self.paints = []  # (arrival, first contentful paint in wall-clock seconds)
        self.route("/", self.home)
        for path, (body, kind) in self.pages.items():
            if path != "/":
                self.route(path, lambda handler, _, body=body, kind=kind: send(handler, 200, body,
                                                                                 kind))
        self.route("/bench/config.js", lambda handler, _: send(
            handler, 200, f"const CONFIG = {json.dumps(self.bridge_config)};\n"
            f"const REFUSAL = {json.dumps(REFUSAL)};\n", "text/javascript"))
        self.route("/mark", lambda handler, _: send(
            handler, 200, json.dumps({"rss_kb": rss_kb(self.ui_pid)}), "application/json"))
        self.route("/loaded", lambda handler, _: send(handler, 204, b"", "text/plain"))
        self.route("/painted", self._painted)
        self.route("/report", self._report)

    def home(self, handler, _):
        if self.scenario == "quiet":
            send(handler, 200, QUIET_PAGE)
        elif self.scenario == "during-large":
            send(handler, 200, page("bench/during_large.html"), headers=ISOLATED)
        elif self.scenario == "bridge":
            send(handler, 200, page("bench/bridge.html"), headers=ISOLATED)
        else:
            send(handler, 200, self.pages["/"][0], self.pages["/"][1])

    def _painted(self, handler, _):
        query = handler.path.partition("?")[2]
        at = urllib.parse.parse_qs(query).get("at", ["nan"])[0]
        with self._lock:
            self.paints.append((time.monotonic(), float(at) / 1000))
        send(handler, 204, b"", "text/plain")

    def _report(self, handler, body):
        self.report = json.loads(body)
        self.reported.set()
        send(handler, 204, b"", "text/plain")

    def painted(self, since):
        """The first contentful paint reported after `since` (monotonic), in wall-clock seconds."""
        with self._lock:
            return next((at for arrived, at in self.paints if arrived >= since), None)


# --- one run of one program ----------------------------------------------------------------------

def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    except (OSError, StopIteration, TypeError):
        return None


def context_switches(pid):
    """Voluntary and involuntary context switches of every thread of a process so far."""
    total = 0
    for task in glob.glob(f"/proc/{pid}/task/*/status"):
        with contextlib.suppress(OSError):
            with open(task) as f:
                total += sum(int(line.split()[1]) for line in f
                             if line.startswith(("voluntary_ctxt_switches",
                                                 "nonvoluntary_ctxt_switches")))
    return total


def memory_kb(processes):
    """Total PSS and total private dirty memory of a process tree, and how many processes were read.

    PSS shares the pages of the engine's libraries with every process mapping them, other users'
    WebKit processes included, and so moves with what else runs; private dirty pages (heaps,
    stacks, written mappings) belong to the tree alone.
    """
    pss = private = counted = 0
    for pid in processes:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
            pss += int(fields["Pss"].split()[0])
            private += int(fields["Private_Dirty"].split()[0])
            counted += 1
        except (OSError, KeyError, ValueError):
            pass
    return pss, private, counted


class Subject:
    """A program under measurement, the environment it adds, and the data directory it uses in the
    current mode."""

    # A web data directory every new home starts with (--site-databases), or None.
    seed = None

    def __init__(self, name, binary, args, tmp, env=None):
        self.name = name
        self.binary = binary
        self.args = args
        self.tmp = tmp
        self.env = env or {}
        self.reused_home = None

    def home(self, reused):
        if reused and self.reused_home is not None:
            return self.reused_home
        home = tempfile.mkdtemp(prefix=self.name + ("-reused-" if reused else "-"), dir=self.tmp)
        if Subject.seed:
            shutil.copytree(Subject.seed, os.path.join(home, "data", APP_ID))
        if reused:
            self.reused_home = home
        return home


APP_ID = "dating.velmora.client"


def site_databases(tmp, origins):
    """A web data directory holding `origins` sites' local storage and IndexedDB databases of 20
    rows each, written by SQLite."""
    import sqlite3
    root = os.path.join(tmp, "site-databases")
    for i in range(origins):
        origin = f"https_site{i}.example_0"
        indexed = os.path.join(root, "databases", "indexeddb", "v1", origin, f"{i:064X}")
        os.makedirs(indexed)
        os.makedirs(os.path.join(root, "localstorage"), exist_ok=True)
        for path, table in ((os.path.join(root, "localstorage", origin + ".localstorage"),
                             "ItemTable"), (os.path.join(indexed, "IndexedDB.sqlite3"), "Records")):
            db = sqlite3.connect(path)
            db.execute("PRAGMA journal_mode=WAL")
            db.execute(f"CREATE TABLE {table} (key TEXT UNIQUE, value BLOB)")
            db.executemany(f"INSERT INTO {table} VALUES (?, ?)",
                           [(f"k{n}", os.urandom(200)) for n in range(20)])
            db.commit()
            db.close()
    return root


# The engine's rendering variables: only a subject that names them gets them.
RENDERING_VARIABLES = ("WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE")


def environment(home, bus_address, subject=None):
    env = dict(os.environ)
    for name in RENDERING_VARIABLES:
        env.pop(name, None)
    env.update(subject.env if subject else {})
    env["XDG_DATA_HOME"] = os.path.join(home, "data")
    env["XDG_CACHE_HOME"] = os.path.join(home, "cache")
    env["XDG_CONFIG_HOME"] = os.path.join(home, "config")
    env["DBUS_SESSION_BUS_ADDRESS"] = bus_address
    env.pop("SHELL_WEBVIEW_AUTOMATION", None)
    return env


class Running:
    """One started program: spawned, watched, measured, closed and killed by PID."""

    def __init__(self, subject, env, log_dir):
        self.stderr_path = os.path.join(log_dir, "stderr.txt")
        self._stderr = open(self.stderr_path, "wb")
        self.spawned_wall = time.time()
        self.spawned = time.monotonic()
        self.popen = subprocess.Popen([subject.binary, *subject.args], env=env,
                                      stdout=subprocess.DEVNULL, stderr=self._stderr)
        self.pid = self.popen.pid
        self.seen = {}

    def tree(self):
        if self.popen.poll() is None:
            self.seen.update(tree(self.pid))
        return self.seen

    def close(self, desktop, window=None):
        """Closes the window (by default the process's only one) as its close button would, then
        waits for the exit."""
        self.tree()
        with contextlib.suppress(Failure, subprocess.CalledProcessError):
            window = window or desktop.window_of(self.pid)
            if window is not None:
                desktop.close_window(self.pid, window)
        try:
            return self.popen.wait(10)
        except subprocess.TimeoutExpired:
            return None
        finally:
            # The engine's processes end on their own once the UI process is gone; the next run
            # starts only when they have, so that no run pays for the previous one's exit.
            with contextlib.suppress(Failure):
                wait_for(lambda: not any(test_desktop.alive(pid, start) for pid, (start, _) in
                                         self.seen.items()), 3, "the engine's processes to end")
            self.stop()

    def stop(self):
        self.tree()
        kill_known(self.seen)
        self.popen.wait()
        self._stderr.close()

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")


def load_event(running, site, subject):
    """When the page's load-event request arrived, or None when the subject exited first."""
    since = running.spawned
    loaded = wait_for(lambda: site.first("/loaded", since) or running.popen.poll() is not None,
                      30, f"the load event of {subject.name}")
    return None if running.popen.poll() is not None else loaded


def start_up_run(subject, site, desktop, reused, bus_address, idle_s, extra=None):
    """Spawns the subject once and measures its start-up and memory."""
    home = subject.home(reused)
    running = Running(subject, environment(home, bus_address, subject), home)
    try:
        since = running.spawned
        loaded = load_event(running, site, subject)
        if loaded is None:
            raise Failure(f"{subject.name} exited with {running.popen.returncode} during start-up: "
                          + running.stderr().strip()[-300:])
        first = site.first("/", since)
        painted = wait_for(lambda: site.painted(since), 10, f"the first paint of {subject.name}")
        time.sleep(idle_s)
        tree = running.tree()
        pss, private, counted = memory_kb(tree)

        mapped = desktop.on_screen_at(running.pid, since)
        if mapped is None:
            raise Failure(f"no mapped window of {subject.name} was seen")
        result = {
            "first_request": first - since,
            "mapped": mapped - since,
            "load_event": loaded - since,
            "first_paint": painted - running.spawned_wall,
            "pss_mb": pss / 1024,
            "private_dirty_mb": private / 1024,
            "processes": f"{counted}/{len(tree)}",
        }
        if extra:
            result.update(extra(since))
    except Failure:
        running.stop()
        raise
    status = running.close(desktop)
    if status != 0:
        raise Failure(f"{subject.name} exited with {status} after its window was closed")
    result["stderr"] = running.stderr()
    if not reused:
        shutil.rmtree(home, ignore_errors=True)
    return result


def traced_run(subject, site, desktop, library):
    """One start-up with the tracer preloaded: {milestone: (seconds since spawn, main-thread CPU)}."""
    home = subject.home(False)
    env = environment(home, desktop.bus_address, subject)
    trace_file = os.path.join(home, "trace.txt")
    env["LD_PRELOAD"] = library
    env["VELMORA_TRACE_FILE"] = trace_file
    running = Running(subject, env, home)
    try:
        since = running.spawned
        loaded = load_event(running, site, subject)
        if loaded is None:
            raise Failure(f"{subject.name} exited during a traced start-up")
        mapped = desktop.on_screen_at(running.pid, since)
        if mapped is None:
            raise Failure(f"no mapped window of {subject.name} was seen")
        marks = {"window mapped": (mapped - since, None),
                 "first request": (site.first("/", since) - since, None),
                 "load event": (loaded - since, None)}
    finally:
        running.close(desktop)
    with open(trace_file) as f:
        for line in f:
            when, pid, what, cpu = line.split()
            own = int(pid) == running.pid
            # Children inherit the tracer: their exec and loaded milestones count too.
            if not own and not what.startswith(("exec:", "loaded:")):
                continue
            if own and what.startswith("loaded:"):
                what = "loaded (dynamic linking done)"
            marks.setdefault(what, (float(when) - since, float(cpu) / 1000 if own else None))
    shutil.rmtree(home, ignore_errors=True)
    return marks


def trace(subjects, site, desktop, library, pairs):
    """Median milestones of traced start-ups, side by side, with the main thread's CPU time."""
    runs = {s.name: [] for s in subjects}
    for _ in range(pairs + 1):  # the first pair warms the caches
        for subject in subjects:
            runs[subject.name].append(traced_run(subject, site, desktop, library))
    names = {}
    for subject in subjects:
        for marks in runs[subject.name][1:]:
            for what, (when, _) in marks.items():
                names.setdefault(what, []).append(when)

    def cell(name, what):
        values = [m[what] for m in runs[name][1:] if what in m]
        if not values:
            return "–"
        wall = statistics.median(v[0] for v in values) * 1000
        cpus = [v[1] for v in values if v[1] is not None]
        return f"{wall:.0f} ms" + (f" (CPU {statistics.median(cpus) * 1000:.0f} ms)" if cpus else "")

    lines = [f"\n### start-up trace: {pairs} pairs, fresh data directories, {load_average()}",
             "milestone times since spawn (medians); in brackets the main thread's CPU time by then",
             "| milestone | " + " | ".join(s.name for s in subjects) + " |",
             "|---|" + "---|" * len(subjects)]
    for what in sorted(names, key=lambda w: statistics.median(names[w])):
        lines.append(f"| {what} | " + " | ".join(cell(s.name, what) for s in subjects) + " |")
    return "\n".join(lines)


# --- statistics and tables ----------------------------------------------------------------------

METRICS = [
    ("first_request", "spawn → first request", "s"),
    ("mapped", "spawn → window mapped", "s"),
    ("load_event", "spawn → load event", "s"),
    ("first_paint", "spawn → first contentful paint", "s"),
    ("first_lookup", "spawn → the home host's first lookup (latency scenario)", "s"),
    ("pss_mb", "PSS, loaded and idle", "MB"),
    ("private_dirty_mb", "private dirty memory, loaded and idle", "MB"),
]


def describe(values, unit):
    if unit == "s":
        return (f"{statistics.median(values) * 1000:.0f} ms "
                f"({min(values) * 1000:.0f}–{max(values) * 1000:.0f})")
    return f"{statistics.median(values):.1f} MB ({min(values):.1f}–{max(values):.1f})"


def mode_table(mode, names, runs):
    """One row per figure: each subject's median (min–max), then the program's median ratio to
    every other subject, pair by pair (the program is the last subject)."""
    others = names[:-1]
    lines = [f"\n### {mode}: {len(runs)} runs of each",
             "| figure | " + " | ".join(f"{n} median (min–max)" for n in names) + " | "
             + " | ".join(f"ratio {names[-1]}/{n}" for n in others) + " |",
             "|---|" + "---|" * (len(names) + len(others))]
    summary = {}
    for key, title, unit in [m for m in METRICS if all(m[0] in r for run in runs for r in run)]:
        columns = [[run[i][key] for run in runs] for i in range(len(names))]
        cells, ratios = [describe(c, unit) for c in columns], {}
        for i, name in enumerate(others):
            ratio = statistics.median([run[-1][key] / run[i][key] for run in runs])
            extra = ""
            if unit == "MB":
                extra = f" ({statistics.median([run[-1][key] - run[i][key] for run in runs]):+.1f} MB)"
            cells.append(f"{ratio:.3f}{extra}")
            ratios[name] = ratio
        lines.append(f"| {title} | " + " | ".join(cells) + " |")
        summary[key] = {"values": dict(zip(names, columns)), "ratios": ratios}
    counted = {run[i]["processes"] for run in runs for i in range(len(names))}
    lines.append(f"\nprocesses read for PSS (readable/total): {', '.join(sorted(counted))}")
    return "\n".join(lines), summary


def load_average():
    return "load average %.2f %.2f %.2f" % os.getloadavg()


def bridge_tables(report, rss):
    lines = ["\n### bridge (the program only)"]
    if not report.get("isolated"):
        lines.append("note: the page was not cross-origin isolated; times are rounded to 1 ms")
    lines += ["| figure | n | p50 | p99 | min | max |", "|---|---|---|---|---|---|"]
    for key, title in (("scheme", "invoke round trip, custom scheme"),
                       ("message", "invoke round trip, post message"),
                       ("internal", "fetch of internal://localhost/")):
        s = report[key]
        lines.append(f"| {title} | {s['n']} | {s['p50']:.3f} ms | {s['p99']:.3f} ms | "
                     f"{s['min']:.3f} ms | {s['max']:.3f} ms |")
    f = report["flood"]
    lines.append(f"\nconcurrent invokes: {f['n']} issued at once, {f['responses']} answered by the "
                 f"ipc scheme, {f['refused']} promises rejected with the refusal text, "
                 f"{f['sharedIds']} callback ids drawn twice, in {f['ms']:.0f} ms; UI process RSS "
                 f"{rss['before'] / 1024:.1f} MB before, {rss['after'] / 1024:.1f} MB just after "
                 f"({(rss['after'] - rss['before']) / 1024:+.1f} MB), "
                 f"{rss['settled'] / 1024:.1f} MB after settling "
                 f"({(rss['settled'] - rss['before']) / 1024:+.1f} MB)")
    w, wr = report["wrongKeys"], report["wrongRss"]
    lines.append(f"\nwrong-key flood: {w['n']} requests in {w['ms'] / 1000:.1f} s, {w['answered']} "
                 f"answered, {w['ended']} ended as failed fetches; UI process RSS "
                 f"{wr['before'] / 1024:.1f} MB before, {wr['after'] / 1024:.1f} MB after "
                 f"({(wr['after'] - wr['before']) / 1024:+.1f} MB)")
    for name, dl in report.get("duringLarge", {}).items():
        lines.append(f"\nsmall requests while a {dl['bytes'] >> 20} MB request is in flight, {name} "
                     f"({dl['reps']} large, {dl['n']} small): p50 {dl['p50']:.2f} ms, worst "
                     f"{dl['max']:.2f} ms (target: worst under 50 ms)")
    lines += ["\n| JSON payload | invokes | median | min–max | per MB |", "|---|---|---|---|---|"]
    for p in report["payloads"]:
        size = f"{p['bytes'] // 1024} KB" if p["bytes"] < 1 << 20 else f"{p['bytes'] >> 20} MB"
        per_mb = f"{p['msPerMB']:.1f} ms" if p["bytes"] >= 1 << 20 else "–"
        lines.append(f"| {size} | {p['reps']} | {p['p50']:.2f} ms | {p['min']:.2f}–{p['max']:.2f} ms"
                     f" | {per_mb} |")
    return "\n".join(lines)


# --- the two parts ----------------------------------------------------------------------------

MODES = {
    # name: (reused data directory, bus, portal, title)
    "fresh": (False, "private", False, "fresh data directory"),
    "reused": (True, "private", False, "reused data directory"),
    "no-bus": (False, "none", False, "fresh data directory, no session bus"),
    "silent-portal": (False, "private", True,
                      "fresh data directory, a settings portal that never answers"),
}


def start_up(subjects, site, desktop, modes, pairs, warmup, idle_s, extra=None):
    out, summaries, failures = [], {}, []
    for mode in modes:
        reused, bus, portal, title = MODES[mode]
        bus_address = desktop.bus_address if bus == "private" else desktop.no_bus_address
        before = load_average()
        measured = []
        with desktop.portal(silent=True) if portal else contextlib.nullcontext():
            for index in range(warmup + pairs):
                try:
                    pair = tuple(start_up_run(s, site, desktop, reused, bus_address, idle_s, extra)
                                 for s in subjects)
                except Failure as e:
                    failures.append(f"{mode}: {e}")
                    print(f"  {mode}: run failed: {e}", file=sys.stderr)
                    continue
                for subject, result in zip(subjects, pair):
                    if result["stderr"].strip():
                        print(f"  {subject.name} wrote to standard error: "
                              f"{result['stderr'].strip()[:300]}", file=sys.stderr)
                if index >= warmup:
                    measured.append(pair)
                print(f"  {mode} {'warm-up' if index < warmup else index - warmup + 1}: "
                      + "  ".join(f"{s.name} {r['first_request'] * 1000:.0f}/"
                                  f"{r['mapped'] * 1000:.0f}/{r['load_event'] * 1000:.0f} ms "
                                  f"{r['pss_mb']:.0f} MB" for s, r in zip(subjects, pair)),
                      flush=True)
        after = load_average()
        if not measured:
            failures.append(f"{mode}: no pair was measured")
            continue
        table, summary = mode_table(f"{mode} ({title})", [s.name for s in subjects], measured)
        out.append(f"{table}\n{before} before, {after} after")
        summaries[mode] = summary
    return out, summaries, failures


def hand_over(subject, site, desktop, runs):
    """Time from a later start's spawn to the moment the running program's new window is mapped,
    and how long the later start itself ran."""
    window_s, exited_s, failures = [], [], []
    for _ in range(runs):
        home = subject.home(False)
        env = environment(home, desktop.bus_address, subject)
        owner = Running(subject, env, home)
        first = None
        try:
            if load_event(owner, site, subject) is None:
                raise Failure(f"{subject.name} exited during start-up")
            first = wait_for(lambda: test_desktop.x_window_of(owner.pid), 10, "the first window")
            log_dir = tempfile.mkdtemp(prefix="later-", dir=home)
            later = Running(subject, env, log_dir)
            try:
                status = later.popen.wait(20)
            except subprocess.TimeoutExpired:
                later.stop()
                raise Failure("the later start did not hand over: it ran on with a window of its own")
            exited = time.monotonic()
            later.stop()
            if status != 0:
                raise Failure(f"the later start exited with {status}: {later.stderr()[-300:]}")
            window = wait_for(lambda: next((w for w in test_desktop.x_windows_of(owner.pid)
                                            if w != first), None),
                              10, "the window of the later start")
            mapped = wait_for(lambda: desktop.watcher.mapped_at(window, later.spawned), 5,
                              "the new window's map event")
            window_s.append(mapped - later.spawned)
            exited_s.append(exited - later.spawned)
            subprocess.run(["wmctrl", "-i", "-c", hex(window)], capture_output=True)
        except Failure as e:
            failures.append(f"hand-over: {e}")
        finally:
            owner.close(desktop, first)
            shutil.rmtree(home, ignore_errors=True)
    if not window_s:
        return "\n### hand-over: no run was measured", failures
    return (f"\n### hand-over: a later start on the running program's data directory, {len(window_s)}"
            f" runs\n| figure | median (min–max) |\n|---|---|\n"
            f"| later start's spawn to the new window mapped | {describe(window_s, 's')} |\n"
            f"| later start's spawn to its exit | {describe(exited_s, 's')} |"), failures


QUIET_PAGE = b"<!doctype html><meta charset=utf-8><title>Quiet</title><p>Nothing moves here."


def idle(subjects, site, desktop, runs, window_s):
    """Context switches per second of each subject's UI process (all its threads), on a page where
    nothing moves, once it has settled: every timer or poll of the program's own shows here."""
    site.scenario = "quiet"
    rates, failures = {s.name: [] for s in subjects}, []
    try:
        for _ in range(runs):
            for subject in subjects:
                home = subject.home(False)
                running = Running(subject, environment(home, desktop.bus_address, subject), home)
                try:
                    wait_for(lambda: site.first("/", running.spawned), 30, "the quiet page")
                    time.sleep(3)
                    before, since = context_switches(running.pid), time.monotonic()
                    time.sleep(window_s)
                    rates[subject.name].append(
                        (context_switches(running.pid) - before) / (time.monotonic() - since))
                except Failure as e:
                    failures.append(f"idle {subject.name}: {e}")
                finally:
                    running.close(desktop)
                    shutil.rmtree(home, ignore_errors=True)
    finally:
        site.scenario = "startup"
    lines = [f"\n### idle: UI process context switches per second, {runs} runs of {window_s:g} s "
             "each on a page where nothing moves",
             "| subject | median (min–max) | program minus subject |", "|---|---|---|"]
    program = rates[subjects[-1].name]
    for subject in subjects:
        values = rates[subject.name]
        if not values:
            continue
        difference = (statistics.median(program) - statistics.median(values)) if program else 0
        lines.append(f"| {subject.name} | {statistics.median(values):.2f} ({min(values):.2f}–"
                     f"{max(values):.2f}) | {difference:+.2f}/s |")
    return "\n".join(lines), rates, failures


def tree_cpu_s(processes):
    """User and system CPU time, in seconds, of the processes of a tree() snapshot so far."""
    ticks = 0
    for pid, (start, _) in processes.items():
        stat = test_desktop.proc_stat(pid)
        if stat is None or stat[1] != start:
            continue
        with contextlib.suppress(OSError, ValueError, IndexError):
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks += int(fields[11]) + int(fields[12])
    return ticks / os.sysconf("SC_CLK_TCK")


def hidden_states(desktop, pid):
    """(name, take the window off screen, bring it back) of the desktop: nothing for the visible
    window; on X11 minimised and another workspace, on Wayland the compositor's minimising."""
    states = [("visible", None, None)]
    if desktop.wayland:
        states.append(("minimised", lambda: desktop.hide(pid), lambda: desktop.show(pid)))
        return states
    window = desktop.wait_window(pid)
    run = lambda *a: subprocess.run(a, capture_output=True, check=True)  # noqa: E731
    states.append(("minimised", lambda: run("xdotool", "windowminimize", str(window)),
                   lambda: run("wmctrl", "-i", "-a", hex(window))))
    states.append(("other workspace", lambda: run("wmctrl", "-s", "1"),
                   lambda: run("wmctrl", "-s", "0")))
    return states


def hidden_run(subject, site, desktop, seconds, settle_s=1.0):
    """One start on the busy page: for each state, the tree's CPU time, the page's animation frames
    and timer ticks over `seconds`, and the time from bringing the window back to the page's first
    frame after its pause (None when it never paused)."""
    home = subject.home(False)
    busy = BusyPage(site)
    running = Running(subject, environment(home, desktop.bus_address, subject), home)
    out = {}
    try:
        busy.event("ready", running.spawned, timeout=30)
        for name, leave, come_back in hidden_states(desktop, running.pid):
            if leave:
                leave()
            time.sleep(settle_s)  # the change itself is not measured
            first, cpu_before, since = busy.counts(), tree_cpu_s(running.tree()), time.monotonic()
            time.sleep(seconds)
            last, cpu_after = busy.counts(), tree_cpu_s(running.tree())
            elapsed = time.monotonic() - since
            figures = {"cpu_s": (cpu_after - cpu_before) * seconds / elapsed,
                       "frames": last["frames"] - first["frames"],
                       "ticks": last["ticks"] - first["ticks"], "state": last["state"]}
            if come_back:
                back = time.monotonic()
                come_back()
                with contextlib.suppress(Failure):
                    figures["next_frame_s"] = busy.event("frame", back, timeout=5)["arrived"] - back
            out[name] = figures
    finally:
        busy.close()
        site.route("/", site.home)
        running.close(desktop)
        shutil.rmtree(home, ignore_errors=True)
    return out


def hidden(subjects, desktop, site, runs, seconds):
    """The hidden-window table: CPU of the tree, frames and the next frame, per state, medians."""
    before = load_average()
    results, failures = {s.name: [] for s in subjects}, []
    for _ in range(runs):
        for subject in subjects:
            try:
                run = hidden_run(subject, site, desktop, seconds)
            except Failure as e:
                failures.append(f"hidden {subject.name}: {e}")
                continue
            results[subject.name].append(run)
            print(f"  hidden {subject.name}: " + "  ".join(
                f"{state} {f['cpu_s']:.2f} CPU-s {f['frames']} frames" for state, f in run.items()),
                flush=True)
    lines = [f"\n### hidden window: the busy page (CSS animation, animation frames, a 16 ms timer), "
             f"{seconds:g} s per state, {runs} runs of each, medians (min–max)",
             "| subject | state | CPU of the tree | % of one core | % of visible | frames | timer ticks"
             " | next frame after back |", "|---|---|---|---|---|---|---|---|"]
    for subject in subjects:
        runs_of = results[subject.name]
        if not runs_of:
            continue
        for state in runs_of[0]:
            cpu = [r[state]["cpu_s"] for r in runs_of]
            share = [r[state]["cpu_s"] / r["visible"]["cpu_s"] * 100 for r in runs_of]
            frames = [r[state]["frames"] for r in runs_of]
            ticks = [r[state]["ticks"] for r in runs_of]
            nexts = [r[state]["next_frame_s"] for r in runs_of if "next_frame_s" in r[state]]
            lines.append(
                f"| {subject.name} | {state} | {statistics.median(cpu):.2f} CPU-s "
                f"({min(cpu):.2f}–{max(cpu):.2f}) | {statistics.median(cpu) / seconds * 100:.1f} % | "
                f"{statistics.median(share):.0f} % | {statistics.median(frames):.0f} "
                f"({min(frames)}–{max(frames)}) | {statistics.median(ticks):.0f} | "
                + (describe(nexts, "s") if nexts else "–") + " |")
    return f"{chr(10).join(lines)}\n{before} before, {load_average()} after", results, failures


def page_report(subject, site, desktop, scenario, config, timeout):
    """Starts the subject on the page of a scenario and returns what that page reported."""
    site.scenario = scenario
    site.bridge_config = config
    site.report = None
    site.reported.clear()
    home = subject.home(False)
    running = Running(subject, environment(home, os.environ["DBUS_SESSION_BUS_ADDRESS"], subject),
                      home)
    site.ui_pid = running.pid
    try:
        if not site.reported.wait(timeout):
            raise Failure(f"{subject.name}: the {scenario} page reported nothing within {timeout} s")
    finally:
        running.close(desktop)
        site.scenario = "startup"
        shutil.rmtree(home, ignore_errors=True)
    return site.report


def during_large(subject, site, desktop, config, timeout):
    """The small round trips a subject's page measured while its large request was in flight."""
    report = page_report(subject, site, desktop, "during-large", config, timeout)
    if report.get("error") or report.get("wrong"):
        raise Failure(f"{subject.name}: the page of small requests failed: {report}")
    return report


def bridge(program, reference, site, desktop, config, timeout):
    before = load_average()
    report = page_report(program, site, desktop, "bridge", config, timeout)
    failures = []
    if report.get("error"):
        failures.append("the bridge page failed: " + report["error"])
    if report.get("wrong"):
        failures.append("unexpected answers: " + "; ".join(report["wrong"]))
    flood = report.get("flood") or {}
    # Every request answered and every promise refused; the bridge never shares a callback id.
    if flood and (flood["responses"] != flood["n"] or flood["refused"] != flood["n"]
                  or flood["sharedIds"] != 0):
        failures.append(f"{flood['n']} concurrent invokes: {flood['responses']} answered by the "
                        f"ipc scheme, {flood['refused']} with the refusal text, "
                        f"{flood['sharedIds']} callback ids drawn twice")
    wrong = report.get("wrongKeys") or {}
    if wrong and wrong["answered"] != 0:
        failures.append(f"{wrong['answered']} requests with a wrong invoke key were answered")
    if not failures:
        # The reference's immediate refusal is the engine's own floor for the same requests.
        floor = Subject("reference --ipc", reference.binary,
                        ["--ipc", f"http://127.0.0.1:{site.port}/"], program.tmp, rendering_policy())
        try:
            report["duringLarge"] = {s.name: during_large(s, site, desktop, config, timeout)
                                     for s in (program, floor)}
        except Failure as e:
            failures.append(str(e))
    text = "" if failures else bridge_tables(report, report["floodRss"])
    return f"{text}\n{before} before, {load_average()} after", report, failures


def micro(build, smoke):
    """Runs the micro-benchmarks; returns their table and the failures seen."""
    binary = os.path.join(build, "bench", "velmora_micro")
    if not os.access(binary, os.X_OK):
        return "", [f"no {binary}: build the velmora_micro target"]
    before = load_average()
    result = subprocess.run([binary, f"--benchmark_min_time={0.001 if smoke else 0.5}"],
                            capture_output=True, text=True)
    failures = []
    if result.returncode != 0 or "ERROR OCCURRED" in result.stdout:
        failures.append("the micro-benchmarks failed:\n" + (result.stdout + result.stderr)[-2000:])
    rows = [line for line in result.stdout.splitlines() if line.startswith(("BM_", "Benchmark", "---"))]
    text = ("\n### micro-benchmarks (velmora_micro)\n```\n" + "\n".join(rows) + "\n```\n"
            f"{before} before, {load_average()} after")
    return text, failures


def rendering_policy():
    """The engine variable the program sets on this machine, as its rendering decision reads the
    machine (no render node, or NVIDIA's driver: the non-DMA-BUF path)."""
    if not glob.glob("/dev/dri/renderD*") or os.path.exists("/sys/module/nvidia"):
        return {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"}
    return {}


def home_url(build):
    """The build's home URL as (host, port); it must be http://HOST:PORT/."""
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        cache = f.read()
    match = re.search(r"^VELMORA_HOME_URL:\w+=(.*)$", cache, re.M)
    if not match:
        raise Failure("the build has no VELMORA_HOME_URL")
    url = urllib.parse.urlsplit(match.group(1).strip())
    if url.scheme != "http" or not url.hostname or not url.port or url.path != "/":
        raise Failure(f"the build's home URL {match.group(1)} is not http://HOST:PORT/")
    return url.hostname, url.port


def home_port(build):
    host, port = home_url(build)
    if host != "127.0.0.1":
        raise Failure(f"the build's home URL names {host}, not 127.0.0.1")
    return port


def latency(args):
    """The start-up figures over a network with a round trip, the site under a host name that a
    name server across the same link answers. Runs inside the namespaces it makes."""
    import latency_net

    build = os.path.abspath(args.latency)
    host, port = home_url(build)
    if re.fullmatch(r"[\d.]+|\[.*\]", host):
        raise Failure(f"the latency build's home URL names an address ({host}), not a host name")
    url = f"http://{host}:{port}/"
    program_binary = os.path.join(build, "app", "velmora")
    reference_binary = os.path.join(build, "bench", "velmora_reference")
    tmp = tempfile.mkdtemp(prefix="velmora-lat-")
    network = desktop = site = names = None
    failures = []
    try:
        network = latency_net.LatencyNetwork(args.round_trip_ms, tmp)
        print(f"machine: {machine()}; {load_average()}; round trip to the site "
              f"{network.measured_round_trip_ms():.1f} ms (ping, 5 probes)", flush=True)
        site = network.serve(lambda: Site(port, latency_net.SERVER_ADDRESS))
        names = network.serve(lambda: latency_net.NameServer(host, latency_net.SERVER_ADDRESS,
                                                             latency_net.SERVER_ADDRESS))
        desktop = Desktop(tmp)
        subjects = [Subject("reference", reference_binary, [url], tmp),
                    Subject("program-late-dns", program_binary, [], tmp,
                            {"VELMORA_TEST_NO_EARLY_RESOLVE": "1"}),
                    Subject("program", program_binary, [], tmp)]
        if args.reference_twice:
            subjects = [subjects[0], Subject("reference-again", reference_binary, [url], tmp)]
        modes = [m.strip() for m in args.modes.split(",") if m.strip()]
        def first_lookup(since):
            asked = [t for t, name, kind in names.queries if t >= since and name == host]
            if not asked:
                raise Failure(f"{host} was never looked up")
            return {"first_lookup": asked[0] - since}

        tables, _, failures = start_up(subjects, site, desktop, modes, args.pairs, args.warmup,
                                       1.0, first_lookup)
        looked_up = sorted({(name, kind) for _, name, kind in names.queries})
        print(f"\n## Start-up over a {args.round_trip_ms:g} ms round trip, home {url}")
        print("\n".join(tables))
        print(f"\nnames asked for: {looked_up}")
    finally:
        for part in (site, names, desktop, network):
            if part is not None:
                with contextlib.suppress(Exception):
                    (part.close if hasattr(part, "close") else part.stop)()
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print("\nFAILED:\n  " + "\n  ".join(failures), file=sys.stderr)
        return 1
    return 0


class _Done(Exception):
    """The figures asked for are measured."""


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return f"{os.cpu_count()} CPUs, {model}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build-bench"),
                        help="a build with VELMORA_BENCH=ON and a home URL on 127.0.0.1")
    parser.add_argument("--pairs", type=int, default=7, help="measured pairs per mode")
    parser.add_argument("--warmup", type=int, default=1, help="pairs run first and not counted")
    parser.add_argument("--modes", default=",".join(MODES), help="comma-separated start-up modes")
    parser.add_argument("--no-bridge", action="store_true", help="skip the bridge figures")
    parser.add_argument("--smoke", action="store_true",
                        help="one pair and a few invokes; non-zero exit status on any failure")
    parser.add_argument("--json", help="also write the raw figures to this file")
    parser.add_argument("--program", help="measure this program instead of <build>/app/velmora "
                        "(a candidate change built with the same home URL)")
    parser.add_argument("--reference-twice", action="store_true",
                        help="measure the reference against itself, to show the noise floor of "
                        "the ratios (start-up only)")
    parser.add_argument("--trace", type=int, metavar="PAIRS",
                        help="only trace the start-up of both with the milestone tracer")
    parser.add_argument("--against", metavar="PATH",
                        help="measure the program against another build of it (same home URL) in "
                        "the reference's place (start-up only)")
    parser.add_argument("--no-hand-over", action="store_true",
                        help="skip the hand-over figure (for a program that does not hand over)")
    parser.add_argument("--latency", metavar="BUILD",
                        help="only the start-up figures over a network with a round trip, with a "
                        "build whose home URL names a host (http://velmora.test:38517/); needs root")
    parser.add_argument("--round-trip-ms", type=float, default=40.0,
                        help="the round trip of the --latency network")
    parser.add_argument("--site-databases", type=int, default=0, metavar="ORIGINS",
                        help="every new data directory starts with this many sites' local storage "
                        "and IndexedDB databases (with --against: the cost of their start-up check)")
    parser.add_argument("--wayland", action="store_true",
                        help="on the test desktop's headless Wayland compositor instead of X11 "
                        "(start-up, idle and hidden-window figures)")
    parser.add_argument("--hidden", action="store_true",
                        help="only the hidden-window figures")
    parser.add_argument("--hidden-runs", type=int, default=3,
                        help="runs of each subject on the busy page")
    parser.add_argument("--hidden-seconds", type=float, default=15.0,
                        help="seconds measured in each state of the window")
    args = parser.parse_args()
    test_desktop.isolate()

    if args.latency:
        if os.environ.get("VELMORA_BENCH_NAMESPACE") != "1":
            # Namespaces of this run's own: nothing of the machine's network or files changes.
            os.environ["VELMORA_BENCH_NAMESPACE"] = "1"
            os.execvp("unshare", ["unshare", "--net", "--mount", "--", sys.executable,
                                  os.path.abspath(__file__), *sys.argv[1:]])
        if args.modes == ",".join(MODES):
            args.modes = "fresh"
        try:
            return latency(args)
        except Failure as e:
            print(f"FAILED: {e}", file=sys.stderr)
            return 1

    build = os.path.abspath(args.build)
    program_binary = os.path.abspath(args.program or os.path.join(build, "app", "velmora"))
    reference_binary = os.path.join(build, "bench", "velmora_reference")
    for binary in (program_binary, reference_binary):
        if not os.access(binary, os.X_OK):
            sys.exit(f"no {binary}: build the velmora and velmora_reference targets in {build}")
    port = home_port(build)
    url = f"http://127.0.0.1:{port}/"

    if args.smoke:
        args.pairs, args.warmup, args.modes = 1, 0, "fresh"
        config = {"sequential": 20, "flood": 100, "payloads": [[1024, 3], [1 << 20, 1]],
                  "fetches": 20, "settleMs": 100, "floodTimeoutMs": 10000,
                  "large": [1 << 20, 1], "wrongKeys": 500, "wrongBatch": 100, "held": 16}
        idle_s, idle_runs, idle_window_s = 0.5, 1, 1.0
    else:
        config = {"sequential": 10000, "flood": 10000,
                  "payloads": [[1024, 200], [1 << 20, 20], [16 << 20, 5]], "fetches": 1000,
                  "settleMs": 2000, "floodTimeoutMs": 60000,
                  "large": [16 << 20, 5], "wrongKeys": 100000, "wrongBatch": 1000, "held": 16}
        idle_s, idle_runs, idle_window_s = 3.0, 3, 10.0
    modes = [m.strip() for m in args.modes.split(",") if m.strip()]
    for mode in modes:
        if mode not in MODES:
            sys.exit(f"unknown mode {mode!r}; the modes are: {', '.join(MODES)}")

    tmp = tempfile.mkdtemp(prefix="velmora-bench-")
    desktop = site = None
    failures, sections, raw = [], [], {}
    try:
        if args.site_databases:
            Subject.seed = site_databases(tmp, args.site_databases)
        desktop = Desktop(tmp, wayland=args.wayland)
        site = Site(port)
        # The reference with the engine's defaults; with the rendering path the program would
        # choose on this machine; with that and the sandbox; then the program. What is left
        # between the last two is the program's own.
        policy = rendering_policy()
        subjects = [Subject("reference", reference_binary, [url], tmp),
                    Subject("reference+policy", reference_binary, [url], tmp, policy),
                    Subject("reference+policy+sandbox", reference_binary, ["--sandbox", url], tmp,
                            policy),
                    Subject("program", program_binary, [], tmp)]
        if args.reference_twice:
            # Same binary on both sides: every ratio away from 1.00 is noise.
            subjects = [subjects[0], Subject("reference-again", reference_binary, [url], tmp)]
            args.no_bridge = True
        elif args.against:
            # Two builds of the program, pair by pair: what a change costs or saves.
            subjects = [Subject("before", os.path.abspath(args.against), [], tmp), subjects[-1]]
            args.no_bridge = args.no_hand_over = True
        print(f"machine: {machine()}; {load_average()}; "
              f"{'Wayland (headless weston)' if args.wayland else 'X11 (Xvfb, openbox)'}",
              flush=True)
        # The busy page's costs: the bare engine at its defaults against the program (or the two
        # builds of the program).
        hidden_subjects = [subjects[0], subjects[-1]]
        if args.hidden:
            text, raw["hidden"], failed = hidden(hidden_subjects, desktop, site,
                                                 1 if args.smoke else args.hidden_runs,
                                                 2.0 if args.smoke else args.hidden_seconds)
            sections.append(text)
            failures += failed
            raise _Done()
        if args.trace:
            library = os.path.join(build, "bench", "libvelmora_startup_trace.so")
            if not os.path.exists(library):
                raise Failure(f"no {library}: build the velmora_startup_trace target")
            print(trace(subjects, site, desktop, library, args.trace))
            return 0
        tables, raw["start_up"], failed = start_up(subjects, site, desktop, modes, args.pairs,
                                                   args.warmup, idle_s)
        sections += tables
        failures += failed
        if args.wayland:
            # The later start's window and the bridge's figures do not depend on the display.
            args.no_hand_over = args.no_bridge = True
        if not args.reference_twice and not args.no_hand_over:
            text, failed = hand_over(subjects[-1], site, desktop, 1 if args.smoke else 7)
            sections.append(text)
            failures += failed
        text, raw["idle"], failed = idle(subjects, site, desktop, idle_runs, idle_window_s)
        sections.append(text)
        failures += failed
        if not args.reference_twice:
            text, raw["hidden"], failed = hidden(hidden_subjects, desktop, site,
                                                 1 if args.smoke else args.hidden_runs,
                                                 2.0 if args.smoke else args.hidden_seconds)
            sections.append(text)
            failures += failed
        text, failed = micro(build, args.smoke)
        sections.append(text)
        failures += failed
        if not args.no_bridge:
            try:
                text, raw["bridge"], failed = bridge(subjects[-1], subjects[0], site, desktop,
                                                     config, 60 if args.smoke else 600)
                sections.append(text)
                failures += failed
            except Failure as e:
                failures.append(str(e))
    except _Done:
        pass
    except Failure as e:
        failures.append(str(e))
    finally:
        if site:
            site.close()
        if desktop:
            desktop.stop()
        shutil.rmtree(tmp, ignore_errors=True)

    print(f"\n## Benchmark figures\nmachine: {machine()}")
    print("\n".join(sections))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"machine": machine(), "figures": raw, "failures": failures}, f, indent=1)
    if failures:
        print("\nFAILED:\n  " + "\n  ".join(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
