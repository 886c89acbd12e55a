"""The run's desktop as a Wayland session: a headless weston with no X display at all.

Stock weston cannot be told from outside to close or resize a window, so the harness builds and
loads a small module of its own (wayland/wm_control.c) that lists the toplevels and sends them
xdg_toplevel.close or a configure, as a user's compositor does when its close button is pressed.
"""

import os
import socket
import subprocess

import harness
from harness import Environment, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
SOCKET_NAME = "velmora-e2e"
WESTON_INI = "[shell]\npanel-position=none\n\n[input-method]\npath=\n"


def _accepting(path):
    """The socket file exists after bind(); connect() is refused until listen()."""
    if not os.path.exists(path):
        return False
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        return s.connect_ex(path) == 0


class WaylandEnvironment(Environment):
    wayland = True

    def start_display(self):
        module = os.path.join(self.tmp, "wm_control.so")
        subprocess.run(["sh", "-c", 'exec cc -shared -fPIC -O1 -o "$0" "$1" $(pkg-config --cflags '
                        '--libs libweston-10 libweston-desktop-10 wayland-server)',
                        module, os.path.join(HERE, "wayland", "wm_control.c")], check=True)
        config = os.path.join(self.tmp, "weston.ini")
        with open(config, "w") as f:
            f.write(WESTON_INI)
        log = os.path.join(self.tmp, "weston.log")
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET")}
        self.weston = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", f"--socket={SOCKET_NAME}", "--width=1280",
             "--height=1024", "--idle-time=0", f"--config={config}", f"--log={log}",
             f"--modules={module}"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(self.weston)
        self.control_socket = os.path.join(self.runtime_dir, "wm-control")
        wait_for(lambda: self.weston.poll() is not None or (
            _accepting(os.path.join(self.runtime_dir, SOCKET_NAME))
            and _accepting(self.control_socket)), timeout=20, what="weston")
        if self.weston.poll() is not None:
            with open(log) as f:
                raise RuntimeError(f"weston exited with {self.weston.returncode}: {f.read()[-2000:]}")
        os.environ.pop("DISPLAY", None)
        os.environ.update(WAYLAND_DISPLAY=SOCKET_NAME, GDK_BACKEND="wayland")

    def start_window_manager(self):
        pass  # the compositor is the window manager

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
        """Mapped toplevels: pid, width and height (window geometry, with GTK's own title bar),
        flags (a activated, m maximized, f fullscreen), x, y, app_id, title."""
        out = []
        for line in self._control("list").splitlines():
            f = line.split("\t", 7)
            entry = {"pid": int(f[0]), "width": int(f[1]), "height": int(f[2]), "flags": f[3],
                     "x": int(f[4]), "y": int(f[5]), "app_id": f[6], "title": f[7]}
            if pid is None or entry["pid"] == pid:
                out.append(entry)
        return out

    def windows_of(self, pid):
        # A toplevel is named by its process here: the program has one window.
        return [pid for _ in self.toplevels(pid)]

    def window_of(self, pid):
        return pid if self.toplevels(pid) else None

    def close_window(self, pid, window):
        if int(self._control(f"close {pid}")) < 1:
            raise AssertionError(f"the compositor has no window of {pid} to close")

    def resize(self, pid, width, height):
        """Asks the program's toplevel for this size, as the user dragging its edge does."""
        return int(self._control(f"resize {pid} {width} {height}"))

    def stop(self):
        # The program first, then weston: a client whose compositor goes away exits 1.
        if self.weston.poll() is None:
            self.weston.terminate()
            try:
                self.weston.wait(10)
            except subprocess.TimeoutExpired:
                pass
        super().stop()
