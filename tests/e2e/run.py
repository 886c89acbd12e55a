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
    parser.add_argument("modules", nargs="*", help="test modules (default: every test_*.py)")
    args = parser.parse_args()

    binary = os.path.abspath(args.binary or os.path.join(args.build, "app", "velmora"))
    if not os.access(binary, os.X_OK):
        sys.exit(f"no program at {binary}")
    harness.ENV = harness.Environment(binary)
    try:
        harness.ENV.start()
        loader = unittest.TestLoader()
        if args.modules:
            suite = loader.loadTestsFromNames([m.removesuffix(".py") for m in args.modules])
        else:
            suite = loader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    finally:
        harness.ENV.stop()
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
