#!/usr/bin/python3
"""What the tray and the history's recorder keep over a day of polls (tests/support/soak.py):
their resident memory (VmRSS) after 100 polls with changing rows, midway and after POLLS, and the
growth from 100 polls on. The target is that none grows (at most 1 MiB, what an allocator may
keep about). Nothing here asserts; it prints the figures.

Usage: /usr/bin/python3 bench/hosts_soak.py BUILD_DIR [POLLS]   (default 20,000; a Release
build; a poll takes about what the report's Ruby takes, so a few minutes)
"""
import os
import sys
import tempfile
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "tests/support"))
from soak import Soak  # noqa: E402

LIMIT_KIB = 1024


def main():
    build = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else sys.exit(__doc__)
    polls = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    checkpoints = [100, (100 + polls) // 2, polls]
    with tempfile.TemporaryDirectory(prefix="lumox-soak-") as directory:
        soak = Soak(build, os.path.join(build, "lumox_fast_module"), directory, checkpoints)
        started = time.monotonic()
        samples = [soak.checkpoint() for _ in checkpoints]
        seconds = time.monotonic() - started
        soak.end()
    print(f"{polls} polls with changing rows in {seconds:.0f} s")
    print(f"{'':14}" + "".join(f"{f'after {n}':>14}" for n, _ in samples) + f"{'growth':>10}")
    for name in samples[0][1]:
        first = samples[0][1][name]
        grown = max(s[name] for _, s in samples[1:]) - first
        print(f"{name:14}" + "".join(f"{s[name]:>10} KiB" for _, s in samples)
              + f"{grown:>+6} KiB  {'flat' if grown <= LIMIT_KIB else 'GREW'}")


if __name__ == "__main__":
    main()
