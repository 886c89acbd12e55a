"""Starts a package's program, extracted into a scratch root, in a German session with the service
out of reach, and reads its notice through the accessibility tree, as a screen reader would:
    language_check.py <extracted root> <work dir> <German catalogue source (de.po)>
First as packaged, then once more with a plural entry added to the German catalogue (compiled
into the root as a translator's would be installed). Runs on a test desktop (tests/desktop run),
whose network namespace has nothing listening: the home page cannot load. Prints "ok: ..." and
"FAIL: ..." lines; the exit status is non-zero if any check failed.
"""

import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import desktop  # noqa: E402

A11Y_TREE = os.path.join(os.path.dirname(HERE), "e2e", "a11y_tree.py")
# The German offline notice (po/de.po), as the accessibility tree names its heading and button.
GERMAN = [("heading", "Keine Verbindung"), ("push button", "Erneut versuchen")]
ENGLISH = [("heading", "No connection"), ("push button", "Try again")]
PLURAL_ENTRY = """
msgid "One new message"
msgid_plural "{count} new messages"
msgstr[0] "Eine neue Nachricht"
msgstr[1] "{count} neue Nachrichten"
"""


def notice_of(root, work, name):
    """The (role, name) pairs of the program's tree once the German notice is in it (or after a
    minute), the program's standard error, and whether it ended normally when closed."""
    home = os.path.join(work, f"home-{name}")
    os.makedirs(home)
    env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_MESSAGES")}
    env.update(LANGUAGE="de", LANG="de_DE.UTF-8", HOME=home,
               XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_CACHE_HOME=os.path.join(home, "cache"))
    with open(os.path.join(work, f"stderr-{name}"), "w+b") as stderr:
        program = subprocess.Popen([os.path.join(root, "usr", "bin", "velmora")], env=env,
                                   stdout=subprocess.DEVNULL, stderr=stderr)
        try:
            window = desktop.wait_for(
                lambda: program.poll() is not None or desktop.x_window_of(program.pid), 90,
                what="the program's window")
            pairs = []
            if window is not True:
                wanted = [part for pair in GERMAN for part in pair]
                out = subprocess.run([sys.executable, A11Y_TREE, str(program.pid), "60", *wanted],
                                     capture_output=True, text=True, timeout=120).stdout
                pairs = [tuple(pair) for pair in json.loads(out or "[]")]
                subprocess.run(["wmctrl", "-i", "-c", hex(window)], capture_output=True)
            status = program.wait(30)
        finally:
            if program.poll() is None:
                desktop.kill_tree(program.pid)
                program.wait()
        stderr.seek(0)
        return pairs, stderr.read().decode(errors="replace"), status


def check(root, work, name):
    pairs, stderr, status = notice_of(root, work, name)
    failed = False
    missing = [pair for pair in GERMAN if pair not in pairs]
    if missing:
        english = [pair for pair in ENGLISH if pair in pairs]
        headings = [text for role, text in pairs if role == "heading"]
        print(f"FAIL: {name}: the German notice lacks {missing} (English shown: {english}; "
              f"headings: {headings}); the program's standard error: {stderr.strip()}")
        failed = True
    else:
        print(f"ok: {name}: the notice speaks German ({GERMAN})")
    if status != 0:
        print(f"FAIL: {name}: the program ended with status {status}; its standard error: "
              f"{stderr.strip()}")
        failed = True
    return not failed


def main():
    root, work, german_po = sys.argv[1:4]
    ok = check(root, work, "as packaged")
    # A translator's plural entry, compiled as the build compiles the catalogues.
    source = os.path.join(work, "de-plural.po")
    with open(german_po, encoding="utf-8") as f, open(source, "w", encoding="utf-8") as out:
        out.write(f.read() + PLURAL_ENTRY)
    catalogue = os.path.join(root, "usr", "share", "locale", "de", "LC_MESSAGES", "velmora.mo")
    compiled = subprocess.run(["msgfmt", "--check", "-o", catalogue, source], capture_output=True,
                              text=True)
    if compiled.returncode != 0:
        print(f"FAIL: msgfmt of the catalogue with a plural entry: {compiled.stderr.strip()}")
        return 1
    with open(catalogue, "rb") as f:
        if b"Eine neue Nachricht\0{count} neue Nachrichten" not in f.read():
            print("FAIL: the compiled catalogue holds no plural entry")
            return 1
    ok = check(root, work, "with a plural entry in the German catalogue") and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
