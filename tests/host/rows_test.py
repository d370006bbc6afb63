#!/usr/bin/python3
'''lumox-host --rows, the whole list that the tray's "and N more" opens, against the real module
(a copy of the built bundle with a fixture report) on a private session bus: the count first,
then every row as a person reads it, grouped as the status model groups them; none; and a
module that does not run.

Usage: rows_test.py BUNDLE HOST'''

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../support'))
from buses import PrivateBus  # noqa: E402
from bundle_copy import copy_bundle  # noqa: E402

BUNDLE, HOST = (sys.argv.pop(1), sys.argv.pop(1)) if len(sys.argv) > 2 else (None, None)


def report(*entries):
    return 'print "head\\n___\\n' + ''.join(f'{e}.\\n' for e in entries) + '___\\n"\n'


# 2,001 rows, the display's and the system's in turn, and one of neither kind first: the list
# has them all, the system's first, each group in the report's order.
MANY = [f'App{i} <- prevents {"Display Sleep" if i % 2 else "Sleep"} (why {i})'
        for i in range(2000)]
MANY_LISTED = ['Display kept awake (2,001)',
               *[f'App{i} — keeps the system awake: why {i}' for i in range(0, 2000, 2)], '',
               *[f'App{i} — keeps the display on: why {i}' for i in range(1, 2000, 2)], '',
               'odd < entry']

# Each report, and what lumox-host --rows prints (status 0); None: no module runs.
CASES = [
    ('more rows than any menu shows', report('odd < entry', *MANY), MANY_LISTED),
    ('none', report(), ['Can sleep', 'Nothing keeps the machine awake']),
    ('a name that looks like markup, an application twice',
     report('A&B <b>x</b> <- prevents Sleep (a_b %s)', 'A&B <b>x</b> <- prevents Sleep'),
     ['Sleep prevented (2)', 'A&B <b>x</b> — keeps the system awake: a_b %s',
      'A&B <b>x</b> — keeps the system awake']),
]


class RowsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='lumox-rows-')
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.bus = PrivateBus()
        self.addCleanup(self.bus.stop)
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus.address,
                        DBUS_SYSTEM_BUS_ADDRESS='unix:path=' + os.path.join(self.dir, 'none'),
                        XDG_CONFIG_HOME=self.dir, XDG_DATA_HOME=self.dir, XDG_DATA_DIRS='/nowhere')

    def test_the_whole_list_of_each_report(self):
        for name, script, want in CASES:
            with self.subTest(name):
                bundle = copy_bundle(BUNDLE, tempfile.mkdtemp(dir=self.dir), script)
                module = subprocess.Popen([os.path.join(bundle, 'Contents/MacOS/Lumox')],
                                          env=self.env, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
                try:
                    listed = subprocess.run([HOST, '--rows'], env=self.env, capture_output=True,
                                            text=True, timeout=30)
                finally:
                    module.terminate()
                    module.wait()
                self.assertEqual((listed.returncode, listed.stderr), (0, ''))
                self.assertEqual(listed.stdout.split('\n'), want + [''])

    def test_a_module_that_does_not_run(self):
        started = time.monotonic()
        listed = subprocess.run([HOST, '--rows'], env=self.env, capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(listed.returncode, 1)
        self.assertEqual(listed.stdout, '')
        self.assertIn('Lumox is not running', listed.stderr)
        # Three poll intervals: one poll missed is no reason to give up.
        self.assertGreaterEqual(time.monotonic() - started, 15)


if __name__ == '__main__':
    if not HOST:
        sys.exit(__doc__)
    unittest.main()
