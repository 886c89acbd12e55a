"""What a member meets every day: their languages, spell checking, video, emoji and saved files."""

import os
import shutil
import subprocess
import tempfile

import harness
import desktop
from harness import (ROUND_TRIP, E2ETestCase, on_wayland, page_json, pixels, send, wait_for,
                     read_on_screen, window_png)

PAGE = "/everyday/"


@on_wayland
class Languages(E2ETestCase):
    def test_the_users_languages_reach_the_header_and_the_page(self):
        # GLib's order of the locale variables; a variable a case does not name is unset.
        cases = [
            ({"LANG": "de_DE.UTF-8"}, ["de-DE", "de"], "de-DE,de;q=0.90"),
            ({"LANGUAGE": "fr:en", "LANG": "fr_FR.UTF-8"}, ["fr", "en"], "fr,en;q=0.90"),
            ({"LANG": "C.UTF-8"}, ["en-US"], "en-US"),
        ]
        for variables, languages, header in cases:
            env = {"LANGUAGE": None, "LC_ALL": None, "LC_MESSAGES": None, "LANG": None,
                   **variables}
            with self.subTest(variables=variables):
                self.site.clear()
                with self.driven(env=env) as d:
                    first = wait_for(lambda: self.site.requests("/"), what="the home page")[0]
                    self.assertEqual(first["headers"].get("Accept-Language"), header)
                    seen = page_json(d, "return {languages: navigator.languages,"
                                        " language: navigator.language,"
                                        " canonical: Intl.getCanonicalLocales(navigator.language),"
                                        " intl: new Intl.DateTimeFormat().resolvedOptions().locale}")
                    # The engine shows pages only the first language (the whole list would tell
                    # users apart); the header carries them all.
                    self.assertEqual(seen["ok"]["languages"], languages[:1], seen)
                    self.assertEqual(seen["ok"]["canonical"], [languages[0]])
                    self.assertEqual(seen["ok"]["intl"], languages[0])
                    self.assertEqual(self.stderr_text(), "")


def is_marker(pixel):
    r, g, b = pixel
    return r > 150 and g < 110 and b < 110


def checker_loaded(pid):
    """True once the spell checker's dictionary provider is loaded into the process."""
    with open(f"/proc/{pid}/maps") as f:
        return "/enchant_hunspell.so" in f.read()


def seconds_since_start(pid):
    with open("/proc/uptime") as f:
        uptime = float(f.read().split()[0])
    return uptime - desktop.proc_stat(pid)[1] / os.sysconf("SC_CLK_TCK")


class Spelling(E2ETestCase):
    def test_a_misspelled_word_is_marked_only_where_the_page_asks_for_checking(self):
        with self.driven(env={"LANGUAGE": None, "LC_ALL": None, "LANG": "en_US.UTF-8"}) as d:
            d.get(self.site.url(PAGE + "spelling.html"))
            pid = d.program_pid()
            window = harness.ENV.window_of(pid)
            boxes = {name: d.find_element("id", name) for name in ("on", "off")}

            # Nobody has typed yet: no dictionary is loaded, well after the start (the checker
            # was once set up a second after it) and once the program's main loop has answered.
            wait_for(lambda: seconds_since_start(pid) > 3, what="three seconds after the start")
            self.assertIn("ok", page_json(d, ROUND_TRIP))
            self.assertFalse(checker_loaded(pid))
            # The first focus of a box that asks for checking loads it.
            boxes["on"].click()
            wait_for(lambda: checker_loaded(pid), what="the spell checker to load")

            def markers(name):
                rect = boxes[name].rect
                return sum(map(is_marker, pixels(window_png(window), (
                    rect["x"], rect["y"], rect["width"], rect["height"]))))

            def typed(name, text):
                boxes[name].click()
                boxes[name].send_keys(text)

            # The checker comes up just after the focus: a word typed before it may stay unmarked,
            # so words are typed until one is marked.
            def marked_after_typing():
                typed("on", "wrold ")
                return markers("on")
            first = wait_for(marked_after_typing, timeout=30, interval=0.5,
                             what="the spelling marker")
            # With the checker up, the same words go into the box that asks for no checking, and
            # one more word into the checked box: once that is marked, the other box has been
            # painted with its words too.
            typed("off", "Helo wrold, thsi is mispeled ")
            typed("on", "mispeled ")
            marked = wait_for(lambda: (lambda n: n if n > first else 0)(markers("on")),
                              what="the marker under the last word")
            unmarked = markers("off")
            print(f"\n  marker pixels: checked {marked}, unchecked {unmarked}", end=" ")
            self.assertGreater(marked, 20)
            self.assertEqual(unmarked, 0)


