#!/usr/bin/python3
'''lumox-host --record against the real module (a copy of the built bundle whose report the test
rewrites) on private session and system buses, with logind from python3-dbusmock's template
sending PrepareForSleep; the record read back through --history --json, --history and
--history-chart (drawn by rsvg-convert). Also: the recorder killed with SIGKILL in a span and
started again, two recorders at once, a damaged store, a full disk and a read-only folder.

Usage: record_test.py BUNDLE HOST'''

import glob
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import dbusmock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../support'))
from buses import data_notifications, until_the_host_listens  # noqa: E402
from bundle_copy import copy_bundle  # noqa: E402

BUNDLE, HOST = (sys.argv.pop(1), sys.argv.pop(1)) if len(sys.argv) > 2 else (None, None)
# The report prints the entries of a file the test rewrites.
REPORT = ('entries = File.read(ENV["LUMOX_TEST_ENTRIES"]) rescue ""\n'
          'print "head\\n___\\n" + entries + "___\\n"\n')
HOSTILE = 'Evil <b>&amp;</b> "q" \u202e\x1b[31m' + 'x' * 60


class RecordTest(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        cls.start_system_bus()
        cls.start_session_bus()
        cls.logind, _ = cls.spawn_server_template('logind', {}, stdout=subprocess.DEVNULL)
        cls.dir = tempfile.mkdtemp(prefix='lumox-history-')
        cls.bundle = copy_bundle(BUNDLE, cls.dir, REPORT)
        cls.entries = os.path.join(cls.dir, 'entries')

    @classmethod
    def tearDownClass(cls):
        cls.logind.terminate()
        cls.logind.wait()
        shutil.rmtree(cls.dir)
        super().tearDownClass()

    def setUp(self):
        self.state = tempfile.mkdtemp(dir=self.dir)
        self.env = dict(os.environ, XDG_STATE_HOME=self.state, LUMOX_TEST_ENTRIES=self.entries,
                        XDG_CURRENT_DESKTOP='')
        self.store = os.path.join(self.state, 'lumox/history.sqlite3')
        self.report('Steam <- prevents Sleep (Downloading)')
        self.watcher = subprocess.Popen([HOST, '--json'], env=self.env, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(self.end, self.watcher)
        until_the_host_listens(self.watcher, HOST, self.env)
        self.module = subprocess.Popen([os.path.join(self.bundle, 'Contents/MacOS/Lumox')],
                                       env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        self.addCleanup(self.end, self.module)

    def end(self, process):
        if process.poll() is None:
            process.kill()
        process.wait()
        if process.stdout:
            process.stdout.close()

    def report(self, *entries):
        with open(self.entries + '.new', 'w') as f:
            f.write(''.join(e + '.\n' for e in entries))
        os.rename(self.entries + '.new', self.entries)

    def next_poll(self, within=15):
        for _ in data_notifications(self.watcher, within):
            return
        self.fail('no poll came')

    def recorder(self, env=None):
        process = subprocess.Popen([HOST, '--record'], env=env or self.env,
                                   stderr=subprocess.PIPE, text=True)
        self.addCleanup(self.end, process)
        return process

    def history(self, *options, check=True):
        done = subprocess.run([HOST, '--history', '--json', *options], env=self.env,
                              check=check, capture_output=True, text=True)
        return json.loads(done.stdout) if done.returncode == 0 else None

    def until(self, condition, what, within=20):
        '''The history once `condition` holds of it, read again as the recorder writes.'''
        deadline = time.monotonic() + within
        while time.monotonic() < deadline:
            if os.path.exists(self.store):
                record = self.history(check=False)  # a damaged store until it is moved aside
                if record and condition(record):
                    return record
            time.sleep(0.2)
        self.fail(f'the history never showed {what}: {record if os.path.exists(self.store) else None}')

    def apps(self, record):
        return {(a['app'], a['what']): a for a in record['applications']}

    def emit_prepare_for_sleep(self, sleeping):
        logind = self.get_dbus(system_bus=True).get_object('org.freedesktop.login1',
                                                          '/org/freedesktop/login1')
        logind.EmitSignal('org.freedesktop.login1.Manager', 'PrepareForSleep', 'b', [sleeping],
                          dbus_interface='org.freedesktop.DBus.Mock')

    def test_spans_of_changing_rows_and_the_machines_sleep(self):
        self.recorder()
        self.until(lambda r: ('Steam', 'sleep') in self.apps(r), 'Steam')
        self.report('Videos <- prevents Display Sleep (Playing a film)', HOSTILE + ' <- prevents Sleep (why)')
        record = self.until(lambda r: ('Videos', 'display') in self.apps(r), 'Videos')
        steam = self.apps(record)[('Steam', 'sleep')]
        self.assertEqual((steam['times'], steam['reason']), (1, 'Downloading'))
        self.assertEqual(steam['seconds'], steam['longest'])
        self.assertGreater(steam['seconds'], 0)
        self.emit_prepare_for_sleep(True)
        self.until(lambda r: r['sleeps'], 'a sleep')
        self.emit_prepare_for_sleep(False)
        record = self.until(lambda r: r['sleeps'] and r['sleeps'][-1]['to'] >= r['sleeps'][-1]['from'],
                            'the wake')
        # While it slept nothing kept it awake: the spans before it ended as it went to sleep.
        slept = record['sleeps'][-1]
        self.report('Steam <- prevents Sleep (Updating)')
        record = self.until(lambda r: self.apps(r)[('Steam', 'sleep')]['times'] == 2,
                            'Steam again after the sleep')
        self.assertEqual(self.apps(record)[('Steam', 'sleep')]['reason'], 'Updating')
        self.assertLessEqual(self.apps(record)[('Videos', 'display')]['seconds'],
                             slept['from'] - record['since'])
        # Every view of a hostile name: the report shows it as text, the JSON as it stands (the
        # module's control characters become spaces), the chart parsed and drawn.
        hostile = [a['app'] for a in record['applications'] if a['app'].startswith('Evil')]
        self.assertEqual(len(hostile), 1)
        text = subprocess.run([HOST, '--history'], env=self.env, check=True,
                              capture_output=True, text=True).stdout
        self.assertIn('Evil <b>&amp;</b> "q"', text)
        self.assertNotIn('\x1b', text)
        chart = os.path.join(self.state, 'chart.svg')
        subprocess.run([HOST, '--history-chart', chart, '--since', '1h'], env=self.env, check=True)
        with open(chart) as f:
            svg = f.read()
        self.assertIn('Evil &lt;b&gt;&amp;amp;&lt;/b&gt; "q"', svg)
        self.assertNotIn('<b>', svg)
        png = os.path.join(self.state, 'chart.png')
        subprocess.run(['rsvg-convert', '-o', png, chart], check=True)
        self.assertTrue(os.path.getsize(png) > 0)
        # The indicator's "Last 24 hours", as lumox-host --model tells it.
        model = subprocess.Popen([HOST, '--model'], env=self.env, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(self.end, model)
        history = json.loads(model.stdout.readline())['history']
        model.stdin.close()
        self.assertEqual(history['title'], 'Last 24 hours')
        self.assertEqual(len(history['lines']), 3)
        self.assertTrue(any(line.startswith('Steam kept it awake ') for line in history['lines']),
                        history)

    def test_killed_in_a_span_and_started_again(self):
        recorder = self.recorder()
        self.until(lambda r: ('Steam', 'sleep') in self.apps(r), 'Steam')
        self.next_poll()
        recorder.send_signal(signal.SIGKILL)
        recorder.wait()
        with open(self.store + '.last-poll', 'rb') as f:
            last_poll = struct.unpack('<q', f.read(8))[0]
        self.next_poll()
        self.next_poll()  # polls the dead recorder never saw
        self.recorder()
        record = self.until(lambda r: self.apps(r)[('Steam', 'sleep')]['times'] == 2,
                            'Steam again after the restart')
        # The span it was in ended at the last poll it saw; the time until the next recorder's
        # first poll is not known.
        gaps = [u for u in record['unknown'] if u['from'] == last_poll]
        self.assertEqual(len(gaps), 1, record)
        self.assertGreaterEqual(gaps[0]['to'] - gaps[0]['from'], 5)
        steam = self.apps(record)[('Steam', 'sleep')]
        self.assertLessEqual(steam['seconds'], record['until'] - record['since'] - (gaps[0]['to'] - gaps[0]['from']))

    def test_two_recorders_count_once(self):
        first, second = self.recorder(), self.recorder()
        self.until(lambda r: ('Steam', 'sleep') in self.apps(r), 'Steam')
        deadline = time.monotonic() + 10
        while all(p.poll() is None for p in (first, second)) and time.monotonic() < deadline:
            time.sleep(0.05)
        ended = [p for p in (first, second) if p.poll() is not None]
        self.assertEqual(len(ended), 1)
        self.assertEqual(ended[0].returncode, 0)
        self.assertIn('another recorder', ended[0].stderr.read())
        # A recorder on another bus over the same store is turned away by the store's lock.
        bus = subprocess.Popen(['dbus-daemon', '--session', '--nofork', '--print-address=1'],
                               stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.end, bus)
        other = dict(self.env, DBUS_SESSION_BUS_ADDRESS=bus.stdout.readline().strip())
        third = self.recorder(other)
        self.assertEqual(third.wait(timeout=10), 0)
        self.assertIn('another recorder keeps', third.stderr.read())
        self.report('Steam <- prevents Sleep (Downloading)', 'Tool <- prevents Sleep')
        record = self.until(lambda r: ('Tool', 'sleep') in self.apps(r), 'Tool')
        self.assertEqual(self.apps(record)[('Steam', 'sleep')]['times'], 1)

    def test_a_damaged_store_is_moved_aside_and_a_new_one_begun(self):
        os.makedirs(os.path.dirname(self.store), mode=0o700)
        garbage = b'this is no database, but somebody\'s bytes\n' * 200
        with open(self.store, 'wb') as f:
            f.write(garbage)
        recorder = self.recorder()
        self.until(lambda r: ('Steam', 'sleep') in self.apps(r), 'Steam')
        aside = glob.glob(self.store + '.damaged-*')
        self.assertEqual(len(aside), 1)
        with open(aside[0], 'rb') as f:
            self.assertEqual(f.read(), garbage)
        self.assertEqual(os.stat(self.store).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(os.path.dirname(self.store)).st_mode & 0o777, 0o700)
        recorder.terminate()
        recorder.wait()
        lines = [line for line in recorder.stderr.read().splitlines() if 'damaged' in line]
        self.assertEqual(len(lines), 1, lines)

    def test_the_readme_commands(self):
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), '../../README.md')) as f:
            readme = f.read()
        block = readme[readme.index('```sh\n', readme.index('## While you were away')) + 6:]
        commands = [line.split('#')[0].split() for line in block[:block.index('```')].splitlines()]
        self.assertEqual(len(commands), 5)
        for words in commands:
            self.assertEqual(words[0], 'lumox-host')
            if '--record' in words:
                recorder = self.recorder()
                self.until(lambda r: ('Steam', 'sleep') in self.apps(r), 'Steam')
                recorder.terminate()
                self.assertEqual(recorder.wait(), 0)
                continue
            with self.subTest(words=words):
                done = subprocess.run([os.path.abspath(HOST), *words[1:]], env=self.env,
                                      cwd=self.state, capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(os.path.getsize(os.path.join(self.state, 'day.svg')) > 0)

    def small_disk(self):
        subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=2m,mode=0700', 'tmpfs', self.state],
                       check=True)
        self.addCleanup(subprocess.run, ['umount', '-l', self.state])

    def keeps_polling(self, recorder, polls=3):
        for _ in range(polls):
            self.next_poll()
        self.assertIsNone(recorder.poll(), f'the recorder ended: {recorder.returncode}')

    def ended_log(self, recorder):
        recorder.terminate()
        self.assertEqual(recorder.wait(), 0)
        return recorder.stderr.read()

    @unittest.skipUnless(os.geteuid() == 0, 'mounting a small tmpfs needs root')
    def test_a_full_disk_keeps_the_record_in_memory(self):
        self.small_disk()
        filler = os.path.join(self.state, 'filler')
        # Full before the recorder's first poll, so that its store and its mark find no room.
        # Unbuffered, so that closing it has nothing left to write to the full disk.
        with open(filler, 'wb', buffering=0) as f:
            try:
                while True:
                    f.write(b'\0' * 65536)
            except OSError:
                pass
        recorder = self.recorder()
        self.keeps_polling(recorder)
        # What a store whose making failed left is read as nothing known yet.
        self.assertEqual(self.history()['applications'], [])
        # Many new holders at once, so the store must grow.
        self.report(*[f'App{i} <- prevents Sleep ({"r" * 900} {i})' for i in range(800)])
        self.keeps_polling(recorder, 2)
        os.remove(filler)
        self.report('Tool <- prevents Sleep')
        record = self.until(lambda r: ('Tool', 'sleep') in self.apps(r), 'Tool', within=30)
        self.assertIn(('App799', 'sleep'), self.apps(record))
        self.assertGreaterEqual(self.apps(record)[('Steam', 'sleep')]['seconds'], 10)
        log = self.ended_log(recorder)
        self.assertEqual(log.count('keeping the record in memory'), 1, log)
        self.assertEqual(log.count('takes the record again'), 1, log)

    def test_a_read_only_folder_keeps_the_record_in_memory(self):
        if os.geteuid() == 0:  # root writes whatever the mode says
            self.small_disk()
            writable = lambda on: subprocess.run(  # noqa: E731
                ['mount', '-o', 'remount,' + ('rw' if on else 'ro'), self.state], check=True)
        else:
            writable = lambda on: os.chmod(self.state, 0o700 if on else 0o500)  # noqa: E731
        writable(False)
        self.addCleanup(writable, True)
        recorder = self.recorder()
        self.keeps_polling(recorder)
        writable(True)
        record = self.until(lambda r: ('Steam', 'sleep') in self.apps(r), 'Steam')
        # Kept from the first poll, while nothing could be written.
        self.assertGreaterEqual(self.apps(record)[('Steam', 'sleep')]['seconds'], 10)
        log = self.ended_log(recorder)
        self.assertEqual(log.count('keeping the record in memory'), 1, log)
        self.assertEqual(log.count('takes the record again'), 1, log)


if __name__ == '__main__':
    unittest.main()
