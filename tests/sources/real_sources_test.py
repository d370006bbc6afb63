#!/usr/bin/python3
'''The report (the bundle's Lumox.rb with its collector) against real clients and the sources
they talk to: systemd-inhibit, gnome-session-inhibit and kde-inhibit against logind, the GNOME
session manager and PowerDevil, mocked with python3-dbusmock on private system and session
buses (templates/ follows the real D-Bus interfaces).

Usage: real_sources_test.py BUNDLE'''

import getpass
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import dbus
import dbusmock

TEMPLATES = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'templates')
sys.path.insert(0, TEMPLATES)
BUNDLE = sys.argv.pop(1) if len(sys.argv) > 1 else None
SLEEP = 'prevents Sleep'
DISPLAY = 'prevents Display Sleep'
HEADER_PREFIX = 'Lumox power report'


def template(name):
    return os.path.join(TEMPLATES, name + '.py')


class RealSourcesTest(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        os.environ['PYTHONPATH'] = TEMPLATES  # the templates share kde_forwarding
        cls.start_system_bus()
        cls.start_session_bus()
        cls.system = cls.get_dbus(system_bus=True)
        cls.session = cls.get_dbus(system_bus=False)
        cls.data = tempfile.mkdtemp(prefix='lumox-sources-')
        os.makedirs(os.path.join(cls.data, 'applications'))
        with open(os.path.join(cls.data, 'applications', 'org.gnome.Totem.desktop'), 'w') as f:
            f.write('[Desktop Entry]\nType=Application\nName=Videos\nIcon=org.gnome.Totem\n')

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.data)
        super().tearDownClass()

    def setUp(self):
        self.servers = []
        self.clients = []

    def tearDown(self):
        for client in self.clients:
            client.kill()
            client.wait()
        for server, name, bus in reversed(self.servers):  # logind last: the others use it
            server.terminate()
            server.wait()
            deadline = time.monotonic() + 5
            while bus.name_has_owner(name) and time.monotonic() < deadline:
                time.sleep(0.02)

    # --- the sources and their clients ----------------------------------------------------

    def serve(self, name, bus_name, system, parameters=None):
        server, _ = self.spawn_server_template(template(name), parameters or {},
                                               stdout=subprocess.DEVNULL, system_bus=system)
        self.servers.append((server, bus_name, self.system if system else self.session))

    def serve_logind(self):
        self.serve('logind_callers', 'org.freedesktop.login1', True)

    def serve_gnome(self):
        self.serve('gnome_session', 'org.gnome.SessionManager', False)

    def serve_kde(self, form):
        self.serve('powerdevil', 'org.kde.Solid.PowerManagement.PolicyAgent', False,
                   {'form': form})
        self.serve('kde_power', 'org.freedesktop.PowerManagement.Inhibit', False)
        self.serve('kde_screensaver', 'org.freedesktop.ScreenSaver', False)

    def client(self, *argv):
        self.clients.append(subprocess.Popen(argv, stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL))

    def inhibit(self, what, who, why, mode='block'):
        self.client('systemd-inhibit', f'--what={what}', f'--who={who}', f'--why={why}',
                    f'--mode={mode}', 'sleep', '60')

    def gnome_inhibit(self, app_id, reason, inhibit):
        self.client('gnome-session-inhibit', '--app-id', app_id, '--reason', reason,
                    '--inhibit', inhibit, '--inhibit-only')

    def wait_for(self, count, what):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if count() >= what:
                return
            time.sleep(0.05)
        self.fail(f'the clients did not take their {what} inhibitions: {count()}')

    def logind_locks(self):
        manager = self.system.get_object('org.freedesktop.login1', '/org/freedesktop/login1')
        return len(manager.ListInhibitors(dbus_interface='org.freedesktop.login1.Manager'))

    def gnome_inhibitors(self):
        manager = self.session.get_object('org.gnome.SessionManager', '/org/gnome/SessionManager')
        return len(manager.GetInhibitors(dbus_interface='org.gnome.SessionManager'))

    def gnome_inhibitor_calls(self):
        """How many calls each of the session manager's inhibitors has had."""
        manager = self.session.get_object('org.gnome.SessionManager', '/org/gnome/SessionManager')
        paths = manager.GetInhibitors(dbus_interface='org.gnome.SessionManager')
        return {str(path): len(self.session.get_object('org.gnome.SessionManager', path)
                               .GetCalls(dbus_interface='org.freedesktop.DBus.Mock'))
                for path in paths}

    def stop_server(self, bus_name):
        for entry in self.servers:
            server, name, bus = entry
            if name == bus_name:
                server.terminate()
                server.wait()
                self.servers.remove(entry)
                while bus.name_has_owner(name):
                    time.sleep(0.02)
                return

    def kde_inhibitions(self):
        agent = self.session.get_object('org.kde.Solid.PowerManagement.PolicyAgent',
                                        '/org/kde/Solid/PowerManagement/PolicyAgent')
        return len(agent.ListInhibitions(
            dbus_interface='org.kde.Solid.PowerManagement.PolicyAgent'))

    def refresh_kde(self):
        agent = self.session.get_object('org.kde.Solid.PowerManagement.PolicyAgent',
                                        '/org/kde/Solid/PowerManagement/PolicyAgent')
        agent.Refresh(dbus_interface='org.freedesktop.DBus.Mock')

    # --- the report -----------------------------------------------------------------------

    def report(self, env=None):
        # No runtime folder unless a test gives one: the user's own is left alone.
        environment = dict(os.environ, XDG_DATA_DIRS=self.data,
                           XDG_DATA_HOME=os.path.join(self.data, 'none'), XDG_RUNTIME_DIR='')
        environment.update(env or {})
        out = subprocess.run(['/usr/bin/ruby', os.path.join(BUNDLE, 'Contents/Resources/Lumox.rb')],
                             env=environment, capture_output=True, check=True, timeout=10)
        self.assertEqual(out.stderr, b'')
        lines = out.stdout.decode('utf-8').split('\n')
        self.assertTrue(lines[0].startswith(HEADER_PREFIX), lines[0])
        self.assertEqual(lines[1], '___')
        self.assertEqual(lines[-2:], ['___', ''])
        return lines[0], lines[2:-2]

    def assertEntries(self, expected, header=None):
        got_header, entries = self.report()
        if header:
            self.assertEqual(got_header, header)
        self.assertEqual(sorted(entries), sorted(e + '.' for e in expected))

    # --- the cases -------------------------------------------------------------------------

    def test_logind_kinds_and_modes(self):
        self.serve_logind()
        cases = [('sleep', 'Steam', 'Downloading', 'block', [f'Steam <- {SLEEP} (Downloading)']),
                 ('idle', 'mpv', 'Playing', 'block', [f'mpv <- {DISPLAY} (Playing)']),
                 ('sleep', 'backup', 'Nightly', 'block-weak', [f'backup <- {SLEEP} (Nightly)']),
                 ('idle', 'reader', 'Reading', 'block-weak', [f'reader <- {DISPLAY} (Reading)']),
                 ('sleep:idle', 'both', 'x', 'block', [f'both <- {SLEEP} (x)',
                                                        f'both <- {DISPLAY} (x)']),
                 ('sleep', 'NetworkManager', 'Before sleep', 'delay', []),
                 ('handle-lid-switch', 'Shell', 'Docked', 'block', []),
                 ('handle-power-key', 'Shell', 'Key', 'block', []),
                 ('shutdown', 'apt', 'Upgrading', 'block', [])]
        for what, who, why, mode, _ in cases:
            self.inhibit(what, who, why, mode)
        self.wait_for(self.logind_locks, len(cases))
        self.assertEntries([e for case in cases for e in case[4]],
                           header='Lumox power report from logind')

    def test_gnome_flags_and_its_summary_lock(self):
        self.serve_logind()
        self.serve_gnome()
        for app, inhibit in [('logout', 'logout'), ('switch', 'switch-user'),
                             ('suspend', 'suspend'), ('idle', 'idle'), ('both', 'suspend:idle'),
                             ('mount', 'automount')]:
            self.gnome_inhibit(app, 'Because', inhibit)
        # gnome-session's own lock, and an application that takes one worded just like it
        self.inhibit('sleep', getpass.getuser(), 'user session inhibited')
        self.wait_for(self.gnome_inhibitors, 6)
        self.wait_for(self.logind_locks, 2)
        self.assertEntries([f'suspend <- {SLEEP} (Because)', f'idle <- {DISPLAY} (Because)',
                            f'both <- {SLEEP} (Because)', f'both <- {DISPLAY} (Because)',
                            f'{getpass.getuser()} <- {SLEEP} (user session inhibited)'],
                           header='Lumox power report from logind, GNOME session')

    def test_kde_forms_and_the_logind_locks_it_mirrors(self):
        for form in ['pairs', 'lists', 'active']:
            with self.subTest(form=form):
                try:
                    self.kde_case(form)
                finally:
                    self.tearDown()
                    self.setUp()

    def kde_case(self, form):
        self.serve_logind()
        self.serve_kde(form)
        self.client('kde-inhibit', '--power', 'sleep', '60')
        self.client('kde-inhibit', '--screenSaver', 'sleep', '60')
        self.inhibit('sleep', 'Steam', 'Downloading')
        self.inhibit('idle', 'mpv', 'Playing')
        self.wait_for(self.logind_locks, 2)
        self.wait_for(self.kde_inhibitions, 4)  # two of its own, two copies of logind's
        self.refresh_kde()
        _, entries = self.report()
        logind = [f'Steam <- {SLEEP} (Downloading).', f'mpv <- {DISPLAY} (Playing).']
        kde = [e for e in entries if e not in logind]
        self.assertEqual(sorted(e for e in entries if e in logind), sorted(logind), entries)
        # Plasma before 6.5 does not say what an inhibition holds off: both show as Sleep.
        self.assertEqual(len(kde), 2, entries)
        self.assertEqual(sum(f'<- {DISPLAY}' in e for e in kde), 1 if form == 'active' else 0,
                         kde)

    def test_hostile_texts_keep_every_row_whole_and_forge_no_flag(self):
        self.serve_logind()
        hostile = ['a.b', '<- x', 'c<d', 'e___f', 'g|h', 'line\nbreak', 'c0\x01\x1b[31m',
                   'c1\u009b31m\u0085', 'prevents Sleep', '\U0001F600.', 'r' * 100_000]
        for text in hostile:
            self.inhibit('idle', text, text)
        self.wait_for(self.logind_locks, len(hostile))
        _, entries = self.report()
        self.assertEqual(len(entries), len(hostile), entries)
        for entry in entries:
            self.assertEqual(entry.count('<'), 1, entry)
            self.assertEqual(entry.count('.'), 1, entry)
            self.assertTrue(entry.endswith('.'), entry)
            self.assertEqual(entry.count('prevents Display Sleep'), 1, entry)
            self.assertNotIn('prevents Sleep', entry)
            self.assertNotIn('___', entry)
            self.assertFalse(any(ord(c) < 0x20 or 0x7f <= ord(c) <= 0x9f for c in entry), entry)

    def test_application_ids_read_as_names(self):
        self.serve_logind()
        self.serve_gnome()
        self.gnome_inhibit('org.gnome.Totem', 'Film', 'idle')
        self.gnome_inhibit('org.example.NoEntry', 'Work', 'idle')
        self.wait_for(self.gnome_inhibitors, 2)
        self.assertEntries([f'Videos <- {DISPLAY} (Film)', f'NoEntry <- {DISPLAY} (Work)'])

    def test_each_gnome_inhibitor_is_asked_once(self):
        runtime = tempfile.mkdtemp(prefix='lumox-runtime-')
        self.addCleanup(shutil.rmtree, runtime)
        env = {'XDG_RUNTIME_DIR': runtime}
        self.serve_gnome()
        self.gnome_inhibit('org.example.First', 'One', 'idle')
        self.gnome_inhibit('org.example.Second', 'Two', 'idle')
        self.wait_for(self.gnome_inhibitors, 2)
        first = self.report(env)
        self.assertEqual(sorted(first[1]), [f'First <- {DISPLAY} (One).',
                                            f'Second <- {DISPLAY} (Two).'])
        asked = self.gnome_inhibitor_calls()
        self.assertEqual(sorted(asked.values()), [3, 3])  # its application, reason and flags
        # The manager is asked for its list on every run; what it listed before, not again.
        self.assertEqual(self.report(env), first)
        self.assertEqual(self.gnome_inhibitor_calls(), asked)
        self.gnome_inhibit('org.example.Third', 'Three', 'idle')
        self.wait_for(self.gnome_inhibitors, 3)
        self.assertIn(f'Third <- {DISPLAY} (Three).', self.report(env)[1])
        now = self.gnome_inhibitor_calls()
        self.assertEqual({path: now[path] for path in asked}, asked)
        self.assertEqual(sorted(now.values()), [3, 3, 3])
        # Without the runtime folder every inhibitor is asked on every run.
        self.report()
        self.assertEqual(sorted(self.gnome_inhibitor_calls().values()), [6, 6, 6])

        # A session manager started anew counts its paths from the start again.
        for client in self.clients:
            client.kill()
            client.wait()
        self.clients = []
        self.stop_server('org.gnome.SessionManager')
        self.serve_gnome()
        self.gnome_inhibit('org.example.Later', 'Again', 'idle')
        self.wait_for(self.gnome_inhibitors, 1)
        self.assertIn('/org/gnome/SessionManager/Inhibitor1', self.gnome_inhibitor_calls())
        later = self.report(env)
        self.assertEqual(later[1], [f'Later <- {DISPLAY} (Again).'])
        # What was kept and no longer reads whole is as good as nothing.
        kept = os.path.join(runtime, 'lumox', 'gnome-inhibitors')
        with open(kept, 'r+b') as f:
            f.truncate(os.path.getsize(kept) - 3)
        self.assertEqual(self.report(env), later)
        self.assertEqual(list(self.gnome_inhibitor_calls().values()), [6])
        self.assertEqual(self.report(env), later)
        self.assertEqual(list(self.gnome_inhibitor_calls().values()), [6])

    def test_no_source_at_all(self):
        header, entries = self.report({'DBUS_SYSTEM_BUS_ADDRESS': 'unix:path=/nonexistent',
                                       'DBUS_SESSION_BUS_ADDRESS': 'unix:path=/nonexistent'})
        self.assertEqual((header, entries), ('Lumox power report: no source answered', []))


if __name__ == '__main__':
    if not BUNDLE:
        sys.exit(__doc__)
    unittest.main()
