"""Runs the end-to-end suite: run.py --build <dir> [--binary <program>] [module ...]"""

import argparse
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the build directory")
    parser.add_argument("--binary", help="the program to test (default: <build>/app/velmora)")
    parser.add_argument("--wayland", action="store_true",
                        help="on a headless Wayland compositor: only the cases marked for it")
    parser.add_argument("modules", nargs="*", help="test modules (default: every test_*.py)")
    args = parser.parse_args()
    harness.desktop.isolate()

    binary = os.path.abspath(args.binary or os.path.join(args.build, "app", "velmora"))
    if not os.access(binary, os.X_OK):
        sys.exit(f"no program at {binary}")
    harness.ENV = harness.Environment(binary, wayland=args.wayland)
    try:
        harness.ENV.start()
        loader = unittest.TestLoader()
        if args.modules:
            suite = loader.loadTestsFromNames([m.removesuffix(".py") for m in args.modules])
        else:
            suite = loader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)
        if args.wayland:
            # X11 window-manager features (placement, keep-above, the icon property) have no
            # Wayland counterpart; the cases that make sense there say so with ON_WAYLAND.
            suite = unittest.TestSuite(t for t in _cases(suite) if _on_wayland(t))
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    finally:
        harness.ENV.stop()
    sys.exit(0 if result.wasSuccessful() else 1)


def _on_wayland(case):
    method = getattr(case, case._testMethodName, None)
    return getattr(method, "ON_WAYLAND", getattr(type(case), "ON_WAYLAND", False))


def _cases(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from _cases(item)
        else:
            yield item


if __name__ == "__main__":
    main()
