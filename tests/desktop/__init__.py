"""The private test desktop the end-to-end suite, the benchmarks, the packaging check and the run
command's screenshot share.

A Desktop starts, and ends by PID, an X display (Xvfb) with a window manager (openbox), or a
headless Wayland compositor (weston) with the small control module beside this file; a private
session bus with its accessibility bus; a runtime directory of its own; and, on request, a fake
settings portal. Site is the loopback HTTP server that stands in for the remote site. The process
helpers find and end a program's whole tree by PID.

Every program that starts a Desktop calls isolate() first: the desktop then lives in namespaces of
its own, where no other X server of the machine can be reached and none can reach it.

From a shell: python3 tests/desktop run|window|shot ... (see __main__.py).
"""

import contextlib
import errno
import http.server
import os
import shutil
import signal
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# Where it exists, GDK and the engine behave as inside a sandbox: GDK sets no _NET_WM_PID.
SANDBOX_MARKER = "/.flatpak-info"
WAYLAND_SOCKET = "velmora-test"
WESTON_INI = "[shell]\npanel-position=none\n\n[input-method]\npath=\n"
SCREEN = (1280, 1024)


class Failure(AssertionError):
    """The desktop, or something a caller waited for, did not come about."""


# --- the desktop's own namespaces ---------------------------------------------------------------

# The X socket directory is the only way to a display (Xvfb listens on no TCP port): in a mount
# namespace of its own with an empty tmpfs there, the desktop's server is the only one its programs
# can find, whatever display number the machine's others use, and a program of another session
# cannot find it. A private network namespace does the same for the abstract sockets X also
# listens on and for the test site's fixed port; its loopback is brought up for the site.
X_SOCKETS = "/tmp/.X11-unix"
PRIVATE_MARKER = os.path.join(X_SOCKETS, ".velmora-test-desktop")
ISOLATED_PID = "VELMORA_TEST_DESKTOP_PID"
_ISOLATE = (f'mkdir -p -m 1777 {X_SOCKETS} && mount -t tmpfs -o mode=1777 tmpfs {X_SOCKETS} && '
            f': > {PRIVATE_MARKER} && {{ [ -z "$1" ] || ip link set lo up; }} && '
            f'export {ISOLATED_PID}=$$ && shift && exec "$@"')


def isolate(network=True):
    """Runs this program again in a private mount namespace (own X socket directory) and, with
    network, a private network namespace; returns at once in the run it started. The program's
    command line must start it again as it was started (python3 FILE ARGS...). network=False keeps
    the machine's network, for a program that must reach the real site."""
    if os.environ.get(ISOLATED_PID) == str(os.getpid()):
        return
    # Without privileges, a user namespace grants the mounts; as root none is needed.
    user = [] if os.geteuid() == 0 else ["--user", "--map-root-user"]
    argv = ["unshare", *user, "--mount", "--propagation", "private", *(["--net"] if network else []),
            "--", "sh", "-c", _ISOLATE, "isolate", "1" if network else "",
            sys.executable, os.path.abspath(sys.argv[0]), *sys.argv[1:]]
    sys.stdout.flush()
    sys.stderr.flush()
    os.execvp("unshare", argv)


def isolated():
    """True in a program that isolate() started again (and in what it starts)."""
    return os.path.exists(PRIVATE_MARKER)


def wait_for(predicate, timeout=15.0, what="condition", interval=0.05):
    """The predicate's first true value; Failure once the deadline has passed."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connectable(port, host="127.0.0.1"):
    with socket.socket() as s:
        return s.connect_ex((host, port)) == 0


# --- processes --------------------------------------------------------------------------------

def proc_stat(pid):
    """(parent pid, start time in ticks, command name, state), or None when the process is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    comm = stat[stat.index("(") + 1:stat.rindex(")")]
    fields = stat.rsplit(")", 1)[1].split()
    return int(fields[1]), int(fields[19]), comm, fields[0]


def _every_process():
    """(pid, proc_stat()) of every process."""
    for entry in os.listdir("/proc"):
        if entry.isdigit() and (stat := proc_stat(int(entry))):
            yield int(entry), stat


def processes():
    """(pid, parent pid, command name) of every process."""
    return [(pid, stat[0], stat[2]) for pid, stat in _every_process()]


def tree(pid):
    """A process and everything it started, parents first, as {pid: (start time, command name)}.

    The start times let kill_known() tell a process from a later one that got its PID.
    """
    children = {}
    for child, stat in _every_process():
        children.setdefault(stat[0], []).append((child, stat[1], stat[2]))
    found, todo = {}, [pid]
    own = proc_stat(pid)
    if own:
        found[pid] = (own[1], own[2])
    while todo:
        for child, start, comm in children.get(todo.pop(), []):
            found[child] = (start, comm)
            todo.append(child)
    return found