@on_wayland
class Media(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        # Three seconds of a test picture and a tone, in the format most sites serve and in WebM.
        cls.media = tempfile.mkdtemp(dir=harness.ENV.tmp)
        sources = ["-f", "lavfi", "-i", "testsrc=duration=3:size=320x240:rate=25",
                   "-f", "lavfi", "-i", "sine=frequency=440:duration=3"]
        for name, codecs in (("clip.mp4", ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"]),
                             ("clip.webm", ["-c:v", "libvpx-vp9", "-c:a", "libopus"])):
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *sources, *codecs, "-shortest",
                            os.path.join(cls.media, name)], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.media, ignore_errors=True)

    def serve(self, name, content_type):
        with open(os.path.join(self.media, name), "rb") as f:
            body = f.read()
        path = PAGE + name
        self.site.route(path, lambda r, b: send(r, body=body, content_type=content_type))
        self.addCleanup(self.site.route, path, None)
        return path

    def test_mp4_and_webm_videos_play(self):
        videos = [self.serve("clip.mp4", "video/mp4"), self.serve("clip.webm", "video/webm")]
        with self.driven() as d:
            d.get(self.site.url(PAGE + "media.html"))
            for path in videos:
                with self.subTest(video=path):
                    played = page_json(d, "return play(arguments[0])", path)["ok"]
                    print(f"\n  {path}: {played}", end=" ")
                    self.assertIsNone(played.get("error"), played)
                    self.assertGreater(played["time"], 1)
                    self.assertEqual(played["width"], 320)


class Emoji(E2ETestCase):
    def test_emoji_render_in_colour_and_text_stays_text(self):
        with self.driven() as d:
            d.get(self.site.url(PAGE + "emoji.html"))
            rows = {row: d.find_elements("css selector", f"#{row} > span")
                    for row in ("emoji", "text", "explicit")}
            boxes = [(row, glyph.text, glyph.rect) for row, glyphs in rows.items()
                     for glyph in glyphs]

            def measure(shot):
                measured = {}
                for row, text, rect in boxes:
                    area = pixels(shot, (rect["x"], rect["y"], rect["width"], rect["height"]))
                    measured[row, text] = (
                        sum(1 for p in area if max(p) - min(p) > 100) / len(area),
                        sum(1 for p in area if max(p) < 128) / len(area))
                # Only once the glyphs are on screen: some box has ink or colour.
                return measured if any(sum(v) > 0 for v in measured.values()) else None
            measured = read_on_screen(harness.ENV.window_of(d.program_pid()), measure,
                                      what="the glyphs on screen")
            print("\n  saturated, dark share of each box: " +
                  ", ".join(f"{row} {text} {sat:.2f} {dark:.2f}"
                            for (row, text), (sat, dark) in measured.items()), end=" ")
            self.assertEqual(list(measured), [("emoji", t) for t in ("😀", "❤️", "🔥", "👍")] +
                             [("text", t) for t in ("1", "#", "©", "™", "❤", "↔")] +
                             [("explicit", "😀")])
            # A colour glyph fills a good part of its box; a black-and-white one has no colour but
            # ink. Digits, #, ©, ™, ❤ without U+FE0F and arrows are text by default. The
            # "explicit" row is the engine's fault the program's style sheet cannot reach: a
            # generic family a page names goes to the system's fonts without the style sheet's
            # faces, so the text font's black-and-white glyph for U+1F600 wins there; see HACKING.
            # It fails the day the engine prefers the colour font for it.
            for (row, text), (saturated, dark) in measured.items():
                with self.subTest(row=row, text=text):
                    if row == "emoji":
                        self.assertGreater(saturated, 0.1)
                    else:
                        self.assertLess(saturated, 0.01)
                        self.assertGreater(dark, 0.02)


def attachment(name, body):
    disposition = f'attachment; filename="{name}"'
    return lambda r, b: send(r, body=body, content_type="image/jpeg",
                             headers=[("Content-Disposition", disposition)])


