#!/usr/bin/python3
'''lumox-host --keep-awake against logind and GNOME's session manager as python3-dbusmock
serves them (logind's locks live on their descriptor; the session manager drops what a client
took when it leaves the bus), and the screensaver and a notification server, on private system
and session buses: the lock is taken with our words and let go when the time is up, on SIGTERM
and on SIGKILL, around a command, by --toggle, and at its time by a holder that is stopped;
bad input takes nothing; only the notification server's own signals are taken.

Usage: keep_awake_test.py LUMOX_HOST BUNDLE'''

import os
import json
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import dbus
import dbus.lowlevel
import dbusmock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../support'))
from bundle_copy import copy_bundle  # noqa: E402
from buses import PrivateBus  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TEMPLATES = os.path.join(HERE, '..', 'sources', 'templates')
sys.path.insert(0, TEMPLATES)
HOST = sys.argv.pop(1) if len(sys.argv) > 1 else None
BUNDLE = sys.argv.pop(1) if len(sys.argv) > 1 else None
BUS_NAME = 'qelo.LumoxKeepAwake'


def process_state(process):
    with open(f'/proc/{process.pid}/stat') as stat:
        return stat.read().rsplit(')', 1)[1].split()[0]


def wait_until(predicate, what, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.02)
    raise AssertionError(f'not in time: {what}')


