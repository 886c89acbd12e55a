"""End-to-end harness: the real program in a real engine, under a private X display.

run.py starts one Environment for the whole run (Xvfb, openbox, a private session bus and the
local site); test modules subclass E2ETestCase and start the program through WebKitWebDriver
(`driven`) or directly (`launched`).
"""

import contextlib
import errno
import http.server
import json
import os
import re
import shutil
import signal
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages")
SITE_PORT = 38517  # the test build's home URL is http://127.0.0.1:38517/
APP_NAME = "dating.velmora.client"
# Where it exists, GDK and the engine behave as inside a sandbox (see HACKING.md).
SANDBOX_MARKER = "/.flatpak-info"


# Records the engine and the toolkit write to standard error in the test set-up only, never the
# program's own code. Each names the process that writes it and applies only on the desktop and in
# the kind of run where that happens; HACKING.md lists them. GLib writes each record as
# "\n(name:pid): Domain-LEVEL **: HH:MM:SS.mmm: text\n".
class Noise:
    def __init__(self, why, pattern, wayland_only=False, driven_only=False):
        self.why = why
        self.pattern = re.compile(pattern)
        self.wayland_only = wayland_only
        self.driven_only = driven_only


ENGINE_NOISE = [
    Noise("the sandboxed web process cannot reach the inspector server WebKitWebDriver names (it "
          "has a network namespace of its own)",
          r"\n\*\* \(WebKitWebProcess:\d+\): WARNING \*\*: [\d:.]+: RemoteInspector failed to "
          r"connect to inspector server at: [^\n]*\n", driven_only=True),
    Noise("the headless compositor has no seat, and GDK in the program and in the web process says "
          "so when it looks for one",
          r"\n\((?:dating\.velmora\.client|WebKitWebProcess):\d+\): Gdk-CRITICAL \*\*: [\d:.]+: "
          r"(?:gdk_seat_get_(?:keyboard|pointer): assertion 'GDK_IS_SEAT \(seat\)'"
          r"|gdk_device_get_position_double: assertion 'GDK_IS_DEVICE \(device\)') failed\n",
          wayland_only=True),
    Noise("the toolkit in the sandboxed web process reads the settings portal on Wayland, and a "
          "desktop without one makes it say so",
          r"\n\(WebKitWebProcess:\d+\): Gdk-WARNING \*\*: [\d:.]+: Failed to read portal "
          r"settings: [^\n]*\n", wayland_only=True),
    Noise("the sandbox's bus proxy (in a PID namespace of its own, without a program name) passes "
          "the bus's first answer on to a web process that has meanwhile gone away (the engine "
          "ends web processes it no longer needs, as after a navigation to another site)",
          r"\n\*\* \(process:\d+\): WARNING \*\*: [\d:.]+: Error writing credentials to "
          r"socket: [^\n]*Broken pipe\n"),
]


def without_engine_noise(text, driven=False):
    """The text without the records above that apply to this desktop and this kind of run."""
    for noise in ENGINE_NOISE:
        if noise.wayland_only and not ENV.wayland:
            continue
        if noise.driven_only and not driven:
            continue
        text = noise.pattern.sub("", text)
    return text


def wait_for(predicate, timeout=15.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def processes():
    """(pid, parent pid, command name) of every process."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        out.append((int(entry), int(stat.rsplit(")", 1)[1].split()[1]), comm))
    return out


def descendants(pid):
    """A process and everything it started, parents first, with their command names."""
    children = {}
    for child, parent, comm in processes():
        children.setdefault(parent, []).append((child, comm))
    order, todo = [], [(pid, None)]
    while todo:
        p = todo.pop()
        order.append(p)
        todo.extend(children.get(p[0], []))
    return order


def alive(pid):
    """True while the process runs; a crashed one its parent has not reaped yet is a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError):
        return False


def kill_tree(pid):
    """Kills a process and every descendant it started, by PID."""
    for p, _ in descendants(pid):
        with contextlib.suppress(ProcessLookupError):
            os.kill(p, signal.SIGKILL)


# --- the local site ---------------------------------------------------------------------------

