#!/usr/bin/python3
'''lumox-host's metrics against the real module (a copy of the built bundle with fixture
reports) on a private session bus: the exposition of each state (rows with hostile names and
more than twenty applications, no rows, not running) read by real parsers (promtool, from
Debian's prometheus package, and python3-prometheus-client); --textfile rewritten whole while a
reader reads it over and over; and Debian's prometheus-node-exporter serving the file, scraped
over HTTP.

Usage: metrics_test.py BUNDLE HOST'''

import getpass
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

from gi.repository import Gio, GLib
from prometheus_client.parser import text_string_to_metric_families

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../support'))
from buses import PrivateBus, until_the_host_listens  # noqa: E402
from bundle_copy import copy_bundle  # noqa: E402

BUNDLE, HOST = (sys.argv.pop(1), sys.argv.pop(1)) if len(sys.argv) > 2 else (None, None)
APPS = [f'App{n:02}' for n in range(25)]
ROWS = ''.join(f'{app} <- prevents Sleep (busy).\\n' for app in APPS) + \
    'Evil\\" q\\\\\\\\ <- prevents Display Sleep (x).\\n'
REPORT = f'print "head\\n___\\n{ROWS}___\\n"\n'
EMPTY = 'print "head\\n___\\n___\\n"\n'
REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), '../..')


def promtool():
    return shutil.which('promtool') or next(
        (path for path in [os.path.join(REPO, 'build-tools/prometheus/usr/bin/promtool')]
         if os.access(path, os.X_OK)), None)


def samples(text):
    '''{(name, frozenset(labels)): value} as prometheus_client's parser reads the text.'''
    return {(s.name, frozenset(s.labels.items())): s.value
            for family in text_string_to_metric_families(text) for s in family.samples}


class MetricsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='lumox-metrics-')
        self.addCleanup(shutil.rmtree, self.dir, True)
        bus = PrivateBus()
        self.addCleanup(bus.stop)
        self.address = bus.address
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address,
                        DBUS_SYSTEM_BUS_ADDRESS='unix:path=' + os.path.join(self.dir, 'none'),
                        XDG_CURRENT_DESKTOP='', XDG_CONFIG_HOME=self.dir)
        self.bundle = copy_bundle(BUNDLE, self.dir, REPORT)
        self.user = getpass.getuser()

    def start(self, argv, **options):
        process = subprocess.Popen(argv, env=self.env, stderr=subprocess.DEVNULL, **options)
        self.addCleanup(lambda: (process.kill(), process.wait(),
                                 process.stdout and process.stdout.close()))
        return process

    def start_module(self):
        return self.start([os.path.join(self.bundle, 'Contents/MacOS/Lumox')],
                          stdout=subprocess.DEVNULL)

    def check(self, text):
        '''Both parsers take `text`; promtool's lint is about names, which are fixed.'''
        tool = promtool()
        self.assertIsNotNone(tool, 'needs promtool (scripts/deps test unpacks it)')
        out = subprocess.run([tool, 'check', 'metrics'], input=text, capture_output=True,
                             text=True)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        return samples(text)

    def test_each_state_read_by_real_parsers(self):
        host = self.start([HOST, '--openmetrics'], stdout=subprocess.PIPE)
        pending = [b'']

        def next_exposition(timeout=25):
            '''The next exposition the host printed, up to its "# EOF".'''
            deadline = time.monotonic() + timeout
            while b'# EOF\n' not in pending[0] and time.monotonic() < deadline:
                if select.select([host.stdout], [], [], 1)[0]:
                    pending[0] += os.read(host.stdout.fileno(), 65536)
            text, end, pending[0] = pending[0].partition(b'# EOF\n')
            self.assertEqual(end, b'# EOF\n', text)
            return (text + end).decode()

        me = ('user', self.user)
        waiting = self.check(next_exposition())
        self.assertEqual(waiting[('lumox_up', frozenset([me]))], 0)
        module = self.start_module()
        rows = self.check(next_exposition())
        self.assertEqual(rows[('lumox_up', frozenset([me]))], 1)
        self.assertEqual(rows[('lumox_inhibitors', frozenset([me, ('what', 'sleep')]))], 25)
        self.assertEqual(rows[('lumox_inhibitors', frozenset([me, ('what', 'display')]))], 1)
        info = {dict(labels)['app']: value for (name, labels), value in rows.items()
                if name == 'lumox_inhibitor_info'}
        self.assertEqual(len(info), 21)  # twenty applications and "other"
        self.assertIn('Evil" q\\\\', info)  # its own text, quote and backslashes and all
        self.assertEqual(sum(info.values()), 26)

        with open(os.path.join(self.bundle, 'Contents/Resources/Lumox.rb'), 'w') as f:
            f.write(EMPTY)
        none = rows
        while ('lumox_inhibitor_info', frozenset([me, ('app', 'App00'), ('what', 'sleep')])) \
                in none:
            none = self.check(next_exposition())
        self.assertEqual(none[('lumox_inhibitors', frozenset([me, ('what', 'sleep')]))], 0)
        self.assertEqual(none[('lumox_sleep_prevented', frozenset([me, ('what', 'sleep')]))], 0)

        module.terminate()
        module.wait()
        stopped = none
        while stopped[('lumox_up', frozenset([me]))] == 1:
            stopped = self.check(next_exposition(30))
        self.assertNotIn(('lumox_inhibitors', frozenset([me, ('what', 'sleep')])), stopped)
        self.assertIn(('lumox_last_poll_timestamp_seconds', frozenset([me])), stopped)

    def test_the_file_is_rewritten_whole(self):
        path = os.path.join(self.dir, 'lumox.prom')
        host = self.start([HOST, '--textfile', path], stdout=subprocess.DEVNULL)
        listening = self.start([HOST, '--json'], stdout=subprocess.PIPE, text=True)
        until_the_host_listens(listening, HOST, self.env)
        deadline = time.monotonic() + 10
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.05)
        reads, broken, done = [0], [], threading.Event()

        def reader():
            while not done.is_set():
                with open(path) as f:
                    text = f.read()
                reads[0] += 1
                if not text.endswith('\n') or '# HELP lumox_sleeps_in_seconds' not in text:
                    broken.append(text)
        thread = threading.Thread(target=reader)
        thread.start()
        bus = Gio.DBusConnection.new_for_address_sync(
            self.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        for n in range(300):  # each a poll, each a rewrite; the last holds the display awake
            payload = {'iMacLblColor': GLib.Variant('b', n % 2 == 0),
                       'displayLblColor': GLib.Variant('b', n == 299),
                       'height': GLib.Variant('i', n)}
            bus.emit_signal(None, '/qelo/DistributedNotificationCenter',
                            'qelo.DistributedNotificationCenter', 'Notification',
                            GLib.Variant('(ssa{sv})', ('qelo.LumoxGotdata', '', payload)))
        bus.flush_sync(None)
        last = f'lumox_sleep_prevented{{user="{self.user}",what="display"}} 1\n'
        deadline, seen = time.monotonic() + 20, False
        while not seen and time.monotonic() < deadline:  # the host works through them meanwhile
            with open(path) as f:
                seen = last in f.read()
            time.sleep(0.05)
        done.set()
        thread.join()
        self.assertTrue(seen, 'the last poll never reached the file')
        self.assertEqual(broken[:1], [])
        self.assertGreater(reads[0], 100)
        self.assertEqual(host.poll(), None)
        self.assertEqual([f for f in os.listdir(self.dir) if f.endswith('.tmp')], [])

    def test_the_node_exporter_serves_it(self):
        exporter = shutil.which('prometheus-node-exporter')
        self.assertIsNotNone(exporter, 'needs prometheus-node-exporter (scripts/deps test)')
        folder = os.path.join(self.dir, 'textfiles')
        os.mkdir(folder)
        self.start([HOST, '--textfile', os.path.join(folder, f'lumox-{self.user}.prom')],
                   stdout=subprocess.DEVNULL)
        self.start_module()
        with socket.socket() as free:
            free.bind(('127.0.0.1', 0))
            port = free.getsockname()[1]
        self.start([exporter, '--collector.disable-defaults', '--collector.textfile',
                    f'--collector.textfile.directory={folder}',
                    f'--web.listen-address=127.0.0.1:{port}'], stdout=subprocess.DEVNULL)
        me = ('user', self.user)
        scraped, deadline = {}, time.monotonic() + 30
        while scraped.get(('lumox_up', frozenset([me]))) != 1 and time.monotonic() < deadline:
            try:
                with urllib.request.urlopen(f'http://127.0.0.1:{port}/metrics', timeout=5) as r:
                    scraped = samples(r.read().decode())
            except OSError:
                pass
            time.sleep(0.3)
        self.assertEqual(scraped.get(('lumox_up', frozenset([me]))), 1, scraped)
        self.assertEqual(scraped[('node_textfile_scrape_error', frozenset())], 0)
        self.assertEqual(scraped[('lumox_inhibitors', frozenset([me, ('what', 'sleep')]))], 25)
        self.assertEqual(
            scraped[('lumox_inhibitor_info', frozenset([me, ('app', 'App00'), ('what', 'sleep')]))],
            1)


if __name__ == '__main__':
    if not HOST:
        sys.exit(__doc__)
    unittest.main()
