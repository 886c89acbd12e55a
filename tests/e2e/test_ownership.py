"""One program per web data directory: a later start opens its window in the running program."""

import os
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

from harness import E2ETestCase, descendants, on_wayland, send, wait_for, windows_of

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages", "ownership")


def query(request):
    return dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(request["path"]).query))


def snapshot(directory):
    """Every entry of a directory tree with its size and modification time."""
    entries = {}
    for root, dirs, files in os.walk(directory):
        for name in dirs + files:
            path = os.path.join(root, name)
            info = os.lstat(path)
            entries[os.path.relpath(path, directory)] = (info.st_size, info.st_mtime_ns)
    return entries


class OneOwner(E2ETestCase):
    def home(self, body="<title>Home</title>"):
        self.site.route("/", lambda request, _: send(request, body=body))

    def handed_over(self, owner, windows, env=None):
        """Starts the program again on the owner's data directory: it must end at once with 0 and
        the owner must show `windows` windows."""
        with self.launched(env=env) as later:
            self.assertEqual(later.wait(timeout=30), 0)
            self.assertEqual(later.stderr(), "")
        wait_for(lambda: len(windows_of(owner.pid)) == windows, what=f"{windows} windows")
        self.assertTrue(owner.alive())

    @on_wayland
    def test_a_later_start_opens_a_window_in_the_owner_and_ends(self):
        self.site.route("/", lambda request, _: send(request, body=open(
            os.path.join(PAGES, "two_windows.html"), "rb").read()))
        go = threading.Barrier(2, timeout=30)

        def barrier(request, _):
            go.wait()
            send(request, body="go")

        self.site.route("/ownership/go", barrier)
        self.site.route("/ownership/report", lambda request, _: send(request, body="ok"))
        self.site.route("/ownership/echo", lambda request, _: send(request, body="ok"))

        def setting(name, value):
            def handler(request, _):
                i = query({"path": request.path})["i"]
                send(request, body="ok",
                     headers=[("Set-Cookie", f"{name(i)}={value(i)}; Max-Age=86400; Path=/")])
            return handler

        # The first window's session replaced 25 times, 25 new cookies from the second.
        self.site.route("/ownership/refresh", setting(lambda i: "sid", lambda i: f"A{i}"))
        self.site.route("/ownership/add", setting(lambda i: f"c{i}", lambda i: f"v{i}"))
        expected = {"sid": "A25", **{f"c{i}": f"v{i}" for i in range(1, 26)}}

        def cookies(request):
            pairs = [p.strip().split("=", 1) for p in request["headers"].get("Cookie", "").split(";")]
            return {name: value for name, value in pairs if name}

        with self.launched() as owner:
            first = owner.window_id()
            wait_for(lambda: self.site.requests("/ownership/go"), what="the first window's page")
            self.handed_over(owner, windows=2)
            # Each page saw its own window's label.
            labels = lambda: sorted(query(r)["label"] for r in self.site.requests("/ownership/report")
                                    if query(r)["what"] == "label")
            wait_for(lambda: len(labels()) == 2, what="the second window's page")
            self.assertEqual(labels(), ["main", "main-2"])
            echoes = wait_for(lambda: len(self.site.requests("/ownership/echo")) == 2
                              and self.site.requests("/ownership/echo"), what="both echoes")
            for echo in echoes:
                self.assertEqual(cookies(echo), expected, query(echo)["label"])
            storage = {query(r)["label"]: query(r)["value"]
                       for r in self.site.requests("/ownership/report") if query(r)["what"] == "storage"}
            self.assertEqual(storage, {"main": "yes", "main-2": "yes"})

            if self.env.wayland:
                # The compositor's control closes every window of a process at once.
                self.env.close_window(owner.pid, first)
            else:
                # Closing the first window leaves the second; closing that ends the program.
                second = [w for w in windows_of(owner.pid) if w != first][0]
                self.env.close_window(owner.pid, first)
                wait_for(lambda: windows_of(owner.pid) == [second], what="the second window alone")
                self.assertTrue(owner.alive())
                self.env.close_window(owner.pid, second)
            self.assertEqual(owner.wait(), 0)
            self.assertEqual(owner.stderr(), "")

        # Everything both windows set is there after a restart.
        self.site.clear()
        self.home()
        with self.launched() as again:
            again.window_id()
            home = wait_for(lambda: self.site.requests("/"), what="the home page")[0]
            self.assertEqual(cookies(home), expected)

    def test_the_hand_over_needs_no_session_bus(self):
        # The later start finds its owner without any bus: no address, no autolaunch.
        self.home()
        with self.launched() as owner:
            owner.window_id()
            self.handed_over(owner, windows=2, env={
                "DBUS_SESSION_BUS_ADDRESS": "disabled:", "AT_SPI_BUS_ADDRESS": None,
                "DISPLAY": None, "WAYLAND_DISPLAY": None})

    def test_only_the_one_message_from_the_same_user_opens_a_window(self):
        self.home()
        with self.launched() as owner:
            owner.window_id()
            with open(os.path.join(self.web_data_directory, "owner.lock")) as lock:
                address = lock.read().rstrip("\n")

            def exchange(message):
                """The owner's answer; b"" when it closed the connection without one."""
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as peer:
                    peer.settimeout(10)
                    peer.connect(address)
                    try:
                        peer.sendall(message)
                        return peer.recv(64)
                    except (BrokenPipeError, ConnectionResetError):
                        return b""  # closed while there was still something unread

            for message in (b"open-window https://example.org/\n", b"open-window\r\n",
                            b"OPEN-WINDOW\n", b"open-window\n" * 2, b"o" * 100_000):
                self.assertEqual(exchange(message), b"", message[:40])
            # Another user cannot even reach the socket.
            other = subprocess.run(
                ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable,
                 "-c", f"import socket; socket.socket(socket.AF_UNIX).connect({address!r})"],
                capture_output=True, text=True)
            self.assertIn("PermissionError", other.stderr)
            # The malformed ones opened nothing: the first well-formed one opens the second window.
            self.assertEqual(exchange(b"open-window\n"), b"opened\n")
            wait_for(lambda: len(windows_of(owner.pid)) == 2, what="the second window")

    def test_another_data_directory_is_another_program(self):
        self.home()
        other = os.path.join(self.workdir, "other-data")
        os.makedirs(other)
        with self.launched() as first, self.launched(env={"XDG_DATA_HOME": other}) as second:
            a, b = first.window_id(), second.window_id()
            self.assertNotEqual(a, b)
            self.assertEqual(len(windows_of(first.pid)), 1)
            self.assertTrue(os.path.isdir(os.path.join(other, "dating.velmora.client")))
            second.close()
            self.assertEqual(second.wait(), 0)
            self.assertTrue(first.alive())

    @on_wayland
    def test_an_owner_killed_outright_never_blocks_the_next_start(self):
        self.home()
        with self.launched() as owner:
            owner.window_id()
            children = [pid for pid, _ in descendants(owner.pid)]
            os.kill(owner.pid, signal.SIGKILL)
            owner.wait()
            wait_for(lambda: not any(os.path.exists(f"/proc/{pid}") for pid in children
                                     if pid != owner.pid), what="the engine's processes to end")
        with self.launched() as next_start:
            next_start.window_id()
            self.assertTrue(next_start.alive())
            # It owns the directory: a start after it hands over.
            self.handed_over(next_start, windows=2)

    def test_two_starts_at_the_same_moment_give_one_program_with_two_windows(self):
        self.home()
        with self.launched() as a, self.launched() as b:
            ended = wait_for(lambda: [p for p in (a, b) if not p.alive()], timeout=30,
                             what="one start to hand over")
            self.assertEqual(len(ended), 1)
            self.assertEqual(ended[0].wait(), 0)
            owner = b if ended[0] is a else a
            wait_for(lambda: len(windows_of(owner.pid)) == 2, what="two windows in one program")

    def test_an_owner_that_does_not_answer_ends_the_later_start_with_the_report(self):
        self.home()
        with self.launched() as owner:
            owner.window_id()
            directory = self.web_data_directory
            # The whole program stopped, its engine's processes too, so nothing writes meanwhile.
            tree = [pid for pid, _ in descendants(owner.pid)]
            for pid in tree:
                os.kill(pid, signal.SIGSTOP)
            try:
                before = snapshot(directory)
                started = time.monotonic()
                with self.launched() as later:
                    engine = []
                    # Its process tree, watched while it waits: no engine process ever appears.
                    while later.alive():
                        engine += [name for pid, name in descendants(later.pid) if pid != later.pid]
                        time.sleep(0.1)
                    self.assertEqual(later.wait(), 101)
                    waited = time.monotonic() - started
                    report = later.stderr()
                self.assertIn("Failed to setup app: ", report)
                self.assertIn(directory, report)
                self.assertGreaterEqual(waited, 9.5)
                self.assertEqual(engine, [])
                self.assertEqual(snapshot(directory), before)
            finally:
                for pid in tree:
                    os.kill(pid, signal.SIGCONT)
            # The owner goes on: the abandoned request opened nothing, the next one a window.
            self.handed_over(owner, windows=2)
            self.assertEqual(len(windows_of(owner.pid)), 2)

    def test_an_automated_start_never_hands_over(self):
        self.home()
        with self.launched() as owner:
            owner.window_id()
            with self.driven() as d:
                d.get(self.site.url("/"))
                self.assertEqual(d.title, "Home")
                self.assertNotEqual(d.program_pid(), owner.pid)
            self.assertEqual(len(windows_of(owner.pid)), 1)