class KeepAwakeTest(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        os.environ['PYTHONPATH'] = TEMPLATES
        cls.start_system_bus()
        cls.start_session_bus()
        cls.system = cls.get_dbus(system_bus=True)
        cls.session = cls.get_dbus(system_bus=False)

    def setUp(self):
        self.servers = []
        self.holds = []

    def tearDown(self):
        for hold in self.holds:
            if hold.poll() is None:
                hold.kill()
            hold.wait()
            hold.stdout.close()
            hold.stderr.close()
        self.end_detached_hold()
        for server, name, bus in reversed(self.servers):
            server.terminate()
            server.wait()
            wait_until(lambda: not bus.name_has_owner(name), f'{name} has gone')

    # --- the services ------------------------------------------------------------------------

    def serve(self, template, name, system, parameters=None):
        server, obj = self.spawn_server_template(template, parameters or {},
                                                 stdout=subprocess.DEVNULL, system_bus=system)
        self.servers.append((server, name, self.system if system else self.session))
        return obj

    def serve_logind(self):
        self.serve(os.path.join(TEMPLATES, 'logind_callers.py'), 'org.freedesktop.login1', True)

    def serve_gnome(self):
        self.serve_logind()  # gnome-session takes its own lock there
        self.serve(os.path.join(TEMPLATES, 'gnome_session.py'), 'org.gnome.SessionManager', False)

    def serve_screensaver(self):
        server = self.spawn_server('org.freedesktop.ScreenSaver', '/org/freedesktop/ScreenSaver',
                                   'org.freedesktop.ScreenSaver', stdout=subprocess.DEVNULL)
        self.servers.append((server, 'org.freedesktop.ScreenSaver', self.session))
        mock = dbus.Interface(self.session.get_object('org.freedesktop.ScreenSaver',
                                                      '/org/freedesktop/ScreenSaver'),
                              dbusmock.MOCK_IFACE)
        mock.AddMethod('', 'Inhibit', 'ss', 'u', 'ret = 41')
        mock.AddMethod('', 'UnInhibit', 'u', '', '')
        return mock

    def serve_notifications(self):
        obj = self.serve('notification_daemon', 'org.freedesktop.Notifications', False)
        return dbus.Interface(obj, dbusmock.MOCK_IFACE)

    def logind_locks(self):
        manager = self.system.get_object('org.freedesktop.login1', '/org/freedesktop/login1')
        return [tuple(str(x) for x in lock[:4]) for lock in
                manager.ListInhibitors(dbus_interface='org.freedesktop.login1.Manager')]

    def gnome_inhibitors(self):
        manager = self.session.get_object('org.gnome.SessionManager', '/org/gnome/SessionManager')
        found = []
        for path in manager.GetInhibitors(dbus_interface='org.gnome.SessionManager'):
            inhibitor = dbus.Interface(self.session.get_object('org.gnome.SessionManager', path),
                                       'org.gnome.SessionManager.Inhibitor')
            try:
                found.append((str(inhibitor.GetAppId()), str(inhibitor.GetReason()),
                              int(inhibitor.GetFlags())))
            except dbus.exceptions.DBusException as error:
                # Uninhibited between the list and the question: it is gone.
                if error.get_dbus_name() not in ('org.freedesktop.DBus.Error.UnknownMethod',
                                                 'org.freedesktop.DBus.Error.UnknownObject'):
                    raise
        return found

    # --- the hold ----------------------------------------------------------------------------

    def hold(self, *arguments):
        process = subprocess.Popen([HOST, '--keep-awake', *arguments], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.holds.append(process)
        return process

    def held(self, process):
        '''Its first line, once it holds.'''
        ready, _, _ = select.select([process.stdout], [], [], 10)
        self.assertTrue(ready, 'the hold said nothing in time')
        return process.stdout.readline().strip()

    def pid_on_session_bus(self, name):
        return int(self.session.call_blocking(
            'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
            'GetConnectionUnixProcessID', 's', [name]))

    def unique_name_of(self, process):
        for name in self.session.list_names():
            if not name.startswith(':'):
                continue
            try:
                if self.pid_on_session_bus(name) == process.pid:
                    return str(name)
            except dbus.exceptions.DBusException:
                pass  # gone meanwhile
        self.fail('the hold is not on the session bus')

    def end_detached_hold(self):
        if not self.session.name_has_owner(BUS_NAME):
            return
        pid = self.pid_on_session_bus(BUS_NAME)
        os.kill(pid, signal.SIGKILL)
        wait_until(lambda: not self.session.name_has_owner(BUS_NAME), 'the detached hold ended')

    # --- logind ------------------------------------------------------------------------------

    def test_logind_lock_taken_with_our_words_and_let_go_when_the_time_is_up(self):
        self.serve_logind()
        process = self.hold('2s')
        self.assertEqual(self.held(process), 'held 2 system')
        self.assertEqual(self.logind_locks(),
                         [('sleep', 'Lumox', 'Kept awake for 2 s by you', 'block')])
        self.assertTrue(self.session.name_has_owner(BUS_NAME))
        self.assertEqual(process.wait(timeout=10), 0)
        self.assertEqual(process.stdout.read().strip(), 'released')
        wait_until(lambda: self.logind_locks() == [], 'the lock was let go')

    def test_the_display_adds_logind_idle_and_the_screensaver_where_it_runs(self):
        self.serve_logind()
        screensaver = self.serve_screensaver()
        process = self.hold('1h', '--display')
        self.assertEqual(self.held(process), 'held 3600 display')
        self.assertEqual(self.logind_locks(),
                         [('sleep:idle', 'Lumox', 'Kept awake for 1 h by you', 'block')])
        calls = [(str(c[1]), [str(a) for a in c[2]]) for c in screensaver.GetCalls()]
        self.assertEqual(calls, [('Inhibit', ['Lumox', 'Kept awake for 1 h by you'])])
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=10), 0)
        calls = [(str(c[1]), [int(a) for a in c[2]]) for c in screensaver.GetCalls()[1:]]
        self.assertEqual(calls, [('UnInhibit', [41])])
        wait_until(lambda: self.logind_locks() == [], 'the lock was let go')

    def test_ending_it_by_signal_lets_go_and_sigkill_leaves_nothing_behind(self):
        self.serve_logind()
        for how, status in ((signal.SIGTERM, 0), (signal.SIGINT, 0), (signal.SIGKILL, -9)):
            with self.subTest(signal=how.name):
                process = self.hold()
                self.assertEqual(self.held(process), 'held 0 system')
                self.assertEqual(len(self.logind_locks()), 1)
                process.send_signal(how)
                self.assertEqual(process.wait(timeout=10), status)
                wait_until(lambda: self.logind_locks() == [], 'the lock was let go')
                wait_until(lambda: not self.session.name_has_owner(BUS_NAME), 'the name went')

    def test_a_stopped_holder_lets_go_at_its_time(self):
        # The kernel wakes it at its time (SIGCONT), whatever stopped it, and it lets go itself.
        for serve, arguments, held in (
                (self.serve_logind, ['2s'], lambda: self.logind_locks() != []),
                (self.serve_gnome, ['2s', '--display'], lambda: self.gnome_inhibitors() != [])):
            with self.subTest(source=serve.__name__):
                serve()
                process = self.hold(*arguments)
                self.held(process)
                process.send_signal(signal.SIGSTOP)
                wait_until(lambda: process_state(process) == 'T', 'stopped')
                self.assertTrue(held())
                wait_until(lambda: not held(), 'let go at its time', timeout=20)
                self.assertEqual(process.wait(timeout=10), 0)
                self.assertEqual(process.stdout.read().strip(), 'released')
                self.tearDown()
                self.setUp()

    def test_a_hold_ends_with_its_session_bus(self):
        # A hold that outlives the command that started it (--toggle's) never outlives the
        # session: when its session bus goes, it lets go.
        self.serve_logind()
        session = PrivateBus()
        process = subprocess.Popen([HOST, '--keep-awake'],
                                   env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=session.address),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        self.holds.append(process)
        self.assertEqual(self.held(process), 'held 0 system')
        session.stop()
        self.assertEqual(process.wait(timeout=10), 0)
        wait_until(lambda: self.logind_locks() == [], 'the lock was let go')

    def test_a_command_is_held_for_and_its_status_is_ours(self):
        self.serve_logind()
        cases = [
            (['--', 'sh', '-c', 'exit 3'], 3),
            (['--', 'sh', '-c', 'kill -TERM $$'], 128 + signal.SIGTERM),
            (['--', 'true'], 0),
        ]
        for arguments, status in cases:
            with self.subTest(arguments=arguments):
                process = self.hold(*arguments)
                self.assertEqual(process.wait(timeout=10), status)
                self.assertEqual(process.stdout.read().split('\n')[:2], ['held 0 system',
                                                                         'released'])
                wait_until(lambda: self.logind_locks() == [], 'the lock was let go')

    def test_the_lock_is_there_while_the_command_runs_with_its_name_in_the_reason(self):
        self.serve_logind()
        read_end, write_end = os.pipe()
        process = subprocess.Popen([HOST, '--keep-awake', '--', 'sh', '-c', 'read x'],
                                   stdin=read_end, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        self.holds.append(process)
        os.close(read_end)
        self.assertEqual(self.held(process), 'held 0 system')
        self.assertEqual(self.logind_locks(),
                         [('sleep', 'Lumox', 'Kept awake by you while sh runs', 'block')])
        os.write(write_end, b'\n')
        os.close(write_end)
        self.assertEqual(process.wait(timeout=10), 0)
        wait_until(lambda: self.logind_locks() == [], 'the lock was let go')

    def test_a_command_that_cannot_run_takes_nothing_for_long(self):
        self.serve_logind()
        process = self.hold('--', '/nonexistent/command')
        self.assertEqual(process.wait(timeout=10), 127)
        self.assertIn('cannot run /nonexistent/command', process.stderr.read())
        wait_until(lambda: self.logind_locks() == [], 'the lock was let go')

    def test_bad_input_is_status_2_with_a_message_and_takes_nothing(self):
        self.serve_logind()
        cases = [
            (['0s'], 'more than zero'), (['-5m'], 'more than zero'), (['0h0m'], 'more than zero'),
            (['8d'], 'a week at most'), (['169h'], 'a week at most'),
            (['99999999999999999999h'], 'a week at most'), (['90'], 'needs its unit'),
            (['1.5h'], 'not a duration'), (['5x'], 'not a duration'),
            (['1h', '2h'], 'one duration only'), (['--'], 'a command must follow --'),
            (['--frobnicate'], 'unknown option'), (['--toggle', '--', 'true'], 'no command'),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                process = self.hold(*arguments)
                self.assertEqual(process.wait(timeout=10), 2)
                self.assertIn(message, process.stderr.read())
                self.assertEqual(process.stdout.read(), '')
                self.assertEqual(self.logind_locks(), [])
        process = self.hold('7d')  # a week is allowed
        self.assertEqual(self.held(process), 'held 604800 system')

    def test_without_logind_it_says_so_with_status_1_and_reports_no_hold(self):
        process = self.hold('1h')
        self.assertEqual(process.wait(timeout=10), 1)
        self.assertIn('cannot keep the system awake', process.stderr.read())
        self.assertEqual(process.stdout.read(), '')
        self.assertFalse(self.session.name_has_owner(BUS_NAME))

    def test_logind_that_refuses_is_status_1(self):
        self.serve(os.path.join(TEMPLATES, 'logind_callers.py'), 'org.freedesktop.login1', True)
        manager = dbus.Interface(self.system.get_object('org.freedesktop.login1',
                                                        '/org/freedesktop/login1'),
                                 dbusmock.MOCK_IFACE)
        manager.AddMethod('org.freedesktop.login1.Manager', 'Inhibit', 'ssss', 'h',
                          'raise dbus.exceptions.DBusException("Access denied", '
                          'name="org.freedesktop.DBus.Error.AccessDenied")')
        process = self.hold('1h')
        self.assertEqual(process.wait(timeout=10), 1)
        self.assertIn('logind refused', process.stderr.read())
        self.assertEqual(process.stdout.read(), '')

    def test_one_hold_a_session_and_holds_started_at_once_leave_one_lock(self):
        self.serve_logind()
        processes = [self.hold('1h') for _ in range(4)]
        statuses = []
        for process in processes:
            ready, _, _ = select.select([process.stdout], [], [], 10)
            line = process.stdout.readline().strip() if ready else ''
            statuses.append(line if line else process.wait(timeout=10))
        self.assertEqual(sorted(statuses, key=str), [1, 1, 1, 'held 3600 system'])
        self.assertEqual(len(self.logind_locks()), 1)
        refused = [p for p in processes if p.poll() == 1]
        self.assertIn('holds already', refused[0].stderr.read())

    # --- GNOME -------------------------------------------------------------------------------

    def test_gnome_session_manager_is_asked_where_it_runs(self):
        self.serve_gnome()
        for arguments, flags in ((['30m'], 4), (['30m', '--display'], 4 | 8)):
            with self.subTest(arguments=arguments):
                process = self.hold(*arguments)
                self.held(process)
                self.assertEqual(self.gnome_inhibitors(),
                                 [('Lumox', 'Kept awake for 30 min by you', flags)])
                # gnome-session's own lock, none of ours
                self.assertEqual([lock[1] for lock in self.logind_locks()],
                                 [os.environ.get('USER') or __import__('getpass').getuser()])
                process.send_signal(signal.SIGTERM)
                self.assertEqual(process.wait(timeout=10), 0)
                wait_until(lambda: self.gnome_inhibitors() == [], 'Uninhibit')
                wait_until(lambda: self.logind_locks() == [], 'gnome-session let its lock go')

    def test_gnome_inhibitor_goes_with_a_killed_holder(self):
        self.serve_gnome()
        process = self.hold('1h')
        self.held(process)
        self.assertEqual(len(self.gnome_inhibitors()), 1)
        process.kill()
        process.wait()
        wait_until(lambda: self.gnome_inhibitors() == [], 'the inhibitor went with its client')

    # --- the report ----------------------------------------------------------------------------

    def report_entries(self):
        out = subprocess.run(['/usr/bin/ruby', os.path.join(BUNDLE, 'Contents/Resources/Lumox.rb')],
                             capture_output=True, check=True, timeout=10, text=True)
        lines = out.stdout.split('\n')
        return lines[2:lines.index('___', 2)]

    def test_the_report_shows_our_own_lock_as_a_row_like_any_other(self):
        for serve, arguments, entries in (
                (self.serve_logind, ['1h'],
                 ['Lumox <- prevents Sleep (Kept awake for 1 h by you).']),
                (self.serve_logind, ['--display'],
                 ['Lumox <- prevents Sleep (Kept awake by you).',
                  'Lumox <- prevents Display Sleep (Kept awake by you).']),
                # gnome-session's own lock stands for its inhibitors, and is left out
                (self.serve_gnome, ['2h', '--display'],
                 ['Lumox <- prevents Sleep (Kept awake for 2 h by you).',
                  'Lumox <- prevents Display Sleep (Kept awake for 2 h by you).'])):
            with self.subTest(arguments=arguments, source=serve.__name__):
                serve()
                process = self.hold(*arguments)
                self.held(process)
                self.assertEqual(self.report_entries(), entries)
                process.terminate()
                process.wait()
                wait_until(lambda: self.report_entries() == [], 'the row went with the lock')
                self.tearDown()
                self.setUp()

    def test_waybar_says_kept_while_our_hold_alone_keeps_it_awake(self):
        # The real module with the bundle's own report, and lumox-host --waybar, as a bar runs it.
        self.serve_logind()
        folder = tempfile.mkdtemp(prefix='lumox-keep-awake-')
        self.addCleanup(shutil.rmtree, folder)
        with open(os.path.join(BUNDLE, 'Contents/Resources/Lumox.rb')) as f:
            bundle = copy_bundle(BUNDLE, folder, f.read())
        module = subprocess.Popen([os.path.join(bundle, 'Contents/MacOS/Lumox')],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (module.terminate(), module.wait()))
        bar = subprocess.Popen([HOST, '--waybar'], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (bar.terminate(), bar.wait(), bar.stdout.close()))

        def until_class(wanted):
            seen = []
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                if select.select([bar.stdout], [], [], 1)[0]:
                    line = json.loads(bar.stdout.readline())
                    seen.append((line['class'], line['text']))
                    if line['class'] == wanted:
                        return line
            self.fail(f'no class {wanted}: {seen}')

        until_class('idle')
        self.held(self.hold('1h'))
        line = until_class('kept')
        self.assertEqual((line['alt'], line['text']), ('kept', 'Sleep prevented (1)'))
        self.assertIn('Lumox — keeps the system awake: Kept awake for 1 h by you',
                      line['tooltip'])
        other = subprocess.Popen(['systemd-inhibit', '--what=sleep', '--who=Steam',
                                  '--why=Downloading', '--mode=block', 'sleep', '60'],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (other.kill(), other.wait()))
        self.assertEqual(until_class('sleep')['text'], 'Sleep prevented (2)')

    # --- toggle ------------------------------------------------------------------------------

    def toggle(self, *arguments):
        return subprocess.run([HOST, '--keep-awake', '--toggle', *arguments], timeout=20,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)

    def test_toggle_starts_a_hold_that_outlives_it_and_ends_it(self):
        self.serve_logind()
        started = self.toggle('2h', '--display')
        self.assertEqual(started.returncode, 0, started.stderr)
        self.assertIn('awake for 2 h', started.stderr)
        # it holds as the toggle returns
        self.assertEqual(self.logind_locks(),
                         [('sleep:idle', 'Lumox', 'Kept awake for 2 h by you', 'block')])
        self.assertTrue(self.session.name_has_owner(BUS_NAME))
        ended = self.toggle()
        self.assertEqual(ended.returncode, 0, ended.stderr)
        self.assertIn('ended', ended.stderr)
        self.assertEqual(self.logind_locks(), [])  # let go before End answered
        wait_until(lambda: not self.session.name_has_owner(BUS_NAME), 'the hold ended')

    def test_toggle_ends_a_hold_started_otherwise_and_reports_a_refused_one(self):
        self.serve_logind()
        process = self.hold()
        self.held(process)
        self.assertEqual(self.toggle().returncode, 0)
        self.assertEqual(process.wait(timeout=10), 0)
        self.assertEqual(self.logind_locks(), [])
        logind = self.servers.pop()[0]  # no logind: the toggle says why and holds nothing
        logind.terminate()
        logind.wait()
        wait_until(lambda: not self.system.name_has_owner('org.freedesktop.login1'), 'no logind')
        refused = self.toggle('1h')
        self.assertEqual(refused.returncode, 1)
        self.assertIn('cannot keep the system awake', refused.stderr)
        self.assertFalse(self.session.name_has_owner(BUS_NAME))

    # --- the end of the time -----------------------------------------------------------------

    def test_the_end_is_told_with_a_button_that_holds_as_long_again(self):
        self.serve_logind()
        notifications = self.serve_notifications()
        process = self.hold('1s', '--notify')
        self.assertEqual(self.held(process), 'held 1 system')
        self.assertEqual(process.stdout.readline().strip(), 'released')
        wait_until(lambda: notifications.GetMethodCalls('Notify'), 'the notification')
        _, (app, _, _, summary, body, actions, _, _) = notifications.GetMethodCalls('Notify')[0]
        self.assertEqual((str(app), str(summary)), ('Lumox', 'Keep awake has ended'))
        self.assertEqual([str(a) for a in actions], ['extend', 'Keep awake for 1 s more'])
        self.assertEqual(self.logind_locks(), [])
        notifications.EmitSignal('org.freedesktop.Notifications', 'ActionInvoked', 'us',
                                 [dbus.UInt32(1), 'extend'])
        self.assertEqual(self.held(process), 'held 1 system')
        self.assertEqual(self.logind_locks(),
                         [('sleep', 'Lumox', 'Kept awake for 1 s by you', 'block')])
        # Offered again, and again taken: each press holds once more.
        for notification in (2, 3):
            self.assertEqual(process.stdout.readline().strip(), 'released')
            wait_until(lambda: len(notifications.GetMethodCalls('Notify')) == notification,
                       'told again')
            if notification == 3:
                break
            notifications.EmitSignal('org.freedesktop.Notifications', 'ActionInvoked', 'us',
                                     [dbus.UInt32(notification), 'extend'])
            self.assertEqual(self.held(process), 'held 1 system')
        notifications.EmitSignal('org.freedesktop.Notifications', 'NotificationClosed', 'uu',
                                 [dbus.UInt32(3), dbus.UInt32(2)])
        self.assertEqual(process.wait(timeout=10), 0)
        self.assertEqual(self.logind_locks(), [])

    def test_only_the_notification_servers_own_signals_are_taken(self):
        self.serve_logind()
        notifications = self.serve_notifications()
        process = self.hold('1s', '--notify')
        self.assertEqual(self.held(process), 'held 1 system')
        holder = self.unique_name_of(process)
        forger = dbus.bus.BusConnection(os.environ['DBUS_SESSION_BUS_ADDRESS'])
        self.addCleanup(forger.close)

        def forge(member, signature, *arguments):
            for destination in (None, holder):  # to everyone, and to the hold alone
                message = dbus.lowlevel.SignalMessage('/org/freedesktop/Notifications',
                                                      'org.freedesktop.Notifications', member)
                message.append(*arguments, signature=signature)
                if destination:
                    message.set_destination(destination)
                forger.send_message(message)
            forger.name_has_owner(BUS_NAME)  # answered once the bus has passed them on

        def server_sends(member, signature, *arguments):
            notifications.EmitSignal('org.freedesktop.Notifications', member, signature,
                                     list(arguments))

        self.assertEqual(process.stdout.readline().strip(), 'released')
        wait_until(lambda: notifications.GetMethodCalls('Notify'), 'the offer')
        # A forged close leaves the offer standing: the server's own button still holds.
        forge('NotificationClosed', 'uu', dbus.UInt32(1), dbus.UInt32(2))
        server_sends('ActionInvoked', 'us', dbus.UInt32(1), 'extend')
        self.assertEqual(self.held(process), 'held 1 system')
        self.assertEqual(process.stdout.readline().strip(), 'released')
        wait_until(lambda: len(notifications.GetMethodCalls('Notify')) == 2, 'offered again')
        # A forged press takes nothing: the server's own close ends the offer.
        forge('ActionInvoked', 'us', dbus.UInt32(2), 'extend')
        server_sends('NotificationClosed', 'uu', dbus.UInt32(2), dbus.UInt32(2))
        self.assertEqual(process.wait(timeout=10), 0)
        self.assertEqual(process.stdout.read().strip(), '')
        self.assertEqual(self.logind_locks(), [])

    def test_without_a_notification_server_the_time_up_ends_it(self):
        self.serve_logind()
        process = self.hold('1s', '--notify')
        self.held(process)
        self.assertEqual(process.wait(timeout=10), 0)
        wait_until(lambda: self.logind_locks() == [], 'the lock was let go')


if __name__ == '__main__':
    unittest.main(verbosity=2)
