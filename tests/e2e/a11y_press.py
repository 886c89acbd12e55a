"""Presses a control of a program through its accessibility tree, as a screen reader's user does:
a11y_press.py <UI pid> <timeout s> <role> <name>. Exits 0 once pressed, 1 if none came in time."""

import sys
import time

from a11y_tree import nodes_of


def find(pid, role, name):
    return next((node for node, r, n in nodes_of(pid) if r == role and n == name), None)


def main():
    pid, timeout, role, name = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3], sys.argv[4]
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        node = find(pid, role, name)
        if node is not None:
            try:
                node.queryAction().doAction(0)
                return 0
            except Exception:
                pass  # a document replaced while we pressed: look again
        time.sleep(0.25)
    return 1


if __name__ == "__main__":
    sys.exit(main())