def descendants(pid):
    """A process and everything it started, parents first, as (pid, command name)."""
    return [(p, comm) for p, (_, comm) in tree(pid).items()]


def alive(pid, start=None):
    """True while the process runs (and, given its start time, is still the same process); a
    crashed one its parent has not reaped yet is a zombie."""
    stat = proc_stat(pid)
    return stat is not None and stat[3] not in ("Z", "X") and start in (None, stat[1])


def kill_known(snapshot):
    """Kills the processes of a tree() snapshot that are still the same processes."""
    for pid, (start, _) in snapshot.items():
        stat = proc_stat(pid)
        if stat and stat[1] == start:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)


def kill_tree(pid):
    """Kills a process and every descendant it started, by PID."""
    kill_known(tree(pid))


class Started:
    """A helper process, stopped with everything it started."""

    def __init__(self, args, **kwargs):
        self.popen = subprocess.Popen(args, **kwargs)
        self.pid = self.popen.pid

    def stop(self):
        if self.popen.poll() is None:
            kill_tree(self.pid)
        self.popen.wait()


# --- the loopback site ------------------------------------------------------------------------

class Site:
    """A loopback HTTP server: routes answer their paths, other GETs are files under root (404
    without one), other POSTs 204; every request is logged with its monotonic arrival time."""

    def __init__(self, port=0, root=None, host="127.0.0.1", wait_for_port_s=300):
        self.root = root
        self._log = []
        self._lock = threading.Lock()
        self._routes = {}
        site = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def __init__(self, *a, **kw):
                super().__init__(*a, directory=site.root or os.devnull, **kw)

            def log_message(self, *args):
                pass

            def _record(self):
                arrived = time.monotonic()
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                with site._lock:
                    site._log.append({"method": self.command, "path": self.path,
                                      "headers": dict(self.headers.items()), "body": body,
                                      "time": arrived})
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
                    if site.root is None:
                        send(self, 404, b"", "text/plain")
                    else:
                        super().do_GET()

            def do_POST(self):
                if not self._dispatch():
                    send(self, 204, b"", "text/plain")

            def end_headers(self):
                # Every run fetches everything: a reused data directory must not turn a load into
                # a cache read.
                self.send_header("Cache-Control", "no-store")
                super().end_headers()

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

            def handle_error(self, request, client_address):
                # A program ended while a request of its page was held (the busy page keeps one
                # waiting) is no fault of the site's.
                if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
                    super().handle_error(request, client_address)

        # A build's home URL is compiled in, so the port may be fixed; another run on the machine
        # may hold it for a while.
        deadline = time.monotonic() + wait_for_port_s
        while True:
            try:
                self._server = Server((host, port), Handler)
                break
            except OSError as error:
                if error.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                    raise
                time.sleep(1)
        self.host = host
        self.port = self._server.server_address[1]
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def url(self, path="/"):
        return f"http://{self.host}:{self.port}{path}"

    def requests(self, path=None):
        """The logged requests, of one path (without its query) if given."""
        with self._lock:
            log = list(self._log)
        return [r for r in log if path is None or r["path"].split("?", 1)[0] == path]

    def first(self, path, since):
        """When the first request for path arrived at or after since, or None."""
        return next((r["time"] for r in self.requests(path) if r["time"] >= since), None)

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


class LoopbackServer:
    """A loopback HTTP server of a case's own, on a free port that stays its own while the server
    is stopped and started again: a site that goes away and comes back."""

    def __init__(self):
        self.port = free_port()
        self._server = None

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.port}{path}"

    def serve(self, handler_class):
        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        self._server = Server(("127.0.0.1", self.port), handler_class)
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def stop(self):
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._server = None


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


# --- the fake settings portal -----------------------------------------------------------------

class Portal:
    """tests/desktop/fake_portal.py on the desktop's bus."""

    def __init__(self, mode, delay_ms):
        self.process = Started([sys.executable, os.path.join(HERE, "fake_portal.py"), mode,
                                str(delay_ms)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               text=True)
        if self.process.popen.stdout.readline().strip() != "ready":
            self.stop()
            raise Failure("the fake portal did not start")

    def _ask(self, line):
        self.process.popen.stdin.write(line + "\n")
        self.process.popen.stdin.flush()
        return self.process.popen.stdout.readline().strip()

    def set_color_scheme(self, value):
        """Changes the value and emits SettingChanged."""
        if self._ask(f"set {value}") != "ok":
            raise Failure("the fake portal did not answer")

    def reads(self):
        return int(self._ask("reads"))

    def stop(self):
        self.process.stop()


# --- the desktop ------------------------------------------------------------------------------

def x_windows_of(pid):
    """The process's visible top-level X windows on the current display."""
    # GTK sets _NET_WM_PID on its windows. xdotool walks the whole window tree and ends at the
    # first X error, as when another program's window goes away meanwhile (it then prints
    # nothing): such a search is made again.
    for _ in range(50):
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                                capture_output=True, text=True)
        if "X Error of failed request" not in result.stderr:
            return [int(w) for w in result.stdout.split()]
    raise Failure(f"xdotool kept failing: {result.stderr.strip()}")


