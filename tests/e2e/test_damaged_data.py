"""A damaged cookie file or site database is kept aside and said, and data that cannot be saved is
said."""

import contextlib
import glob
import hashlib
import json
import os
import re
import shutil
import sqlite3
import stat
import subprocess

import desktop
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

    def mounted(self, options, remount_read_only=False, cookies=None, fill=0, database=None):
        """The program's command prefix. With `cookies`, the file system starts with that cookie
        file and `fill` bytes of another; with `database`, with those bytes as the site's local
        storage database."""
        os.makedirs(self.web_data_directory, 0o700, exist_ok=True)
        script = f'mount -t tmpfs -o {options},mode=0700 velmora-test "$0"'
        if database is not None:
            source = os.path.join(self.workdir, "localstorage.damaged")
            with open(source, "wb") as f:
                f.write(database)
            script += (f' && mkdir "$0/localstorage" && cp "{source}" '
                       f'"$0/localstorage/{ORIGIN}.localstorage"')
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

    def seen(self, pid, *command):
        """A command's output in the program's mount namespace."""
        return subprocess.run(["nsenter", "--target", str(pid), "--mount", *command],
                              capture_output=True, check=True).stdout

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
        junk = os.urandom(64 << 10)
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
            # A damaged site database there is not moved: the same one line, the file as it was.
            ("read-only, a damaged site database",
             lambda: self.mounted("size=64m", remount_read_only=True, database=junk),
             "the directory is not writable (Read-only file system)"),
        ]
        for what, make_prefix, reason in cases:
            with self.subTest(what):
                prefix = make_prefix()
                self.site.clear()
                with self.launched(prefix=prefix) as p:
                    p.window_id()
                    wait_for(lambda: self.site.requests("/"), what="the home page")
                    if "site database" in what:
                        stores = os.path.join(self.web_data_directory, "localstorage")
                        self.assertEqual(self.seen(p.pid, "ls", "-A", stores).decode().split(),
                                         [f"{ORIGIN}.localstorage"])
                        self.assertTrue(self.seen(p.pid, "cat", os.path.join(
                            stores, f"{ORIGIN}.localstorage")) == junk, "the database changed")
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


ORIGIN = "http_127.0.0.1_38517"
KEPT_DATABASE_LINE = re.compile(r"^velmora: the damaged site database was kept as (\S+); its "
                                r"store starts afresh\n$")
COMPANIONS = ("-wal", "-shm", "-journal")
STORES = ("localStorage", "indexedDB", "serviceWorker")


def site_databases(directory):
    """Every file the start-up check may look at or move: the engine's databases outside the caches
    and the files beside them."""
    found = []
    for root, dirs, files in os.walk(directory):
        dirs[:] = [d for d in dirs if d not in ("WebKitCache", "CacheStorage", "Scripts")]
        for name in files:
            base = next((name[:-len(s)] for s in COMPANIONS if name.endswith(s)), name)
            if (base.endswith(".localstorage") or base in ("IndexedDB.sqlite3", "hsts-storage.sqlite")
                    or re.fullmatch(r"ServiceWorkerRegistrations-\d+\.sqlite3", base)):
                found.append(os.path.join(root, name))
    return sorted(found)


def digests(paths):
    def digest(path):
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest(), os.stat(path).st_ino
    return {path: digest(path) for path in paths}


