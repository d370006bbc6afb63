#!/usr/bin/python3
"""The short form of bench/hosts_soak.py: the real tray and recorder, 600 polls with changing
rows after 100, neither grown past a bound several times what the bench holds them to, and both
still running."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
from soak import Soak  # noqa: E402

BUILD, FAST_MODULE = sys.argv[1:3]
BOUND_KIB = 4096
# Under AddressSanitizer what is freed is held back a while (its quarantine, up to 256 MiB),
# which would be read as growth. Other builds ignore the option.
os.environ["ASAN_OPTIONS"] = (os.environ.get("ASAN_OPTIONS", "")
                              + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0")


class HostsSoak(unittest.TestCase):
    def test_the_tray_and_the_recorder_keep_no_more_after_hundreds_of_polls(self):
        with tempfile.TemporaryDirectory(prefix="lumox-soak-test-") as directory:
            soak = Soak(BUILD, FAST_MODULE, directory, [100, 700])
            try:
                (_, first), (polls, last) = soak.checkpoint(), soak.checkpoint()
                running = {name: p.poll() is None for name, p in soak.hosts.items()}
            finally:
                soak.end()
        self.assertEqual(polls, 700)
        self.assertEqual(running, {name: True for name in first})
        for name in first:
            with self.subTest(host=name):
                self.assertLessEqual(last[name] - first[name], BOUND_KIB, (first, last))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