def x_window_of(pid):
    """The process's visible top-level X window, or None."""
    return (x_windows_of(pid) or [None])[0]


def _accepting(path):
    """The socket file exists after bind(); connect() is refused until listen()."""
    if not os.path.exists(path):
        return False
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        return s.connect_ex(path) == 0


class Desktop:
    """A private desktop session, set into this process's environment while it runs.

    wayland: a headless weston instead of Xvfb and openbox. bus: a private session bus (with the
    accessibility bus's address).
    """

    def __init__(self, wayland=False, bus=True):
        self.wayland = wayland
        self.bus = bus
        self.helpers = []
        self.tmp = tempfile.mkdtemp(prefix="velmora-desktop-")

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _set(self, **variables):
        os.environ.update(variables)

    def start(self):
        if not isolated():
            raise Failure("the test desktop shares the machine's X socket directory: call "
                          "desktop.isolate() before starting one")
        try:
            if os.path.exists(SANDBOX_MARKER):
                raise Failure(f"{SANDBOX_MARKER} exists: GDK sets no _NET_WM_PID and the engine "
                              "takes every process for a sandboxed one; remove it first")
            # A runtime directory of its own, as a desktop session has: the engine keeps its
            # sandbox's sockets there, and without one it falls back to the user's cache directory.
            self.runtime_dir = os.path.join(self.tmp, "runtime")
            os.mkdir(self.runtime_dir, 0o700)
            self._set(XDG_RUNTIME_DIR=self.runtime_dir)
            for name in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "GDK_BACKEND"):
                os.environ.pop(name, None)
            if self.wayland:
                self._start_compositor()
            else:
                self._start_display()
                self._start_window_manager()
            if self.bus:
                self._start_bus()
        except BaseException:
            self.stop()
            raise
        return self

    def _start_display(self):
        read_fd, write_fd = os.pipe()
        self.helpers.append(Started(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                     f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp"],
                                    pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL))
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        self.display = f":{number}"
        self._set(DISPLAY=self.display)

    def _start_window_manager(self):
        # openbox has been seen to exit at start without a word on a busy machine: three tries.
        log_path = os.path.join(self.tmp, "openbox.log")
        for _ in range(3):
            with open(log_path, "wb") as log:
                openbox = Started(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                  stderr=log)
            self.helpers.append(openbox)

            def managing():
                if openbox.popen.poll() is not None:
                    return "exited"
                out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                     capture_output=True, text=True).stdout
                return "managing" if "window id" in out else None
            if wait_for(managing, timeout=60, what="openbox") == "managing":
                return
        with open(log_path, errors="replace") as log:
            raise Failure(f"openbox exited three times on {self.display}: {log.read().strip()}")

    def _start_compositor(self):
        # Stock weston cannot be told from outside to close or resize a window: a small module
        # lists the toplevels and sends them xdg_toplevel.close or a configure, as a user's
        # compositor does when its close button is pressed or its edge dragged.
        module = os.path.join(self.tmp, "wm_control.so")
        subprocess.run(["sh", "-c", 'exec cc -shared -fPIC -O1 -o "$0" "$1" $(pkg-config --cflags '
                        '--libs libweston-10 libweston-desktop-10 wayland-server)',
                        module, os.path.join(HERE, "wm_control.c")], check=True)
        config = os.path.join(self.tmp, "weston.ini")
        with open(config, "w") as f:
            f.write(WESTON_INI)
        log = os.path.join(self.tmp, "weston.log")
        weston = Started(["weston", "--backend=headless-backend.so", f"--socket={WAYLAND_SOCKET}",
                          f"--width={SCREEN[0]}", f"--height={SCREEN[1]}", "--idle-time=0",
                          f"--config={config}", f"--log={log}", f"--modules={module}"],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
        self.helpers.append(weston)
        self.weston = weston.popen
        self.control_socket = os.path.join(self.runtime_dir, "wm-control")
        wait_for(lambda: self.weston.poll() is not None or (
            _accepting(os.path.join(self.runtime_dir, WAYLAND_SOCKET))
            and _accepting(self.control_socket)), timeout=20, what="weston")
        if self.weston.poll() is not None:
            with open(log) as f:
                raise Failure(f"weston exited with {self.weston.returncode}: {f.read()[-2000:]}")
        self._set(WAYLAND_DISPLAY=WAYLAND_SOCKET, GDK_BACKEND="wayland")

    def _start_bus(self):
        bus = Started(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.helpers.append(bus)
        self.bus_address = bus.popen.stdout.readline().strip()
        if not self.bus_address:
            raise Failure("dbus-daemon did not start")
        self._set(DBUS_SESSION_BUS_ADDRESS=self.bus_address)
        # The accessibility bus of this session, named to the program and to the tests that read
        # its tree, so that no other session's bus on the same display is taken instead.
        self._set(AT_SPI_BUS_ADDRESS=subprocess.run(
            ["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
             "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
            capture_output=True, text=True, timeout=20, check=True).stdout.strip())

    @contextlib.contextmanager
    def portal(self, color_scheme=None, delay_ms=0, silent=False):
        """A fake settings portal on the bus: color_scheme None answers Read with an error; silent
        never answers."""
        mode = "silent" if silent else "none" if color_scheme is None else str(color_scheme)
        portal = Portal(mode, delay_ms)
        try:
            yield portal
        finally:
            portal.stop()

    # --- windows ------------------------------------------------------------------------------

    def _control(self, command):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(5)
            s.connect(self.control_socket)
            s.sendall(command.encode() + b"\n")
            chunks = []
            while chunk := s.recv(65536):
                chunks.append(chunk)
        return b"".join(chunks).decode()

    def toplevels(self, pid=None):
        """Wayland: mapped toplevels: pid, width and height (window geometry, with GTK's own title
        bar), flags (a activated, m maximized, f fullscreen), x, y, app_id, title."""
        out = []
        for line in self._control("list").splitlines():
            f = line.split("\t", 7)
            entry = {"pid": int(f[0]), "width": int(f[1]), "height": int(f[2]), "flags": f[3],
                     "x": int(f[4]), "y": int(f[5]), "app_id": f[6], "title": f[7]}
            if pid is None or entry["pid"] == pid:
                out.append(entry)
        return out

    def resize(self, pid, width, height):
        """Wayland: asks the process's toplevels for this size, as the user dragging an edge does."""
        return int(self._control(f"resize {pid} {width} {height}"))

    def hide(self, pid):
        """Wayland: stops showing the process's toplevels, as a shell minimising them does (they
        leave the list until shown); the number hidden."""
        return int(self._control(f"hide {pid}"))

    def show(self, pid):
        """Wayland: shows the toplevels hide() took away again; the number shown."""
        return int(self._control(f"show {pid}"))

    def shown_at(self, pid):
        """Wayland: the monotonic time of the first frame of the compositor that showed a toplevel
        of the process, or None before there was one."""
        answer = self._control(f"shown {pid}").strip()
        return None if answer == "-" else float(answer)

    def windows_of(self, pid):
        """The process's visible top-level windows: X window ids, or on Wayland the PID once per
        toplevel (the compositor names them by their process)."""
        if self.wayland:
            return [pid for _ in self.toplevels(pid)]
        return x_windows_of(pid)

    def window_of(self, pid):
        """The process's visible top-level window, or None."""
        return (self.windows_of(pid) or [None])[0]

    def wait_window(self, pid, timeout=30, process=None):
        """The process's window once it is visible; Failure if the process (a Popen) ends first."""
        def found():
            if process is not None and process.poll() is not None:
                raise Failure(f"the program ended with {process.returncode} before its window "
                              "appeared")
            return self.window_of(pid)
        return wait_for(found, timeout, what=f"a window of process {pid}")

    def close_window(self, pid, window):
        """Closes a window as its close button does (on Wayland every toplevel of the process)."""
        if self.wayland:
            if int(self._control(f"close {pid}")) < 1:
                raise Failure(f"the compositor has no window of {pid} to close")
        else:
            subprocess.run(["wmctrl", "-i", "-c", hex(window)], capture_output=True, check=True)

    def screenshot(self, window, path):
        """X11: the window's pixels into a PNG file."""
        subprocess.run(["import", "-window", str(window), path], capture_output=True, check=True)

    def stop(self):
        # Newest first: clients before the bus, the compositor last (a client whose compositor goes
        # away exits 1).
        for helper in reversed(self.helpers):
            if helper.popen is getattr(self, "weston", None) and helper.popen.poll() is None:
                helper.popen.terminate()
                with contextlib.suppress(subprocess.TimeoutExpired):
                    helper.popen.wait(10)
            helper.stop()
        self.helpers = []
        shutil.rmtree(self.tmp, ignore_errors=True)
