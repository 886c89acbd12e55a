"""A damaged cookie file is kept aside and said, and data that cannot be saved is said."""

import glob
import os
import re
import stat
import subprocess

from harness import E2ETestCase, on_wayland, send, wait_for

HEADER = "# Netscape HTTP Cookie File\n"
VALID = "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tkeep\tyes\n"
KEPT_LINE = re.compile(r"^velmora: the damaged cookie file was kept as (\S+); the valid cookies "
                       r"were kept\n$")


@on_wayland
class DamagedCookieFile(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.directory = self.web_data_directory
        self.cookies = os.path.join(self.directory, "cookies")
        os.makedirs(self.directory, 0o700)

        def sign_in(handler, body):
            send(handler, body="<title>Test home</title>",
                 headers=[("Set-Cookie", "sid=signed-in; Max-Age=86400; Path=/")])
        self.site.route("/", sign_in)
        self.addCleanup(self.site.route, "/", None)

    def start_and_close(self):
        with self.launched() as p:
            wait_for(lambda: self.site.requests("/"), what="the home page")
            wait_for(lambda: "signed-in" in open(self.cookies, errors="replace").read(),
                     what="the sign-in stored")
            p.close()
            self.assertEqual(p.wait(), 0)
            return p.stderr()

    def test_each_damage_is_kept_aside_and_the_next_sign_in_survives(self):
        cases = [  # (what, damaged file, a cookie the first request still carries)
            ("random bytes without a final newline",
             os.urandom(4000).replace(b"\n", b"x") + b"\xff", None),
            ("a 20 MB line", (HEADER + "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\thuge\t" +
                              "v" * (20 << 20) + "\n" + VALID).encode(), "keep=yes"),
            ("valid lines and junk", (HEADER + VALID + "junk without tabs\n").encode(),
             "keep=yes"),
        ]
        for what, damaged, carried in cases:
            with self.subTest(what):
                for old in glob.glob(os.path.join(self.directory, "cookies*")):
                    os.remove(old)
                with open(self.cookies, "wb") as f:
                    f.write(damaged)
                self.site.clear()
                stderr = self.start_and_close()
                kept = KEPT_LINE.match(stderr)
                self.assertIsNotNone(kept, stderr[:500])
                copy = kept.group(1)
                self.assertEqual(os.path.dirname(copy), self.directory)
                self.assertRegex(os.path.basename(copy), r"^cookies\.damaged-\d{8}T\d{6}Z$")
                with open(copy, "rb") as f:
                    self.assertTrue(f.read() == damaged, "the kept copy differs from the file")
                self.assertEqual(stat.S_IMODE(os.stat(copy).st_mode), 0o600)
                first = self.site.requests("/")[0]["headers"].get("Cookie", "")
                self.assertLess(len(first), 4096)
                if carried:
                    self.assertIn(carried, first)

                # The next start sends the sign-in and finds nothing more to say.
                self.site.clear()
                self.assertEqual(self.start_and_close(), "")
                self.assertIn("sid=signed-in", self.site.requests("/")[0]["headers"]["Cookie"])
                self.assertEqual(glob.glob(os.path.join(self.directory, "cookies.damaged-*")),
                                 [copy])

    def test_an_intact_file_is_handed_over_untouched(self):
        with open(self.cookies, "w") as f:
            f.write(HEADER + VALID)
        os.chmod(self.cookies, 0o640)
        with self.launched() as p:
            wait_for(lambda: self.site.requests("/"), what="the home page")
            self.assertIn("keep=yes", self.site.requests("/")[0]["headers"].get("Cookie", ""))
            p.close()
            self.assertEqual(p.wait(), 0)
            self.assertEqual(p.stderr(), "")
        self.assertEqual(glob.glob(os.path.join(self.directory, "cookies.*")), [])
        self.assertEqual(stat.S_IMODE(os.stat(self.cookies).st_mode), 0o640)

    def test_a_cookie_as_large_as_user_agents_keep_survives_restarts(self):
        # A name and value of 4096 bytes: the engine stores it on a line longer than that.
        value = "v" * (4096 - len("session"))
        self.site.route("/", lambda handler, _: send(
            handler, body="<title>Test home</title>",
            headers=[("Set-Cookie", f"session={value}; Max-Age=86400; Path=/")]))
        for start in ("first", "second", "third"):
            with self.subTest(start):
                self.site.clear()
                with self.launched() as p:
                    wait_for(lambda: self.site.requests("/"), what="the home page")
                    wait_for(lambda: os.path.exists(self.cookies)
                             and value in open(self.cookies).read(), what="the cookie stored")
                    p.close()
                    self.assertEqual(p.wait(), 0)
                    self.assertEqual(p.stderr(), "")
                sent = self.site.requests("/")[0]["headers"].get("Cookie", "")
                self.assertEqual(sent, "" if start == "first" else f"session={value}")
        self.assertGreater(max(len(line) for line in open(self.cookies)), 4096)
        self.assertEqual(glob.glob(os.path.join(self.directory, "cookies.*")), [])

    def test_a_directory_in_place_of_the_cookie_file_stops_the_start(self):
        os.mkdir(self.cookies)
        with self.launched() as p:
            self.assertEqual(p.wait(), 101)
            stderr = p.stderr()
        self.assertIn("Failed to setup app: ", stderr)
        self.assertIn(f"{self.cookies}: is a directory, not a cookie file", stderr)
        self.assertEqual(self.site.requests("/"), [])


class UnsaveableData(E2ETestCase):
    """The web data directory on a file system of its own, in a mount namespace of the program's."""

    def mounted(self, options, remount_read_only=False, cookies=None, fill=0):
        """The program's command prefix. With `cookies`, the file system starts with that cookie
        file and `fill` bytes of another."""
        os.makedirs(self.web_data_directory, 0o700, exist_ok=True)
        script = f'mount -t tmpfs -o {options},mode=0700 velmora-test "$0"'
        if cookies is not None:
            source = os.path.join(self.workdir, "cookies.damaged")
            with open(source, "wb") as f:
                f.write(cookies)
            script += f' && cp "{source}" "$0/cookies"'
            if fill:
                script += f' && head -c {fill} /dev/zero > "$0/fill"'
        if remount_read_only:
            script += ' && mount -o remount,ro "$0"'
        return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                script + ' && exec "$@"', self.web_data_directory]

    def listed(self, pid):
        """The data directory as the program sees it: its file system is in the program's own
        mount namespace. The cookie file's bytes and the other entries' names."""
        def run(*command):
            return subprocess.run(["nsenter", "--target", str(pid), "--mount", *command],
                                  capture_output=True, check=True).stdout
        return (run("cat", os.path.join(self.web_data_directory, "cookies")),
                run("ls", "-A", self.web_data_directory).decode().split())

    def test_a_read_only_or_full_directory_is_said_and_the_window_works(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a file system of its own needs root")
        damaged = (HEADER + VALID).encode() + b"junk without a final newline"
        # 2 MiB of it and 2.5 MiB more in 5 MiB: room for the engine's databases, not for a copy.
        large = damaged + b"x" * (2 << 20)
        cases = [
            ("read-only", lambda: self.mounted("size=64m", remount_read_only=True),
             "the directory is not writable (Read-only file system)"),
            # 5 MiB less the one page of the data directory's lock file, taken before the check.
            ("full", lambda: self.mounted("size=5m"), "only 4 MiB free on its file system"),
            # A damaged cookie file where no repair can be written: the same one line, the file
            # as it was and no part of a copy beside it.
            ("read-only, a damaged cookie file",
             lambda: self.mounted("size=64m", remount_read_only=True, cookies=damaged),
             "the directory is not writable (Read-only file system)"),
            ("full, a damaged cookie file",
             lambda: self.mounted("size=5m", cookies=large, fill=5 << 19),
             "only 0 MiB free on its file system"),
        ]
        for what, make_prefix, reason in cases:
            with self.subTest(what):
                prefix = make_prefix()
                self.site.clear()
                with self.launched(prefix=prefix) as p:
                    p.window_id()
                    wait_for(lambda: self.site.requests("/"), what="the home page")
                    if "cookie" in what:
                        cookies, names = self.listed(p.pid)
                        self.assertTrue(cookies == (large if "full" in what else damaged),
                                        "the cookie file changed")
                        self.assertEqual([n for n in names if n.startswith("cookies.")], [])
                    p.close()
                    self.assertEqual(p.wait(), 0)
                    stderr = p.stderr()
                    if what.startswith("read-only"):
                        # The engine's network process says it cannot open its HSTS database
                        # there; that is the engine's line, once, about this very directory.
                        stderr = re.sub(r"\n\(process:\d+\): libsoup-WARNING \*\*: [\d:.]+: Can't open "
                                        + re.escape(self.web_data_directory)
                                        + r"/hsts-storage\.sqlite\n", "", stderr, count=1)
                    self.assertEqual(stderr, f"velmora: web data cannot be saved in "
                                             f"{self.web_data_directory}: {reason}\n")
