#!/usr/bin/python3
'''A night of the recorder (lumox-host --record) against the real module: on battery (UPower from
python3-dbusmock's template), the lid closed while an application holds the machine and opened
again, the holder gone, the lid closed and a sleep, a wake by the lid, a suspend that failed.
logind is dbusmock's template, with LidClosed added and changed as systemd 256 signals it; the
kernel's wakeup sources and suspend statistics are a test bed of files that umockdev's preload
puts in the place of /sys for the recorder, which reads the real paths. The record read back
through --history --json and --history. Then the word as the user comes back (logind's idle hint
for the session tells the idle time, its idle action a system timer of a minute): absences in
which Steam held the machine past the timer, told in one notification to python3-dbusmock's
notification server, whose action opens the chart of that absence; none when notifications are
turned off, none of Lumox's own Keep awake, and none, with nothing waiting, without a server.

Usage: night_test.py BUNDLE HOST'''

import glob
import json
import os
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import dbus
import dbusmock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../support'))
from buses import until_the_host_listens  # noqa: E402
from bundle_copy import copy_bundle  # noqa: E402

BUNDLE, HOST = (sys.argv.pop(1), sys.argv.pop(1)) if len(sys.argv) > 2 else (None, None)
REPORT = ('entries = File.read(ENV["LUMOX_TEST_ENTRIES"]) rescue ""\n'
          'print "head\\n___\\n" + entries + "___\\n"\n')
PRELOAD = 'libumockdev-preload.so.0'
MANAGER = 'org.freedesktop.login1.Manager'
SESSION = 'org.freedesktop.login1.Session'
NOTIFICATIONS = 'org.freedesktop.Notifications'
MOCK = 'org.freedesktop.DBus.Mock'
DISCHARGING = 2


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as f:
        f.write(text)


