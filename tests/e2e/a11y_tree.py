"""Prints, as JSON, the (role, name) pairs of a program's accessibility tree once every wanted pair
is there or the time is up: a11y_tree.py <UI pid> <timeout s> [<role> <name>]..."""

import json
import sys
import time


def nodes_of(pid):
    """The nodes of the program's tree in document order; a node that goes while it is read is
    left out with what is below it."""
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
                role, name = node.getRoleName(), node.name or ""
                children = [child for child in node if child is not None]
            except Exception:
                continue
            yield node, role, name
            stack.extend(reversed(children))
        return


def pairs_of(pid):
    return [[role, name] for _, role, name in nodes_of(pid)]


def main():
    pid, timeout = int(sys.argv[1]), float(sys.argv[2])
    wanted = [list(p) for p in zip(sys.argv[3::2], sys.argv[4::2])]
    deadline = time.monotonic() + timeout
    while True:
        pairs = pairs_of(pid)
        if all(w in pairs for w in wanted) or time.monotonic() > deadline:
            print(json.dumps(pairs))
            return
        time.sleep(0.25)


if __name__ == "__main__":
    main()
