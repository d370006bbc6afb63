#!/usr/bin/python3
'''lumox-host's metrics against the real module (a copy of the built bundle with fixture
reports) on a private session bus: the exposition of each state (rows with hostile names and
more than twenty applications, no rows, not running) read by real parsers (python3-prometheus-
client's OpenMetrics parser for --openmetrics; promtool, from Debian's prometheus package, and
python3-prometheus-client's for --textfile); the counters of a record (a store written as
docs/history.md documents it) in both formats, and none with the history turned off; --textfile
rewritten whole while a reader reads it over and over; and Debian's prometheus-node-exporter
serving the file, scraped over HTTP.

Usage: metrics_test.py BUNDLE HOST'''

import getpass
import os
import select
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

from gi.repository import Gio, GLib
from prometheus_client.openmetrics.parser import \
    text_string_to_metric_families as openmetrics_families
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


def samples(families):
    '''{(name, frozenset(labels)): value} of the samples a parser read.'''
    return {(s.name, frozenset(s.labels.items())): s.value
            for family in families for s in family.samples}


# A record of the store's second schema (docs/history.md): Steam held from two hours ago; nobody
# there from an hour ago, the system timer of ten minutes running out 50 minutes ago, until the
# machine slept and the lid woke it; a suspend a device refused; a sleep that a source of a
# hostile name woke.
SCHEMA = (
    'CREATE TABLE holders(id INTEGER PRIMARY KEY, app TEXT NOT NULL, kind TEXT NOT NULL,'
    ' reason TEXT NOT NULL);'
    'CREATE TABLE states(at INTEGER PRIMARY KEY, holders BLOB NOT NULL);'
    'CREATE TABLE periods(id INTEGER PRIMARY KEY, what TEXT NOT NULL, start INTEGER NOT NULL,'
    ' end INTEGER, timer INTEGER NOT NULL DEFAULT 0, from_percent REAL, from_wh REAL,'
    ' to_percent REAL, to_wh REAL, wake_source TEXT, wake_device TEXT);'
    'CREATE INDEX periods_by_start ON periods(start);'
    'CREATE TABLE failed_suspends(at INTEGER NOT NULL, device TEXT NOT NULL,'
    ' step TEXT NOT NULL, error INTEGER);'
    'CREATE INDEX failed_suspends_by_at ON failed_suspends(at);'
    'PRAGMA user_version=2;')


def write_store(path, now):
    os.makedirs(os.path.dirname(path), mode=0o700)
    db = sqlite3.connect(path)
    db.executescript(SCHEMA)
    db.execute("INSERT INTO holders VALUES(1, 'Steam', 'sleep', 'Downloading')")
    db.executemany('INSERT INTO states VALUES(?, ?)', [(now - 7200, b'\x01'), (now - 60, b'')])
    db.executemany('INSERT INTO periods(what, start, end, timer, wake_source, wake_device)'
                   ' VALUES(?, ?, ?, ?, ?, ?)',
                   [('away', now - 3600, now - 1800, 600, None, None),
                    ('slept', now - 1800, now - 1000, 0, 'lid', 'PNP0C0D:00'),
                    ('slept', now - 900, now - 800, 0, 'x"}\n1', 'x"}\n1')])
    db.execute("INSERT INTO failed_suspends VALUES(?, 'usb1', 'suspend', -16)", (now - 950,))
    db.commit()
    db.close()
    with open(path + '.last-poll', 'wb') as f:
        f.write(now.to_bytes(8, 'little'))


class MetricsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='lumox-metrics-')
        self.addCleanup(shutil.rmtree, self.dir, True)
        bus = PrivateBus()
        self.addCleanup(bus.stop)
        self.address = bus.address
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address,
                        DBUS_SYSTEM_BUS_ADDRESS='unix:path=' + os.path.join(self.dir, 'none'),
                        XDG_CURRENT_DESKTOP='', XDG_CONFIG_HOME=self.dir,
                        XDG_STATE_HOME=self.dir)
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
        '''Both parsers take `text`, of Prometheus' text format; promtool's lint is about names
        and types, which are fixed.'''
        tool = promtool()
        self.assertIsNotNone(tool, 'needs promtool (scripts/deps test unpacks it)')
        out = subprocess.run([tool, 'check', 'metrics'], input=text, capture_output=True,
                             text=True)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        return samples(text_string_to_metric_families(text))

    def check_openmetrics(self, text):
        '''The OpenMetrics parser takes `text`, which it reads strictly: its "# EOF", each
        counter's family and its _total.'''
        return samples(openmetrics_families(text))

    def first_exposition(self, host, timeout=25):
        '''The first exposition that `host`, a --openmetrics one, printed.'''
        text, deadline = b'', time.monotonic() + timeout
        while not text.endswith(b'# EOF\n') and time.monotonic() < deadline:
            if select.select([host.stdout], [], [], 1)[0]:
                text += os.read(host.stdout.fileno(), 65536)
        self.assertTrue(text.endswith(b'# EOF\n'), text)
        return text.decode()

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
        waiting = self.check_openmetrics(next_exposition())
        self.assertEqual(waiting[('lumox_up', frozenset([me]))], 0)
        self.assertNotIn(('lumox_sleeps_total', frozenset([me])), waiting)  # no store, no record
        module = self.start_module()
        rows = self.check_openmetrics(next_exposition())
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
            none = self.check_openmetrics(next_exposition())
        self.assertEqual(none[('lumox_inhibitors', frozenset([me, ('what', 'sleep')]))], 0)
        self.assertEqual(none[('lumox_sleep_prevented', frozenset([me, ('what', 'sleep')]))], 0)

        module.terminate()
        module.wait()
        stopped = none
        while stopped[('lumox_up', frozenset([me]))] == 1:
            stopped = self.check_openmetrics(next_exposition(30))
        self.assertNotIn(('lumox_inhibitors', frozenset([me, ('what', 'sleep')])), stopped)
        self.assertIn(('lumox_last_poll_timestamp_seconds', frozenset([me])), stopped)

    def test_the_counters_of_the_record_in_both_formats(self):
        write_store(os.path.join(self.dir, 'lumox/history.sqlite3'), int(time.time()))
        me = ('user', self.user)
        counters = {
            ('lumox_sleeps_total', frozenset([me])): 2,
            ('lumox_wakes_total', frozenset([me, ('source', 'lid')])): 1,
            ('lumox_wakes_total', frozenset([me, ('source', 'other')])): 1,  # a name not known
            ('lumox_wakes_total', frozenset([me, ('source', 'usb')])): 0,
            ('lumox_failed_suspends_total', frozenset([me])): 1,
            ('lumox_held_while_away_seconds_total',
             frozenset([me, ('app', 'Steam'), ('what', 'sleep')])): 3600 - 600 - 1800,
        }
        # The text format, with the rows of hostile names beside the counters, for promtool.
        path = os.path.join(self.dir, 'lumox.prom')
        self.start([HOST, '--textfile', path], stdout=subprocess.DEVNULL)
        self.start_module()
        text, deadline = '', time.monotonic() + 25
        while f'lumox_up{{user="{self.user}"}} 1' not in text and time.monotonic() < deadline:
            time.sleep(0.1)
            if os.path.exists(path):
                with open(path) as f:
                    text = f.read()
        read = self.check(text)
        self.assertEqual(read[('lumox_up', frozenset([me]))], 1)
        families = {f.name: f.type for f in text_string_to_metric_families(text)}
        openmetrics = self.check_openmetrics(
            self.first_exposition(self.start([HOST, '--openmetrics'], stdout=subprocess.PIPE)))
        for name in 'lumox_sleeps', 'lumox_wakes', 'lumox_held_while_away_seconds':
            self.assertEqual(families[name], 'counter')
        for series, value in counters.items():
            self.assertEqual(read.get(series), value, series)
            self.assertEqual(openmetrics.get(series), value, series)
        self.assertEqual(len([s for s in read if s[0] == 'lumox_wakes_total']), 8)

        # Turned off, the history counts nothing, its store there or not.
        os.makedirs(os.path.join(self.dir, 'lumox'), exist_ok=True)
        open(os.path.join(self.dir, 'lumox/no-history'), 'w').close()
        off = self.check_openmetrics(
            self.first_exposition(self.start([HOST, '--openmetrics'], stdout=subprocess.PIPE)))
        self.assertIn(('lumox_up', frozenset([me])), off)
        self.assertEqual([s for s in off if s[0].endswith('_total')], [])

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
                    scraped = samples(text_string_to_metric_families(r.read().decode()))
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