class NightTest(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        cls.start_system_bus()
        cls.start_session_bus()
        # logind's idle action: the system timer, a minute.
        cls.logind, _ = cls.spawn_server_template(
            'logind', {'IdleAction': 'suspend', 'IdleActionUSec': dbus.UInt64(60 * 1000 * 1000)},
            stdout=subprocess.DEVNULL)
        cls.upower, _ = cls.spawn_server_template('upower', {'OnBattery': True},
                                                  stdout=subprocess.DEVNULL)
        system = cls.get_dbus(system_bus=True)
        cls.login1 = system.get_object('org.freedesktop.login1', '/org/freedesktop/login1')
        cls.login1.AddProperty(MANAGER, 'LidClosed', False, dbus_interface=MOCK)
        # The session whose idle hint the module reads ("auto": the caller's); not idle.
        cls.session = system.get_object('org.freedesktop.login1', cls.login1.AddSession(
            'auto', 'seat0', dbus.UInt32(os.getuid()), 'user', True, dbus_interface=MOCK))
        cls.power = system.get_object('org.freedesktop.UPower', '/org/freedesktop/UPower')
        cls.dir = tempfile.mkdtemp(prefix='lumox-night-')
        cls.bundle = copy_bundle(BUNDLE, cls.dir, REPORT)
        cls.entries = os.path.join(cls.dir, 'entries')

    @classmethod
    def tearDownClass(cls):
        for process in (cls.logind, cls.upower):
            process.terminate()
            process.wait()
        shutil.rmtree(cls.dir)
        super().tearDownClass()

    def setUp(self):
        self.state = tempfile.mkdtemp(dir=self.dir)
        self.testbed = tempfile.mkdtemp(dir=self.dir)
        self.make_sysfs()
        self.battery(90)
        self.config = os.path.join(self.state, 'config')
        self.runtime = tempfile.mkdtemp(dir=self.dir)
        self.env = dict(os.environ, XDG_STATE_HOME=self.state, LUMOX_TEST_ENTRIES=self.entries,
                        XDG_CURRENT_DESKTOP='', TZ='UTC', XDG_CONFIG_HOME=self.config,
                        XDG_RUNTIME_DIR=self.runtime)
        self.report('Steam <- prevents Sleep (Downloading)')
        watcher = subprocess.Popen([HOST, '--json'], env=self.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(self.end, watcher)
        until_the_host_listens(watcher, HOST, self.env)
        self.end(watcher)
        module = subprocess.Popen([os.path.join(self.bundle, 'Contents/MacOS/Lumox')],
                                  env=self.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(self.end, module)
        # The recorder alone sees the test bed. A sanitized build's runtime must let the preload
        # come first.
        asan = os.environ.get('ASAN_OPTIONS', '')
        recorder_env = dict(self.env, UMOCKDEV_DIR=self.testbed, LD_PRELOAD=PRELOAD,
                            ASAN_OPTIONS=(asan + ':' if asan else '') + 'verify_asan_link_order=0')
        # A test's absences are short: a hold of a few seconds is worth a word.
        self.recorder = subprocess.Popen([HOST, '--record', '--notify-after', '2s'],
                                         env=recorder_env, stderr=subprocess.PIPE, text=True)
        self.addCleanup(self.end, self.recorder)

    def end(self, process):
        if process.poll() is None:
            process.kill()
        process.wait()
        for stream in (process.stdout, process.stderr):
            if stream:
                stream.close()

    def make_sysfs(self):
        '''The lid's and the clock's wakeup sources, and suspend statistics of no failure yet.'''
        sys_dir = os.path.join(self.testbed, 'sys')
        write(os.path.join(sys_dir, 'umockdev-test-bed'), '')
        for entry, device, subsystem in (('wakeup0', 'LNXSYSTM:00/PNP0C0D:00', 'acpi'),
                                         ('wakeup1', 'rtc0', 'rtc')):
            device_dir = os.path.join(sys_dir, 'devices', device)
            os.makedirs(device_dir)
            os.makedirs(os.path.join(sys_dir, 'class', subsystem), exist_ok=True)
            os.symlink(os.path.relpath(os.path.join(sys_dir, 'class', subsystem), device_dir),
                       os.path.join(device_dir, 'subsystem'))
            source = os.path.join(sys_dir, 'class/wakeup', entry)
            write(os.path.join(source, 'name'), os.path.basename(device) + '\n')
            for count in ('event_count', 'active_count', 'wakeup_count'):
                write(os.path.join(source, count), '3\n')
            os.symlink(os.path.relpath(device_dir, source), os.path.join(source, 'device'))
        self.stats(0, '', 0, '')

    def stats(self, fail, device, errno, step):
        stats = os.path.join(self.testbed, 'sys/power/suspend_stats')
        for name, value in (('success', 5), ('fail', fail), ('last_failed_dev', device),
                            ('last_failed_errno', errno), ('last_failed_step', step)):
            write(os.path.join(stats, name), f'{value}\n')

    def wakeup_events(self, entry, count):
        write(os.path.join(self.testbed, 'sys/class/wakeup', entry, 'event_count'), f'{count}\n')

    def battery(self, percent):
        self.power.SetupDisplayDevice(dbus.UInt32(2), dbus.UInt32(DISCHARGING), float(percent),
                                      percent * 0.5, 50.0, 8.0, dbus.Int64(3600), dbus.Int64(0),
                                      True, 'battery-good', dbus.UInt32(1),
                                      dbus_interface=MOCK)

    def lid(self, closed):
        self.login1.UpdateProperties(MANAGER, {'LidClosed': closed}, dbus_interface=MOCK)

    def prepare_for_sleep(self, sleeping):
        self.login1.EmitSignal(MANAGER, 'PrepareForSleep', 'b', [sleeping], dbus_interface=MOCK)

    def report(self, *entries):
        with open(self.entries + '.new', 'w') as f:
            f.write(''.join(e + '.\n' for e in entries))
        os.rename(self.entries + '.new', self.entries)

    def history(self, *options):
        done = subprocess.run([HOST, '--history', *options], env=self.env, capture_output=True,
                              text=True)
        return done.stdout if done.returncode == 0 else None

    def until(self, condition, what, within=20):
        deadline = time.monotonic() + within
        record = None
        while time.monotonic() < deadline:
            text = self.history('--json')
            record = json.loads(text) if text else None
            if record and condition(record):
                return record
            time.sleep(0.2)
        self.fail(f'the history never showed {what}: {record}')

    def lumox_locks(self):
        return [lock for lock in self.login1.ListInhibitors(dbus_interface=MANAGER)
                if lock[1] == 'Lumox']

    def until_locks(self, count, within=5):
        deadline = time.monotonic() + within
        while time.monotonic() < deadline:
            if len(self.lumox_locks()) == count:
                return
            time.sleep(0.02)
        self.fail(f'Lumox holds {self.lumox_locks()}, not {count} locks')

    def test_a_night(self):
        self.until(lambda r: any(a['app'] == 'Steam' for a in r['applications']), 'Steam')
        # Its delay lock, in delay mode for sleep; never a lock that blocks.
        self.until_locks(1)
        [lock] = self.lumox_locks()
        self.assertEqual((lock[0], lock[3]), ('sleep', 'delay'))

        # The lid closed while Steam holds it, and opened: it stayed awake.
        self.lid(True)
        self.until(lambda r: r['lidClosed'], 'the lid closed')
        self.lid(False)
        self.until_true(lambda: self.lid_spans()[0][1] is not None, 'the lid opened')
        first = self.history_json()['lidClosed'][0]
        self.assertFalse(first['slept'])
        self.assertEqual([h['app'] for h in first['heldBy']], ['Steam'])

        # Steam lets go, the lid closes and the machine sleeps: the lock goes at once.
        self.report()
        self.battery(85)
        self.lid(True)
        self.until(lambda r: len(r['lidClosed']) == 2, 'the second close')
        self.prepare_for_sleep(True)
        self.until_locks(0, within=1)
        self.until(lambda r: r['sleeps'], 'the sleep')
        # The lid opened wakes it; the clock's count stays.
        self.battery(84)
        self.wakeup_events('wakeup0', 4)
        self.lid(False)
        self.prepare_for_sleep(False)
        record = self.until(lambda r: r['sleeps'] and r['sleeps'][0]['wake'], 'the wake')
        self.until_locks(1)
        [sleep] = record['sleeps']
        self.assertEqual(sleep['wake'], {'source': 'lid', 'device': 'PNP0C0D:00',
                                         'words': 'the lid was opened'})
        self.assertEqual((sleep['battery']['fromPercent'], sleep['battery']['toPercent']),
                         (85.0, 84.0))
        self.assertEqual((sleep['battery']['fromWh'], sleep['battery']['toWh']), (42.5, 42.0))
        self.assertTrue(record['lidClosed'][1]['slept'])

        # A suspend that usb1 refused: no sleep, an attempt.
        self.prepare_for_sleep(True)
        self.until_locks(0, within=1)
        self.stats(1, 'usb1', -16, 'suspend')
        self.prepare_for_sleep(False)
        record = self.until(lambda r: r['failedSuspends'], 'the failed suspend')
        self.until_locks(1)
        [failed] = record['failedSuspends']
        self.assertEqual((failed['device'], failed['step'], failed['errno']),
                         ('usb1', 'suspend', -16))
        self.assertEqual(len(record['sleeps']), 1)

        text = self.history()
        self.assertIn(', woken by the lid; battery 85 % → 84 %', text)
        self.assertIn(': usb1 refused it (step suspend, error -16)', text)
        self.assertIn('it stayed awake; Steam kept it awake (Downloading)', text)

    def idle(self, idle):
        '''logind's idle hint for the session: on from now (the user has left), or off (back).'''
        since = dbus.UInt64(int(time.monotonic() * 1000 * 1000))  # CLOCK_MONOTONIC, as logind's
        self.session.UpdateProperties(SESSION, {'IdleHint': idle, 'IdleSinceHintMonotonic': since},
                                      dbus_interface=MOCK)

    def serve_notifications(self):
        server, _ = self.spawn_server_template('notification_daemon', {},
                                               stdout=subprocess.DEVNULL)
        stopped = []

        def stop():
            if not stopped:
                stopped.append(True)
                server.terminate()
                server.wait()
                self.until_true(lambda: not self.get_dbus().name_has_owner(NOTIFICATIONS),
                                'the notification server gone')
        self.addCleanup(stop)
        return self.get_dbus().get_object(NOTIFICATIONS, '/org/freedesktop/Notifications'), stop

    def absence(self, meanwhile=None):
        '''The user leaves; the system timer runs out, and once the history shows Steam holding
        the machine for a few seconds past it (after `meanwhile`, called once something holds
        it past the timer), the user comes back, the battery gone from 90 % to 88 %. Gives the
        away time (start, end) as the store has it, once it has a poll after the return.'''
        self.battery(90)
        left = time.time()
        self.idle(True)
        self.addCleanup(self.idle, False)

        def held(seconds, app=None):
            return lambda r: any(app in (None, h['app']) and h['to'] - h['from'] >= seconds
                                 for a in r['away'] if a['from'] >= left - 5 for h in a['heldBy'])
        if meanwhile:
            self.until(held(1), 'a hold past the timer', within=120)
            meanwhile()
        self.until(held(3, 'Steam'), 'Steam past the timer', within=120)
        self.battery(88)
        self.idle(False)
        self.until_true(lambda: self.away_spans()[-1][1] is not None and
                        self.last_poll() > self.away_spans()[-1][1],
                        'the return, and a poll after it')
        return self.away_spans()[-1]

    def test_a_word_when_you_come_back(self):
        notifications, stop_notifications = self.serve_notifications()
        self.until(lambda r: any(a['app'] == 'Steam' for a in r['applications']), 'Steam')

        # Turned off: not a word, not even a question to the server.
        turned_off = os.path.join(self.config, 'lumox/no-notifications')
        write(turned_off, '')
        self.absence()
        self.assertEqual(notifications.GetCalls(dbus_interface=MOCK), [])
        os.remove(turned_off)

        # Lumox's own Keep awake holds from the timer on, Steam only from later: Steam is told,
        # once, its reason escaped for a server that reads markup.
        self.report('Lumox <- prevents Sleep (Kept awake for 1 h by you)')
        start, end = self.absence(lambda: self.report(
            'Lumox <- prevents Sleep (Kept awake for 1 h by you)',
            'Steam <- prevents Sleep (Downloading <b>games</b> & DLC)'))
        [(_, (app, replaces, icon, summary, body, actions, _, _))] = \
            notifications.GetMethodCalls('Notify')
        self.assertEqual((app, replaces, icon), ('Lumox', 0, 'lumox-kept'))
        self.assertRegex(summary, r'^While you were away, Steam kept the machine awake for \d+ s$')
        clock = lambda at: time.strftime('%H:%M', time.gmtime(at))  # noqa: E731
        self.assertEqual(str(body), 'Steam: Downloading &lt;b&gt;games&lt;/b&gt; &amp; DLC\n'
                                    f'Away {clock(start)}–{clock(end)}; battery 90 % → 88 %')
        self.assertEqual(actions, ['chart', 'Open the chart'])
        # Its action: the chart of that absence, drawn by the recorder's own program.
        notifications.EmitSignal(NOTIFICATIONS, 'ActionInvoked', 'us', [dbus.UInt32(1), 'chart'],
                                 dbus_interface=MOCK)
        chart = os.path.join(self.runtime, time.strftime('lumox-history-%Y-%m-%d-%H%M%S.svg',
                                                         time.gmtime(start)))

        def drawn():
            with open(chart) as f:
                return f.read().rstrip().endswith('</svg>')
        self.until_true(lambda: os.path.exists(chart) and drawn(), 'the chart of the absence')
        with open(chart) as f:
            self.assertIn('Steam', f.read())
        self.assertEqual(glob.glob(os.path.join(self.runtime, 'lumox-history-*.svg')), [chart])
        self.assertEqual(len(notifications.GetMethodCalls('Notify')), 1)

        # No server, though the bus could start one: nothing is sent, nothing is started, and
        # the recorder goes on.
        stop_notifications()
        started = os.path.join(self.state, 'server-started')
        service = os.path.join(self.get_services_dir(), NOTIFICATIONS + '.service')
        write(service, f'[D-BUS Service]\nName={NOTIFICATIONS}\nExec=/usr/bin/touch {started}\n')
        bus = self.get_dbus().get_object('org.freedesktop.DBus', '/org/freedesktop/DBus')
        bus.ReloadConfig(dbus_interface='org.freedesktop.DBus')
        self.addCleanup(lambda: (os.remove(service),
                                 bus.ReloadConfig(dbus_interface='org.freedesktop.DBus')))
        self.report('Steam <- prevents Sleep (Downloading)')
        self.absence()
        self.assertIsNone(self.recorder.poll())
        self.assertFalse(os.path.exists(started))
        # As a question that may start a server would have.
        with self.assertRaises(dbus.exceptions.DBusException):
            self.get_dbus().activate_name_owner(NOTIFICATIONS)
        self.assertTrue(os.path.exists(started))

    def last_poll(self):
        with open(f'{self.state}/lumox/history.sqlite3.last-poll', 'rb') as f:
            return struct.unpack('<q', f.read(8))[0]

    def away_spans(self):
        return self.periods('away')

    def history_json(self):
        return json.loads(self.history('--json'))

    def lid_spans(self):
        return self.periods('lid')

    def periods(self, what):
        '''The periods of a kind as the store keeps them (its schema is documented), an open
        one's end None.'''
        db = sqlite3.connect(f'file:{self.state}/lumox/history.sqlite3?mode=ro', uri=True)
        try:
            return db.execute('SELECT start, end FROM periods WHERE what = ? ORDER BY start',
                              (what,)).fetchall()
        finally:
            db.close()

    def until_true(self, condition, what, within=20):
        deadline = time.monotonic() + within
        while time.monotonic() < deadline:
            try:
                if condition():
                    return
            except (sqlite3.Error, IndexError, OSError):
                pass  # not there yet
            time.sleep(0.2)
        self.fail(f'never came: {what}')


if __name__ == '__main__':
    unittest.main()
