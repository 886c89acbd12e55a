"""The web process in the engine's sandbox, the rendering path chosen for the machine, and the page
as assistive technology sees it."""

import glob
import os
import struct
import subprocess
import tempfile

from harness import (E2ETestCase, accessibility_tree, on_wayland, process_environment, send,
                     wait_for, web_process)

SANDBOX_OFF = "velmora: web pages run without the sandbox: "
HERE = os.path.dirname(os.path.abspath(__file__))


def namespace(pid, kind="mnt"):
    return os.readlink(f"/proc/{pid}/ns/{kind}")


def sees(pid, path):
    """Whether a path exists in the process's own view of the file system."""
    return os.path.lexists(f"/proc/{pid}/root{path}")


# A seccomp filter that allows every call: one BPF "return allow" instruction.
ALLOW_ALL = struct.pack("=HBBI", 0x06, 0, 0, 0x7FFF0000)


def why_no_sandbox_here():
    """Why this machine cannot confine a process the way the engine's sandbox does, or None.

    Found by trying, not from the program: bubblewrap starting a process in new user, PID,
    network, IPC, UTS and mount namespaces with a fresh /proc and /dev under a seccomp filter, the
    bus proxy the engine starts beside it, and the runtime directory its sockets go in.
    """
    try:
        proxy = subprocess.run(["/usr/bin/xdg-dbus-proxy", "--version"], capture_output=True,
                               timeout=20)
    except OSError as error:
        return f"xdg-dbus-proxy: {error.strerror}"
    if proxy.returncode != 0:
        return f"xdg-dbus-proxy --version ended with {proxy.returncode}"
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    if not os.access(runtime, os.W_OK | os.X_OK):
        return f"the runtime directory {runtime!r} is not writable"
    with tempfile.TemporaryFile() as filter_file:
        filter_file.write(ALLOW_ALL)
        filter_file.seek(0)
        fd = filter_file.fileno()
        try:
            run = subprocess.run(
                ["/usr/bin/bwrap", "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/",
                 "--proc", "/proc", "--dev", "/dev", "--seccomp", str(fd), "--", "true"],
                pass_fds=(fd,), capture_output=True, text=True, timeout=20)
        except OSError as error:
            return f"bubblewrap: {error.strerror}"
    if run.returncode != 0:
        return f"bubblewrap: {run.stderr.strip() or f'status {run.returncode}'}"
    return None


@on_wayland
class Sandbox(E2ETestCase):
    def user_files(self):
        """A home directory of the test's own with a file in it and in its cache directory."""
        home = os.path.join(self.workdir, "home")
        files = [os.path.join(home, "letter.txt"), os.path.join(home, ".cache", "photo.jpg")]
        for path in files:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("private")
        return {"HOME": home, "XDG_CACHE_HOME": None}, files

    def loaded_home(self, p):
        wait_for(lambda: self.site.requests("/"), timeout=20, what="the home page's request")
        return web_process(p.pid)

    def test_web_process_sees_none_of_the_users_files(self):
        env, files = self.user_files()
        unable = why_no_sandbox_here()
        with self.launched(env=env) as p:
            web = self.loaded_home(p)
            cookies = os.path.join(self.web_data_directory, "cookies")
            private = [*files, cookies]
            self.assertTrue(all(os.path.exists(path) for path in private))
            # Said before the first web process starts.
            notice = [line for line in p.stderr().splitlines() if line.startswith(SANDBOX_OFF)]
            if unable:
                # What is tested here is the fallback: unconfined, and said once.
                print(f"\n  bubblewrap cannot confine here ({unable}): the fallback", end=" ")
                self.assertTrue(notice, f"bubblewrap cannot confine here ({unable}), yet the "
                                        "program did not say it runs the pages unconfined")
                self.assertEqual(p.stderr().splitlines(), notice)
                self.assertEqual(namespace(web), namespace(p.pid))
                self.assertTrue(all(sees(web, path) for path in private))
            else:
                print("\n  bubblewrap confines here: the sandbox", end=" ")
                self.assertEqual(notice, [], "bubblewrap confines here, yet the program ran the "
                                             "pages unconfined")
                self.assertNotEqual(namespace(web), namespace(p.pid))
                self.assertTrue(sees(web, "/usr/lib"), "the web process's root was not readable")
                self.assertEqual([path for path in private if sees(web, path)], [])
                self.assertEqual(p.stderr(), "")
            p.close()
            self.assertEqual(p.wait(), 0)

    def test_without_bubblewrap_the_program_runs_unconfined_and_says_so_once(self):
        if os.geteuid() != 0:
            self.skipTest("hiding the launcher needs a mount namespace, which needs root")
        # /usr/bin/bwrap hidden in a mount namespace of the program's own, as on a machine
        # without it.
        hide = ["unshare", "--mount", "sh", "-c",
                'mount --bind /dev/null /usr/bin/bwrap && exec "$0" "$@"']
        with self.launched(prefix=hide) as p:
            web = self.loaded_home(p)
            self.assertEqual(namespace(web), namespace(p.pid))
            wait_for(lambda: p.stderr(), what="the notice")
            self.assertEqual(p.stderr().splitlines(),
                             [SANDBOX_OFF + "bubblewrap (bwrap) is not installed"])
            p.close()
            self.assertEqual(p.wait(), 0)

    def test_screen_readers_see_the_page(self):
        self.site.route("/", lambda request, body: send(
            request, body="<!doctype html><title>Readable</title>"
                          "<h1>Find someone</h1><button>Say hello</button>"))
        self.addCleanup(self.site.route, "/", None)
        wanted = [("heading", "Find someone"), ("push button", "Say hello")]
        with self.launched() as p:
            self.loaded_home(p)
            pairs = accessibility_tree(p.pid, 30, *[part for pair in wanted for part in pair])
            for pair in wanted:
                self.assertIn(pair, pairs)


def render_node():
    return bool(glob.glob("/dev/dri/renderD*"))


def nvidia_module():
    return os.path.exists("/sys/module/nvidia")


@on_wayland
class Rendering(E2ETestCase):
    def test_web_process_starts_with_the_decided_path_and_the_users_choice_wins(self):
        machine_needs_it = not render_node() or nvidia_module()
        decided = "1" if machine_needs_it else None
        dmabuf, compositing = "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"
        cases = [
            # (the user's environment, what the web process gets)
            ({dmabuf: None, compositing: None}, {dmabuf: decided, compositing: None}),
            ({dmabuf: "0", compositing: None}, {dmabuf: "0", compositing: None}),
            ({dmabuf: "", compositing: None}, {dmabuf: "", compositing: None}),
            ({dmabuf: None, compositing: "1"}, {dmabuf: None, compositing: "1"}),
            ({dmabuf: None, compositing: "0"}, {dmabuf: None, compositing: "0"}),
        ]
        for env, expected in cases:
            with self.subTest(env=env), self.driven(env=env) as d:
                d.get(self.site.url("/"))
                seen = process_environment(web_process(d.program_pid()))
                self.assertEqual({name: seen.get(name) for name in expected}, expected)
                self.assertTrue(d.execute_script(
                    "return !!document.createElement('canvas').getContext('webgl')"),
                    "WebGL is not available to pages")