class Site:
    """A loopback HTTP server for the test pages, logging every request with its arrival time."""

    def __init__(self, port=SITE_PORT, root=PAGES):
        self.port = port
        self.root = root
        self._log = []
        self._lock = threading.Lock()
        self._routes = {}
        site = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def __init__(self, *a, **kw):
                super().__init__(*a, directory=site.root, **kw)

            def log_message(self, *args):
                pass

            def _record(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                with site._lock:
                    site._log.append({"method": self.command, "path": self.path,
                                      "headers": dict(self.headers.items()), "body": body,
                                      "time": time.monotonic()})
                return body

            def _dispatch(self):
                body = self._record()
                route = site._routes.get(self.path.split("?", 1)[0])
                if route is not None:
                    route(self, body)
                    return True
                return False

            def do_GET(self):
                if not self._dispatch():
                    super().do_GET()

            def do_POST(self):
                if not self._dispatch():
                    self.send_response(204)
                    self.send_header("Content-Length", "0")
                    self.end_headers()

            def end_headers(self):
                self.send_header("Cache-Control", "no-store")
                super().end_headers()

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        # The home URL is compiled in, so the port is fixed; another run on the machine may hold it
        # for a while.
        deadline = time.monotonic() + 300
        while True:
            try:
                self._server = Server(("127.0.0.1", port), Handler)
                break
            except OSError as error:
                if error.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                    raise
                time.sleep(1)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.port}{path}"

    def requests(self, path=None):
        with self._lock:
            log = list(self._log)
        return [r for r in log if path is None or r["path"].split("?", 1)[0] == path]

    def clear(self):
        with self._lock:
            self._log.clear()

    def clear_routes(self):
        self._routes.clear()

    def route(self, path, handler):
        """handler(request_handler, body) answers requests for path; None removes the route."""
        if handler is None:
            self._routes.pop(path, None)
        else:
            self._routes[path] = handler

    def close(self):
        self._server.shutdown()
        self._server.server_close()


def send(handler, status=200, body=b"", content_type="text/html; charset=utf-8", headers=()):
    """Answers a request from a route handler."""
    if isinstance(body, str):
        body = body.encode()
    handler.send_response(status)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(body)))
    for name, value in headers:
        handler.send_header(name, value)
    handler.end_headers()
    handler.wfile.write(body)


# --- the display, the window manager and the bus ----------------------------------------------

class Environment:
    """The run's desktop: an X display (Xvfb) with a window manager (openbox), a private session
    bus with its accessibility bus, a runtime directory of its own, and the local site."""

    wayland = False

    def __init__(self, binary):
        self.binary = binary
        self.processes = []
        self.site = None
        self.tmp = tempfile.mkdtemp(prefix="velmora-e2e-")

    def start(self):
        if os.path.exists(SANDBOX_MARKER):
            raise RuntimeError(f"{SANDBOX_MARKER} exists: GDK sets no _NET_WM_PID and the engine "
                               "takes every process for a sandboxed one; remove it first")
        # A runtime directory of its own, as a desktop session has: the engine keeps its sandbox's
        # sockets there, and without one it falls back to the user's cache directory.
        self.runtime_dir = os.path.join(self.tmp, "runtime")
        os.mkdir(self.runtime_dir, 0o700)
        os.environ["XDG_RUNTIME_DIR"] = self.runtime_dir
        self.start_display()

        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.processes.append(bus)
        self.bus_address = bus.stdout.readline().strip()
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        # The accessibility bus of this session, named to the program and to the tests that read
        # its tree, so that no other session's bus on the same display is taken instead.
        os.environ["AT_SPI_BUS_ADDRESS"] = subprocess.run(
            ["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
             "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
            capture_output=True, text=True, timeout=20, check=True).stdout.strip()

        self.start_window_manager()
        self.site = Site()
        return self

    def start_display(self):
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp"], pass_fds=(write_fd,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.processes.append(xvfb)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"
        os.environ["DISPLAY"] = self.display
        for name in ("WAYLAND_DISPLAY", "GDK_BACKEND"):
            os.environ.pop(name, None)

    def start_window_manager(self):
        # openbox has been seen to exit at start without a word on a busy machine: three tries.
        log_path = os.path.join(self.tmp, "openbox.log")
        for _ in range(3):
            with open(log_path, "wb") as log:
                openbox = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=log)
            self.processes.append(openbox)

            def managing():
                if openbox.poll() is not None:
                    return "exited"
                out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                     capture_output=True, text=True).stdout
                return "managing" if "window id" in out else None
            state = wait_for(managing, timeout=60, what="openbox")
            if state == "managing":
                return
        with open(log_path, errors="replace") as log:
            raise RuntimeError(f"openbox exited three times on {self.display}: {log.read().strip()}")

    def windows_of(self, pid):
        # GTK sets _NET_WM_PID on its windows. xdotool walks the whole window tree and ends at the
        # first X error, as when another program's window goes away meanwhile (it then prints
        # nothing): such a search is made again.
        for _ in range(50):
            result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                                    capture_output=True, text=True)
            if "X Error of failed request" not in result.stderr:
                return [int(w) for w in result.stdout.split()]
        raise AssertionError(f"xdotool kept failing: {result.stderr.strip()}")

    def window_of(self, pid):
        """The process's visible top-level window, or None."""
        return (self.windows_of(pid) or [None])[0]

    def close_window(self, pid, window):
        x("wmctrl", "-i", "-c", hex(window))

    def stop(self):
        if getattr(self, "site", None) is not None:
            self.site.close()
        for p in reversed(self.processes):
            kill_tree(p.pid)
            p.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


