"""End-to-end harness: the real program in a real engine, on a private test desktop.

run.py starts one Environment for the whole run (the desktop of tests/desktop, X11 or Wayland, and
the local site); test modules subclass E2ETestCase and start the program through WebKitWebDriver
(`driven`) or directly (`launched`).
"""

import contextlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import desktop  # noqa: E402
from desktop import (LoopbackServer, Site, alive, descendants, free_port,  # noqa: E402,F401
                     kill_tree, processes, send, wait_for)

PAGES = os.path.join(HERE, "pages")
SITE_PORT = 38517  # the test build's home URL is http://127.0.0.1:38517/
APP_NAME = "dating.velmora.client"
SANDBOX_MARKER = desktop.SANDBOX_MARKER
# How long a driven session may take to start: the driver starts the program and waits for its
# web view; on a loaded machine that takes seconds, one that hangs would hold the run for good.
SESSION_START_S = 90
# How long one case may run before it counts as hung: its programs' standard error is printed and
# they are ended, so that the case fails and the run goes on. A class may allow its cases more.
CASE_LIMIT_S = 300


# Records the engine and the toolkit write to standard error in the test set-up only, never the
# program's own code. Each names the process that writes it and applies only on the desktop and in
# the kind of run where that happens; HACKING.md lists them. GLib writes each record as
# "\n(name:pid): Domain-LEVEL **: HH:MM:SS.mmm: text\n".
class Noise:
    def __init__(self, why, pattern, wayland_only=False, driven_only=False,
                 once_a_web_process_ended=False):
        self.why = why
        self.pattern = re.compile(pattern)
        self.wayland_only = wayland_only
        self.driven_only = driven_only
        self.once_a_web_process_ended = once_a_web_process_ended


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
          r"socket: (?:[^\n]*Broken pipe|Socket is already closed)\n",
          once_a_web_process_ended=True),
]


def without_engine_noise(text, driven=False, web_processes=None):
    """The text without the records above that apply to this desktop and this kind of run;
    web_processes (a WebProcesses) tells whether one of the program's web processes has ended."""
    for noise in ENGINE_NOISE:
        if noise.wayland_only and not ENV.wayland:
            continue
        if noise.driven_only and not driven:
            continue
        if noise.once_a_web_process_ended and not (web_processes and web_processes.one_ended()):
            continue
        text = noise.pattern.sub("", text)
    return text


class WebProcesses:
    """Watches the web processes below a program, every 50 ms while it runs, to tell afterwards
    whether one of them has ended. program_pid() names the program (None until it is known)."""

    def __init__(self, program_pid):
        self._program_pid = program_pid
        self._seen = {}  # pid: start time
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    @staticmethod
    def _children(pid):
        out = []
        with contextlib.suppress(OSError):
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/children") as f:
                    out += [int(c) for c in f.read().split()]
        return out

    def _sample(self):
        pid = self._program_pid()
        todo = self._children(pid) if pid else []
        while todo:
            child = todo.pop()
            todo += self._children(child)
            if is_web_process(child) and (stat := desktop.proc_stat(child)):
                self._seen.setdefault(child, stat[1])

    def _watch(self):
        while not self._stop.wait(0.05):
            self._sample()

    def one_ended(self):
        self._sample()
        return any(not desktop.alive(pid, start) for pid, start in list(self._seen.items()))

    def stop(self):
        self._stop.set()
        self._thread.join()


class Environment:
    """The run's desktop (tests/desktop: an X display with openbox, or with wayland=True a headless
    weston, a private session bus with its accessibility bus and a runtime directory of its own)
    and the local site."""

    def __init__(self, binary, wayland=False):
        self.binary = binary
        self.wayland = wayland
        self.desktop = desktop.Desktop(wayland=wayland)
        self.site = None

    def start(self):
        self.desktop.start()
        self.start_site()
        return self

    def start_site(self):
        """The local site on the port of the test build's home URL, serving the test pages."""
        self.site = Site(SITE_PORT, root=PAGES)
        return self.site

    def __getattr__(self, name):
        # Windows, the compositor's controls, the portal, the runtime directory and the bus are
        # the desktop's.
        return getattr(self.desktop, name)

    def stop(self):
        if self.site is not None:
            self.site.close()
        self.desktop.stop()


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


