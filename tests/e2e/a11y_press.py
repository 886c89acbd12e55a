"""Presses a control of a program through its accessibility tree, as a screen reader's user does:
a11y_press.py <UI pid> <timeout s> <role> <name>. Exits 0 once pressed, 1 if none came in time."""

import sys
import time


def find(pid, role, name):
    import pyatspi
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:
            continue  # an application that left while we looked
        stack = [app]
        while stack:
            node = stack.pop()
            try:
                if node.getRoleName() == role and (node.name or "") == name:
                    return node
                stack.extend(child for child in node if child is not None)
            except Exception:
                continue
    return None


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