ENV = None  # set by run.py


# --- X11 helpers -----------------------------------------------------------------------------

def x(*args, check=True):
    result = subprocess.run(list(args), capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError(f"{args[0]} failed: {result.stderr.strip()}")
    return result.stdout


def windows_of(pid):
    """The visible top-level windows of a process, as the run's desktop names them."""
    return ENV.windows_of(pid)


def on_wayland(case, runs=True):
    """Marks a test method (or class) as one that makes sense in the Wayland run too."""
    case.ON_WAYLAND = runs
    return case


def geometry(window):
    info = x("xwininfo", "-id", str(window))
    fields = {}
    for line in info.splitlines():
        if ":" in line:
            key, _, value = line.strip().partition(":")
            fields[key.strip()] = value.strip()
    return {"x": int(fields["Absolute upper-left X"]), "y": int(fields["Absolute upper-left Y"]),
            "width": int(fields["Width"]), "height": int(fields["Height"])}


def xprop(window, *names):
    return x("xprop", "-id", str(window), *names)


def window_png(window):
    """A screenshot of an X11 window's content, as PNG bytes.

    The engine's own snapshot (WebDriver's screenshot) never answers on this rendering path, so
    the display is asked instead.
    """
    return subprocess.run(["import", "-window", str(window), "png:-"], capture_output=True,
                          check=True).stdout


def pixels(png, rect=None):
    """The (r, g, b) pixels of a PNG image's bytes, or of a rectangle (x, y, width, height)."""
    crop = []
    if rect is not None:
        left, top, width, height = (int(round(v)) for v in rect)
        crop = ["-crop", f"{width}x{height}+{left}+{top}", "+repage"]
    raw = subprocess.run(["convert", "png:-", *crop, "-depth", "8", "rgb:-"], input=png,
                         capture_output=True, check=True).stdout
    return [tuple(raw[i:i + 3]) for i in range(0, len(raw) - 2, 3)]


def mean_luminance(png, rect=None):
    values = [0.2126 * r + 0.7152 * g + 0.0722 * b for r, g, b in pixels(png, rect)]
    return sum(values) / len(values)


# --- the program ------------------------------------------------------------------------------

class Launched:
    """The program started directly, as a user would."""

    def __init__(self, binary, env, args, data_home, prefix=()):
        self.data_home = data_home
        # Beside the data directory; one pair per start, since a case may start several.
        workdir = os.path.dirname(os.path.abspath(data_home))
        self._stderr = tempfile.NamedTemporaryFile(dir=workdir, prefix="stderr-", delete=False)
        self._stdout = tempfile.NamedTemporaryFile(dir=workdir, prefix="stdout-", delete=False)
        # A prefix (a wrapper that changes the machine the program sees) must exec the program.
        self.process = subprocess.Popen([*prefix, binary, *args], env=env, stdout=self._stdout,
                                        stderr=self._stderr)
        self.pid = self.process.pid

    def window_id(self, timeout=20):
        return wait_for(lambda: ENV.window_of(self.pid), timeout, what="the window")

    def close(self):
        """Asks the window manager or compositor to close the window, as its close button does."""
        ENV.close_window(self.pid, self.window_id())

    def wait(self, timeout=20):
        return self.process.wait(timeout)

    def alive(self):
        return self.process.poll() is None

    def stderr(self):
        self._stderr.flush()
        with open(self._stderr.name, "rb") as f:
            return without_engine_noise(f.read().decode(errors="replace"))

    def stdout(self):
        with open(self._stdout.name, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        if self.alive():
            kill_tree(self.pid)
            self.process.wait()
        self._stderr.close()
        self._stdout.close()


class E2ETestCase(unittest.TestCase):
    """Base of every end-to-end case: one private data directory per test."""

    maxDiff = None

    def setUp(self):
        self.env = ENV
        self.site = ENV.site
        self.site.clear()
        # Every case starts with the site's own pages: no route of an earlier case answers.
        self.site.clear_routes()
        self.workdir = tempfile.mkdtemp(dir=ENV.tmp)
        self.data_home = os.path.join(self.workdir, "data")
        os.makedirs(self.data_home)
        self._driver_stderr = None

    def tearDown(self):
        shutil.rmtree(self.workdir, ignore_errors=True)
        # A marker that appeared during this case would turn every later case into a window that
        # cannot be found: the case fails naming it, and the marker goes so the run can go on.
        if os.path.exists(SANDBOX_MARKER):
            os.remove(SANDBOX_MARKER)
            self.fail(f"{SANDBOX_MARKER} appeared at the machine's root during this case")

    def program_env(self, extra=None):
        env = dict(os.environ)
        env["XDG_DATA_HOME"] = self.data_home
        for name, value in (extra or {}).items():
            if value is None:
                env.pop(name, None)  # None removes a variable
            else:
                env[name] = value
        return env

    @property
    def web_data_directory(self):
        return os.path.join(self.data_home, APP_NAME)

    @contextlib.contextmanager
    def launched(self, args=(), env=None, prefix=()):
        program = Launched(ENV.binary, self.program_env(env), args, self.data_home, prefix)
        try:
            yield program
        finally:
            program.stop()

    @contextlib.contextmanager
    def driven(self, env=None):
        """The program under WebKitWebDriver; yields a selenium WebDriver."""
        from selenium import webdriver
        from selenium.webdriver.webkitgtk.options import Options

        port = free_port()
        driver_env = self.program_env({"SHELL_WEBVIEW_AUTOMATION": "true", **(env or {})})
        self._driver_stderr = open(os.path.join(self.workdir, "driver-stderr.txt"), "w+b")
        driver_process = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=driver_env,
                                          stdout=subprocess.DEVNULL, stderr=self._driver_stderr)
        wait_for(lambda: _connectable(port), what="WebKitWebDriver")
        options = Options()
        options.binary_location = ENV.binary
        options.set_capability("browserName", APP_NAME)
        driver = None
        try:
            driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
            driver.set_script_timeout(30)
            driver.program_pid = lambda: _child_named(driver_process.pid, os.path.basename(ENV.binary))
            yield driver
        finally:
            if driver is not None:
                with contextlib.suppress(Exception):
                    driver.quit()
            kill_tree(driver_process.pid)
            driver_process.wait()
            self._driver_stderr.close()

    def stderr_text(self):
        """What the driven program (and the driver) wrote to standard error so far."""
        self._driver_stderr.flush()
        with open(self._driver_stderr.name, "rb") as f:
            return without_engine_noise(f.read().decode(errors="replace"), driven=True)

    @contextlib.contextmanager
    def portal(self, color_scheme=None, delay_ms=0):
        """A fake desktop settings portal on the private bus; None answers Read with an error."""
        args = [sys.executable, os.path.join(HERE, "fake_portal.py"),
                "none" if color_scheme is None else str(color_scheme), str(delay_ms)]
        process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            if process.stdout.readline().strip() != "ready":
                raise AssertionError("the fake portal did not start")
            yield FakePortal(process)
        finally:
            process.kill()
            process.wait()


class FakePortal:
    def __init__(self, process):
        self.process = process

    def set_color_scheme(self, value):
        """Changes the value and emits SettingChanged."""
        self.process.stdin.write(f"set {value}\n")
        self.process.stdin.flush()
        if self.process.stdout.readline().strip() != "ok":
            raise AssertionError("the fake portal did not answer")

    def reads(self):
        self.process.stdin.write("reads\n")
        self.process.stdin.flush()
        return int(self.process.stdout.readline())


def _connectable(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def _child_named(parent, name):
    for pid, ppid, comm in processes():
        if ppid == parent and name.startswith(comm):
            return pid
    return None


def web_process(ui_pid, timeout=20):
    """The engine's web process below a UI process (through the sandbox's launchers, if any)."""
    def find():
        for pid, _ in descendants(ui_pid):
            with contextlib.suppress(OSError):
                if os.readlink(f"/proc/{pid}/exe").endswith("/WebKitWebProcess"):
                    return pid
        return None
    return wait_for(find, timeout, what="the web process")


def process_environment(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        return dict(entry.decode(errors="replace").partition("=")[::2]
                    for entry in f.read().split(b"\0") if entry)


def page_json(driver, script, *args):
    """Runs an async script whose callback receives a JSON-serialisable value."""
    wrapped = ("const done = arguments[arguments.length - 1];"
               "Promise.resolve((async () => {" + script + "})())"
               ".then(v => done(JSON.stringify({ok: v})), e => done(JSON.stringify({error: String(e)})));")
    return json.loads(driver.execute_async_script(wrapped, *args))


def across_navigation(read, timeout=10.0):
    """Runs a WebDriver read, again if the document it ran in was replaced meanwhile, until the
    deadline.

    WebKitWebDriver fails a script whose document unloads before it answers; that is a navigation
    racing the read, not an answer, and the next read sees the document that replaced it.
    """
    from selenium.common.exceptions import NoSuchFrameException
    deadline = time.monotonic() + timeout
    while True:
        try:
            return read()
        except NoSuchFrameException:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)