@on_wayland
class Downloads(E2ETestCase):
    def setUp(self):
        super().setUp()
        # The user's download directory, named as the desktop names it.
        self.home = os.path.join(self.workdir, "home")
        self.saved = os.path.join(self.home, "Saved")
        config = os.path.join(self.workdir, "config")
        os.makedirs(config)
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Saved"\n')
        os.makedirs(self.saved)
        self.env = {"HOME": self.home, "XDG_CONFIG_HOME": config}

    def route(self, path, handler):
        self.site.route(path, handler)
        self.addCleanup(self.site.route, path, None)

    def saved_files(self):
        files = {}
        for name in sorted(os.listdir(self.saved)):
            try:
                with open(os.path.join(self.saved, name), "rb") as f:
                    files[name] = f.read()
            except FileNotFoundError:
                pass  # the engine's part file, renamed since it was listed
        return files

    def test_a_second_file_under_a_taken_name_gets_a_free_name(self):
        first, second = b"\xff\xd8first picture" * 100, b"\xff\xd8second picture" * 120
        self.route("/dl/a", attachment("photo.jpg", first))
        self.route("/dl/b", attachment("photo.jpg", second))
        with self.driven(env=self.env) as d:
            d.get(self.site.url(PAGE + "downloads.html"))
            d.execute_script("save('/dl/a')")
            wait_for(lambda: self.saved_files() == {"photo.jpg": first}, what="the first file")
            d.execute_script("save('/dl/b')")
            wait_for(lambda: self.saved_files() == {"photo.jpg": first, "photo (1).jpg": second},
                     what="the second file beside the first")

    def test_a_link_that_leads_nowhere_is_a_taken_name(self):
        link = os.path.join(self.saved, "photo.jpg")
        os.symlink(os.path.join(self.workdir, "gone.jpg"), link)
        body = b"\xff\xd8a picture"
        self.route("/dl/a", attachment("photo.jpg", body))
        with self.driven(env=self.env) as d:
            d.get(self.site.url(PAGE + "downloads.html"))
            d.execute_script("save('/dl/a')")
            wait_for(lambda: os.path.isfile(os.path.join(self.saved, "photo (1).jpg")),
                     what="the file under the next name")
        with open(os.path.join(self.saved, "photo (1).jpg"), "rb") as f:
            self.assertEqual(f.read(), body)
        self.assertEqual(os.readlink(link), os.path.join(self.workdir, "gone.jpg"))
        self.assertFalse(os.path.exists(os.path.join(self.workdir, "gone.jpg")))

    def test_a_hostile_name_lands_in_the_download_directory_under_a_safe_name(self):
        body = b"not a shell profile"
        self.route("/dl/hostile", attachment("../../.bashrc", body))
        with self.driven(env=self.env) as d:
            d.get(self.site.url(PAGE + "downloads.html"))
            d.execute_script("save('/dl/hostile')")

            def ended():
                # The engine writes a download to a part file first.
                files = self.saved_files()
                return files if files and not any(n.endswith(".wkdownload") for n in files) else None
            files = wait_for(ended, what="the saved file")
        self.assertEqual(list(files.values()), [body])
        name = next(iter(files))
        self.assertFalse(name.startswith("."), name)
        # The engine may add the extension of the file's type.
        self.assertTrue(name.startswith("bashrc"), name)
        # Nothing was written anywhere else under the test's directories.
        elsewhere = [os.path.join(root, f) for root, _, names in os.walk(self.workdir)
                     for f in names if "bashrc" in f and root != self.saved]
        self.assertEqual(elsewhere, [])

    def test_a_name_as_long_as_the_file_system_allows_is_saved_shortened(self):
        # 255 bytes: the engine's part file beside it would be longer, so the name is cut.
        body = b"\xff\xd8a picture with a long name"
        self.route("/dl/long", attachment("a" * 251 + ".jpg", body))
        with self.driven(env=self.env) as d:
            d.get(self.site.url(PAGE + "downloads.html"))
            d.execute_script("save('/dl/long')")
            wait_for(lambda: self.saved_files() == {"a" * 240 + ".jpg": body},
                     what="the file under its shortened name")

    def test_a_download_cut_off_leaves_no_partial_file_and_keeps_the_others(self):
        kept = b"kept picture"
        with open(os.path.join(self.saved, "photo.jpg"), "wb") as f:
            f.write(kept)

        def cut_off(request, body):
            request.send_response(200)
            request.send_header("Content-Type", "image/jpeg")
            request.send_header("Content-Disposition", 'attachment; filename="photo.jpg"')
            request.send_header("Content-Length", "1000000")
            request.end_headers()
            request.wfile.write(b"\xff\xd8" + b"x" * 5000)
            request.wfile.flush()
            request.close_connection = True
            request.connection.shutdown(2)
        self.route("/dl/cut", cut_off)
        complete = b"\xff\xd8complete"
        self.route("/dl/after", attachment("after.jpg", complete))
        with self.driven(env=self.env) as d:
            d.get(self.site.url(PAGE + "downloads.html"))
            d.execute_script("save('/dl/cut')")
            wait_for(lambda: self.site.requests("/dl/cut"), what="the cut-off request")
            # A later download that completes shows the engine has settled the failed one too.
            d.execute_script("save('/dl/after')")
            wait_for(lambda: self.saved_files() == {"photo.jpg": kept, "after.jpg": complete},
                     what="only the kept and the completed file")