class DamagedSiteDatabases(E2ETestCase):
    """A store the engine would fail for good is set aside before it starts; the rest is kept."""

    def setUp(self):
        super().setUp()
        self.directory = self.web_data_directory
        self.start_mark = None

        def home(handler, _):
            # Signed in at the first start only: later starts show whether the sign-in lasted.
            headers = [] if "Cookie" in handler.headers else [
                ("Set-Cookie", "sid=signed-in; Max-Age=86400; Path=/")]
            send(handler, body=f"<title>Test home</title><script>const MARK = '{self.start_mark}';"
                               "</script><script src='/damaged/stores.js'></script>",
                 headers=headers)
        self.site.route("/", home)

    def stores(self):
        """Each store's database, as the engine names it for the site; None until the engine has
        made every one of them (the registrations' file comes a moment after the page's report)."""
        registrations = glob.glob(os.path.join(self.directory, "serviceworkers",
                                               "ServiceWorkerRegistrations-*.sqlite3"))
        indexed = glob.glob(os.path.join(self.directory, "databases", "indexeddb", "v1", ORIGIN,
                                         "*", "IndexedDB.sqlite3"))
        if not registrations or not indexed:
            return None
        self.assertEqual((len(registrations), len(indexed)), (1, 1))
        return {"localStorage": os.path.join(self.directory, "localstorage",
                                             ORIGIN + ".localstorage"),
                "indexedDB": indexed[0], "serviceWorker": registrations[0]}

    def on_disk(self, path, mark):
        """Whether the database or its log holds the mark, in either of the engine's encodings."""
        for name in (path, path + "-wal"):
            if os.path.exists(name):
                with open(name, "rb") as f:
                    data = f.read()
                if mark.encode() in data or mark.encode("utf-16-le") in data:
                    return True
        return False

    def close_with_its_engine(self, p):
        """Closes the program and waits for it and its engine's processes to end: they close their
        databases (and remove their logs) after the window has gone."""
        engine = desktop.tree(p.pid)
        p.close()
        self.assertEqual(p.wait(), 0)
        wait_for(lambda: not any(desktop.alive(pid, begun) for pid, (begun, _) in engine.items()),
                 what="the engine's processes to end")

    def start(self, mark):
        """One start and close of the program, its page writing `mark` in every store; the page's
        report, the first home request's cookies and what the program wrote to standard error."""
        self.start_mark = mark
        self.site.clear()
        with self.launched() as p:
            wait_for(lambda: self.site.requests("/damaged/report"), 30, what="the page's report")
            report = json.loads(self.site.requests("/damaged/report")[0]["body"])
            self.assertEqual(report["wrote"], {store: "ok" for store in STORES}, report)
            # Local storage and the registrations reach the disk a moment after the page wrote
            # them: the start ends once every store holds this start's mark.
            stores = wait_for(self.stores, what="every store's database")
            for store in STORES:
                wait_for(lambda: self.on_disk(stores[store], mark), what=f"{store} on disk")
            self.close_with_its_engine(p)
            cookies = self.site.requests("/")[0]["headers"].get("Cookie", "")
            return report["read"], cookies, p.stderr()

    def other_origin(self):
        """Another origin's stores and an HTTP cache entry, made as the engine makes them."""
        made = []
        for path in (os.path.join(self.directory, "localstorage", "http_127.0.0.2_38517.localstorage"),
                     os.path.join(self.directory, "databases", "indexeddb", "v1",
                                  "http_127.0.0.2_38517", "5EAF", "IndexedDB.sqlite3")):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with contextlib.closing(sqlite3.connect(path)) as db:
                db.execute("CREATE TABLE t(k, v)")
                db.execute("INSERT INTO t VALUES ('mark', 'other')")
                db.commit()
            made.append(path)
        cache = os.path.join(self.directory, "WebKitCache", "Version 17", "Records", "0A1B",
                             "Resource", "IndexedDB.sqlite3")
        os.makedirs(os.path.dirname(cache))
        with open(cache, "wb") as f:
            f.write(os.urandom(3000))
        return made + [cache, os.path.join(self.directory, "cookies")]

    def damage(self, store):
        """64 KiB of junk over the start of a store's database and of its log, if the engine left
        one (SQLite would read the first page from an intact log), as a failing disk leaves them;
        the database's bytes and those of the files beside it."""
        self.start("start-1")
        path = self.stores()[store]
        with open(path, "r+b") as f:
            f.write(os.urandom(64 << 10))
        if os.path.exists(path + "-wal"):
            with open(path + "-wal", "r+b") as f:
                f.write(os.urandom(min(64 << 10, os.path.getsize(path + "-wal"))))
        os.chmod(path, 0o640)
        with open(path, "rb") as f:
            damaged = f.read()
        beside = {}
        for suffix in COMPANIONS:
            if os.path.exists(path + suffix):
                with open(path + suffix, "rb") as f:
                    beside[suffix] = f.read()
        return path, damaged, beside

    def test_each_damaged_store_is_kept_aside_and_works_again(self):
        for damaged in STORES:
            with self.subTest(damaged):
                shutil.rmtree(self.directory, ignore_errors=True)
                path, damaged_bytes, beside = self.damage(damaged)
                untouched = digests(self.other_origin())

                read, cookies, stderr = self.start("start-2")
                kept = KEPT_DATABASE_LINE.match(stderr)
                self.assertIsNotNone(kept, stderr[:500])
                copy = kept.group(1)
                self.assertRegex(copy, "^" + re.escape(path) + r"\.damaged-\d{8}T\d{6}Z$")
                with open(copy, "rb") as f:
                    self.assertTrue(f.read() == damaged_bytes, "the kept copy differs")
                self.assertEqual(stat.S_IMODE(os.stat(copy).st_mode), 0o640)
                for suffix, content in beside.items():
                    with open(copy + suffix, "rb") as f:
                        self.assertTrue(f.read() == content, f"the copy's {suffix} differs")
                # The damaged store starts empty; the others keep what the first start wrote.
                expected = {"localStorage": "start-1", "indexedDB": "start-1",
                            "serviceWorker": "/damaged/start-1/"}
                expected[damaged] = None
                self.assertEqual(read, expected)
                self.assertIn("sid=signed-in", cookies)
                self.assertEqual(digests(untouched), untouched)

                read, cookies, stderr = self.start("start-3")
                self.assertEqual(stderr, "")
                self.assertEqual(read[damaged], "/damaged/start-2/" if damaged == "serviceWorker"
                                 else "start-2")
                self.assertIn("sid=signed-in", cookies)
                with open(copy, "rb") as f:
                    self.assertTrue(f.read() == damaged_bytes, "the kept copy changed")
                copies = [os.path.join(root, name) for root, _, names in os.walk(self.directory)
                          for name in names if ".damaged-" in name]
                self.assertEqual(sorted(copies), sorted([copy] + [copy + s for s in beside]))

    def test_an_intact_directory_is_left_byte_for_byte(self):
        self.start("start-1")
        self.other_origin()
        # A start whose page opens no store: whatever changes in the databases is the check's.
        self.site.route("/", lambda handler, _: send(handler, body="<title>Test home</title>"))
        files = site_databases(self.directory)
        self.assertGreaterEqual(len(files), 6, files)
        before = digests(files)
        with self.launched() as p:
            wait_for(lambda: self.site.requests("/"), what="the home page")
            p.window_id()
            self.close_with_its_engine(p)
            self.assertEqual(p.stderr(), "")
        self.assertEqual(site_databases(self.directory), files)
        self.assertEqual(digests(files), before)