def reload_from_context_menu(pid):
    """As a member does: a right-click on the program's page, below its middle, and the engine's
    menu's Reload chosen by its key (X11)."""
    window = ENV.window_of(pid)
    size = geometry(window)
    x("xdotool", "windowactivate", "--sync", str(window))
    x("xdotool", "mousemove", "--window", str(window), str(size["width"] // 2),
      str(size["height"] * 2 // 3), "click", "3")
    accessibility_tree(pid, 20, "menu item", "Reload")
    x("xdotool", "key", "r")


def read_on_screen(window, read, what, timeout=10):
    """The first true value of `read(png)` for screenshots of an X11 window (window_png), taken
    until there is one. A page's first paint reaches the window a moment after its load has ended,
    when the program's cover lifts: a screenshot taken as the load ends may still be the window's
    background."""
    return wait_for(lambda: read(window_png(window)), timeout=timeout, what=what, interval=0.1)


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


class WindowSamples:
    """X11: a window's mean luminance and contrast (tests/desktop/window_samples.py) sampled as
    fast as the display answers, as a list of (time.monotonic() seconds, mean luminance 0-255,
    contrast 0-255) that grows while the block runs. Given a window, or made before the program
    starts and then given its process (`watch`), so that the first samples are the window's first
    moments."""

    def __init__(self, window=None):
        self.samples = []
        self._stderr = tempfile.TemporaryFile("w+")
        self._process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(os.path.dirname(HERE), "desktop", "window_samples.py"),
             *([str(window)] if window is not None else [])],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._stderr, text=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self._process.stdout:
            at, mean, contrast = line.split()
            self.samples.append((float(at), float(mean), float(contrast)))

    def watch(self, pid):
        self._process.stdin.write(f"{pid}\n")
        self._process.stdin.flush()

    def first(self, since, holds):
        """When a sample taken since then first held for its mean and contrast, or None."""
        return next((at for at, mean, contrast in self.samples
                     if at >= since and holds(mean, contrast)), None)

    def state(self):
        """How the sampler fares, for a failure's message."""
        ended = self._process.poll()
        self._stderr.seek(0)
        said = self._stderr.read().strip()[-800:]
        return (f"{len(self.samples)} samples, the sampler "
                f"{'runs' if ended is None else f'ended with {ended}'}"
                f"{': ' + said if said else ''}")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        # The sampler ends when its standard input closes; before the window goes away, so that it
        # never asks the display for a window that has gone.
        self._process.stdin.close()
        self._process.wait(10)
        self._reader.join(10)
        self._stderr.close()
        return False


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
        self.web_processes = WebProcesses(lambda: self.pid if self.alive() else None)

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
            return without_engine_noise(f.read().decode(errors="replace"),
                                        web_processes=self.web_processes)

    def stdout(self):
        with open(self._stdout.name, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        self.web_processes.stop()
        if self.alive():
            kill_tree(self.pid)
            self.process.wait()
        self._stderr.close()
        self._stdout.close()


class E2ETestCase(unittest.TestCase):
    """Base of every end-to-end case: one private data directory per test."""

    maxDiff = None

    CASE_LIMIT_S = CASE_LIMIT_S

    def setUp(self):
        self._programs = []  # (what, a reader of its standard error, its PID) of each running
        self._hung = False
        self._watchdog = threading.Timer(self.CASE_LIMIT_S, self._end_hung_case)
        self._watchdog.daemon = True
        self._watchdog.start()
        self.addCleanup(self._watchdog.cancel)
        self.env = ENV
        self.site = ENV.site
        self.site.clear()
        # Every case starts with the site's own pages: no route of an earlier case answers.
        self.site.clear_routes()
        self.workdir = tempfile.mkdtemp(dir=ENV.tmp)
        self.data_home = os.path.join(self.workdir, "data")
        os.makedirs(self.data_home)
        self._driver_stderr = None
        self._web_processes = None

    def tearDown(self):
        shutil.rmtree(self.workdir, ignore_errors=True)
        if self._hung:
            self.fail(f"the case was still running after {self.CASE_LIMIT_S} s; its programs "
                      "were ended (their standard error is printed above)")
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

    def _end_hung_case(self):
        """The watchdog: prints what the case's programs wrote and ends them."""
        self._hung = True
        print(f"\n  {self.id()} is still running after {self.CASE_LIMIT_S} s; ending its programs",
              file=sys.stderr)
        for what, stderr, pid in list(self._programs):
            _print_tail(what, "runs" if alive(pid()) else "is gone", stderr,
                        whose="the standard error")
            with contextlib.suppress(Exception):
                kill_tree(pid())

    @contextlib.contextmanager
    def launched(self, args=(), env=None, prefix=()):
        program = Launched(ENV.binary, self.program_env(env), args, self.data_home, prefix)
        entry = ("the program", lambda: program.stderr(), lambda: program.pid)
        self._programs.append(entry)
        try:
            yield program
        except Exception as failure:
            if not isinstance(failure, unittest.SkipTest):
                _print_tail("the program", "runs" if program.alive() else "is gone",
                            program.stderr)
            raise
        finally:
            self._programs.remove(entry)
            program.stop()

    @contextlib.contextmanager
    def driven(self, env=None, prefix=()):
        """The program under WebKitWebDriver; yields a selenium WebDriver. A prefix (a wrapper that
        changes the machine the driver and the program see) must exec the driver."""
        from selenium import webdriver
        from selenium.webdriver.webkitgtk.options import Options

        port = free_port()
        driver_env = self.program_env({"SHELL_WEBVIEW_AUTOMATION": "true", **(env or {})})
        self._driver_stderr = open(os.path.join(self.workdir, "driver-stderr.txt"), "w+b")
        driver_process = subprocess.Popen([*prefix, "WebKitWebDriver", f"--port={port}"],
                                          env=driver_env,
                                          stdout=subprocess.DEVNULL, stderr=self._driver_stderr)
        wait_for(lambda: desktop.connectable(port), what="WebKitWebDriver")
        options = Options()
        options.binary_location = ENV.binary
        options.set_capability("browserName", APP_NAME)
        driver = None
        entry = ("the program and the driver", lambda: self.stderr_text(raw=True),
                 lambda: driver_process.pid)
        self._programs.append(entry)
        try:
            # Ending the driver fails the session's creation where the driver or the program
            # hangs; nothing else bounds it.
            ended = threading.Event()

            def end_driver():
                ended.set()
                kill_tree(driver_process.pid)
            bound = threading.Timer(SESSION_START_S, end_driver)
            bound.start()
            try:
                driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}",
                                          options=options)
            except Exception:
                _print_tail("the program and the driver", "did not start a session",
                            lambda: self.stderr_text(raw=True), whose="their standard error")
                if ended.is_set():
                    raise desktop.Failure(
                        f"the driven session did not start within {SESSION_START_S} s") from None
                raise
            finally:
                bound.cancel()
            if ended.is_set():
                raise desktop.Failure(f"the driven session did not start within {SESSION_START_S} s")
            driver.set_script_timeout(30)
            driver.program_pid = lambda: _child_named(driver_process.pid, os.path.basename(ENV.binary))
            self._web_processes = WebProcesses(driver.program_pid)
            try:
                yield driver
            except Exception:
                self._report_program(driver)
                raise
        finally:
            self._programs.remove(entry)
            if self._web_processes is not None:
                self._web_processes.stop()
            if driver is not None:
                with contextlib.suppress(Exception):
                    driver.quit()
            kill_tree(driver_process.pid)
            driver_process.wait()
            self._driver_stderr.close()

    def _report_program(self, driver):
        """Writes what a failing case needs to tell a lost session from a wrong answer: whether the
        program still runs, and the end of what it and the driver wrote."""
        with contextlib.suppress(Exception):
            pid = driver.program_pid()
            _print_tail("the program", "runs" if pid else "is gone",
                        lambda: self.stderr_text(raw=True), whose="its standard error and the "
                        "driver's")

    def stderr_text(self, raw=False):
        """What the driven program (and the driver) wrote to standard error so far; raw: with the
        engine's records too."""
        self._driver_stderr.flush()
        with open(self._driver_stderr.name, "rb") as f:
            text = f.read().decode(errors="replace")
        if raw:
            return text
        return without_engine_noise(text, driven=True, web_processes=self._web_processes)

    def portal(self, color_scheme=None, delay_ms=0):
        """A fake desktop settings portal on the private bus; None answers Read with an error."""
        return ENV.desktop.portal(color_scheme, delay_ms)


def _print_tail(what, state, read, whose="its standard error"):
    """Prints the last lines of a program's standard error (read() gives it) for a failed case."""
    with contextlib.suppress(Exception):
        tail = read().splitlines()[-40:]
        print(f"\n  {what} {state}; the last lines of {whose}:", *(f"  | {line}" for line in tail),
              sep="\n", file=sys.stderr)


def _child_named(parent, name):
    for pid, ppid, comm in processes():
        if ppid == parent and name.startswith(comm):
            return pid
    return None


REFUSED_SET_TITLE = "Command plugin:window|set_title not allowed by ACL"
# An invoke the program refuses: its answer is the program's word that it has dealt with what the
# page (and its engine) sent it before.
ROUND_TRIP = """return await window.__SHELL_INTERNALS__.invoke('plugin:window|set_title', {})
    .then((v) => ({ok: v}), (e) => ({error: e}));"""


def window_manager_caught_up(window):
    """Returns once openbox has dealt with every request made of it before the call.

    It takes requests in the order the display hands them over, so a state of the window asked
    for now shows only after everything the program asked for earlier (a window to map, one to
    close, a size, a state).
    """
    x("wmctrl", "-i", "-r", hex(window), "-b", "add,skip_pager")
    wait_for(lambda: "_NET_WM_STATE_SKIP_PAGER" in xprop(window, "_NET_WM_STATE"),
             what="the window manager")
    x("wmctrl", "-i", "-r", hex(window), "-b", "remove,skip_pager")


def accessibility_tree(pid, timeout, *wanted):
    """The (role, name) pairs of the program's accessibility tree, read once every wanted pair
    (role, name, role, name, ...) is in it; the program's main loop serves the tree."""
    out = subprocess.run([sys.executable, os.path.join(HERE, "a11y_tree.py"), str(pid),
                          str(timeout), *wanted], capture_output=True, text=True,
                         timeout=timeout + 40, check=True).stdout
    return [tuple(pair) for pair in json.loads(out)]


def press(pid, role, name, timeout=20):
    """Presses the program's control of this role and name through its accessibility tree."""
    result = subprocess.run([sys.executable, os.path.join(HERE, "a11y_press.py"), str(pid),
                             str(timeout), role, name], timeout=timeout + 40)
    if result.returncode != 0:
        raise AssertionError(f"no {role} \"{name}\" to press")


def is_web_process(pid):
    """True for the engine's web process (by its executable: inside the sandbox it has no name of
    its own in its parent's view)."""
    try:
        return os.readlink(f"/proc/{pid}/exe").endswith("/WebKitWebProcess")
    except OSError:
        return False


def web_process(ui_pid, timeout=20):
    """The engine's web process below a UI process (through the sandbox's launchers, if any)."""
    def find():
        return next((pid for pid, _ in descendants(ui_pid) if is_web_process(pid)), None)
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
