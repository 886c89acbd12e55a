"""The test desktop from a shell.

  python3 tests/desktop run [--wayland] [--no-bus] -- COMMAND...
      runs the command on a private desktop and ends with its status
  python3 tests/desktop window PID [--timeout S]
      on the current desktop: prints the process's window once it is visible
  python3 tests/desktop shot --out PNG [--seconds S] -- PROGRAM...
      starts the program on a private X desktop, saves its window's pixels after S seconds, closes
      the window as the user would and ends with the program's status
"""

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import desktop  # noqa: E402


def run(args):
    desktop.isolate()
    with desktop.Desktop(wayland=args.wayland, bus=not args.no_bus):
        return subprocess.run(args.command).returncode


def window(args):
    # Only the search: the desktop belongs to whoever started it.
    pid = args.pid
    try:
        found = desktop.wait_for(lambda: desktop.x_windows_of(pid)[:1] or not desktop.alive(pid),
                                 args.timeout, what=f"a window of process {pid}")
    except desktop.Failure as failure:
        print(failure, file=sys.stderr)
        return 1
    if found is True:
        print(f"process {pid} ended before its window appeared", file=sys.stderr)
        return 1
    print(found[0])
    return 0


def shot(args):
    # The program shows the real site where there is one.
    desktop.isolate(network=False)
    with desktop.Desktop() as session:
        program = subprocess.Popen(args.command)
        try:
            window_id = session.wait_window(program.pid, timeout=60, process=program)
            time.sleep(args.seconds)  # what the page shows after that long is the picture
            session.screenshot(window_id, args.out)
            session.close_window(program.pid, window_id)
            return program.wait(30)
        finally:
            if program.poll() is None:  # once reaped, its PID may be another process's
                desktop.kill_tree(program.pid)
            program.wait()


def main():
    parser = argparse.ArgumentParser(prog="tests/desktop")
    commands = parser.add_subparsers(dest="what", required=True)
    p = commands.add_parser("run")
    p.add_argument("--wayland", action="store_true")
    p.add_argument("--no-bus", action="store_true")
    p.add_argument("command", nargs="+")
    p = commands.add_parser("window")
    p.add_argument("pid", type=int)
    p.add_argument("--timeout", type=float, default=30)
    p = commands.add_parser("shot")
    p.add_argument("--out", required=True)
    p.add_argument("--seconds", type=float, default=8)
    p.add_argument("command", nargs="+")
    args = parser.parse_args()
    return {"run": run, "window": window, "shot": shot}[args.what](args)


if __name__ == "__main__":
    sys.exit(main())
