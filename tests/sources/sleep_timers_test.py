#!/usr/bin/python3
'''The sleep timers in the real module's notifications while their sources change under it:
logind and UPower (python3-dbusmock's own templates) on a private system bus, GNOME's settings
in a real dconf on a private session bus. The module keeps its answers between polls and
follows the sources' signals, so each change must show within a poll or two. The time left
until each sleeps follows a stand-in for mutter's idle monitor (templates/), the user's activity,
each of the report's flags, and the monitor going away; under KDE, org.freedesktop.ScreenSaver's
idle time, and its 0 on Wayland taken for none.

Usage: sleep_timers_test.py BUNDLE HOST'''

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import dbus
import dbusmock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../support'))
from buses import data_notifications, matches, until_the_host_listens  # noqa: E402
from bundle_copy import copy_bundle  # noqa: E402

BUNDLE = sys.argv.pop(1) if len(sys.argv) > 2 else None
HOST = sys.argv.pop(1) if BUNDLE else None
REPORT = '#!/usr/bin/ruby\nputs "Lumox power report\\n___\\n___"\n'
TEMPLATES = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'templates')
MINUTE_USEC = 60 * 1000 * 1000
MONITOR = 'org.gnome.Mutter.IdleMonitor'
MONITOR_PATH = '/org/gnome/Mutter/IdleMonitor/Core'


class SleepTimersTest(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        cls.start_system_bus()
        cls.start_session_bus()
        cls.system = cls.get_dbus(system_bus=True)
        cls.dir = tempfile.mkdtemp(prefix='lumox-timers-')
        cls.bundle = copy_bundle(BUNDLE, cls.dir, REPORT)
        runtime = os.path.join(cls.dir, 'runtime')
        os.mkdir(runtime, 0o700)
        cls.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(cls.dir, 'config'),
                       XDG_RUNTIME_DIR=runtime, XDG_CURRENT_DESKTOP='')
        cls.env.pop('GSETTINGS_BACKEND', None)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)
        super().tearDownClass()

    def serve(self, template, bus_name, parameters):
        server, _ = self.spawn_server_template(template, parameters, stdout=subprocess.DEVNULL)
        stopped = []

        def stop():
            if stopped:
                return
            stopped.append(True)
            server.terminate()
            server.wait()
            deadline = time.monotonic() + 5
            while self.system.name_has_owner(bus_name) and time.monotonic() < deadline:
                time.sleep(0.02)
        self.addCleanup(stop)
        return stop

    def serve_logind(self, action, minutes):
        return self.serve('logind', 'org.freedesktop.login1',
                          {'IdleAction': action,
                           'IdleActionUSec': dbus.UInt64(minutes * MINUTE_USEC)})

    def serve_upower(self, on_battery):
        return self.serve('upower', 'org.freedesktop.UPower', {'OnBattery': on_battery})

    def set_on_battery(self, on_battery):
        upower = self.system.get_object('org.freedesktop.UPower', '/org/freedesktop/UPower')
        upower.Set('org.freedesktop.UPower', 'OnBattery', dbus.Boolean(on_battery),
                   dbus_interface=dbus.PROPERTIES_IFACE)

    def start_dconf(self):
        dconf = subprocess.Popen(['/usr/libexec/dconf-service'], env=self.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (dconf.terminate(), dconf.wait()))
        session = self.get_dbus(system_bus=False)
        deadline = time.monotonic() + 5
        while not session.name_has_owner('ca.desrt.dconf') and time.monotonic() < deadline:
            time.sleep(0.02)

    def gsettings(self, schema, key, value):
        subprocess.run(['gsettings', 'set', schema, key, value], env=self.env, check=True)

    def start_module(self, desktop):
        env = dict(self.env, XDG_CURRENT_DESKTOP=desktop)
        self.host = subprocess.Popen([HOST, '--json'], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (self.host.kill(), self.host.wait(), self.host.stdout.close()))
        until_the_host_listens(self.host, HOST, env)
        module = subprocess.Popen([os.path.join(self.bundle, 'Contents/MacOS/Lumox')], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (module.kill(), module.wait()))

    def expect_keys(self, keys, wanted, within=15):
        '''Waits for a notification whose `keys` are as `wanted` (see `matches`).'''
        seen = []
        for payload in data_notifications(self.host, within):
            seen.append(tuple(payload.get(key) for key in keys))
            if all(matches(value, want) for value, want in zip(seen[-1], wanted)):
                return
        self.fail(f'no notification with {keys} as {wanted}; seen {seen}')

    def expect(self, system, display, within=15):
        '''Waits for a notification with these timers.'''
        self.expect_keys(('systemSleep', 'displaySleep'), (system, display), within)

    def test_logind_idle_action_across_restarts_of_logind(self):
        stop = self.serve_logind('suspend', 30)
        self.start_module('')
        self.expect('30 Min.', None)
        stop()
        self.expect(None, None)
        self.serve_logind('hibernate', 45)
        self.expect('45 Min.', None)  # a new owner of logind's name is asked again
        self.serve_upower(False)
        self.expect('45 Min.', None)

    def test_gnome_timers_follow_the_power_source_and_the_settings(self):
        self.start_dconf()
        power = 'org.gnome.settings-daemon.plugins.power'
        for source, seconds in [('ac', '1200'), ('battery', '600')]:
            self.gsettings(power, f'sleep-inactive-{source}-timeout', seconds)
            self.gsettings(power, f'sleep-inactive-{source}-type', 'suspend')
        self.gsettings('org.gnome.desktop.session', 'idle-delay', '300')
        self.serve_logind('ignore', 0)
        stop_upower = self.serve_upower(False)
        self.start_module('GNOME')
        self.expect('20 Min.', '5 Min.')
        self.set_on_battery(True)
        self.expect('10 Min.', '5 Min.')
        self.gsettings('org.gnome.desktop.session', 'idle-delay', '120')
        self.expect('10 Min.', '2 Min.')
        self.gsettings(power, 'sleep-inactive-battery-type', 'nothing')
        self.expect('0 Min.', '2 Min.')
        self.set_on_battery(False)
        self.expect('20 Min.', '2 Min.')
        stop_upower()
        self.serve_upower(True)  # a new UPower is asked again
        self.expect('0 Min.', '2 Min.')


    def report(self, *rows):
        '''The report each following poll runs: these rows.'''
        script = os.path.join(self.bundle, 'Contents/Resources/Lumox.rb')

        def write(text):
            with open(script, 'w') as f:
                f.write(text)
        self.addCleanup(write, REPORT)
        entries = ''.join(f'{row}.\\n' for row in rows)
        write(f'#!/usr/bin/ruby\nprint "Lumox power report\\n___\\n{entries}___\\n"\n')

    def expect_left(self, system, display, within=15):
        '''Waits for a notification whose time left is in these ranges.'''
        self.expect_keys(('systemSleepIn', 'displaySleepIn'), (system, display), within)

    def serve_monitor(self, idle_ms):
        '''A stand-in for mutter's idle monitor, the user idle for `idle_ms`.'''
        monitor, _ = self.spawn_server_template(
            os.path.join(TEMPLATES, 'mutter_idle_monitor.py'),
            {'idle_ms': dbus.UInt64(idle_ms)}, stdout=subprocess.DEVNULL)
        self.addCleanup(lambda: (monitor.terminate(), monitor.wait()))
        return monitor

    def stop_monitor(self, monitor):
        monitor.terminate()
        monitor.wait()
        session = self.get_dbus(system_bus=False)
        deadline = time.monotonic() + 5
        while session.name_has_owner(MONITOR) and time.monotonic() < deadline:
            time.sleep(0.02)

    def monitor_mock(self, method, *arguments):
        monitor = self.get_dbus(system_bus=False).get_object(MONITOR, MONITOR_PATH)
        return monitor.get_dbus_method(method, 'org.freedesktop.DBus.Mock')(*arguments)

    def user(self, idle_ms):
        '''The user's last input `idle_ms` ago (0: now).'''
        self.monitor_mock('ResetIdletime', dbus.UInt64(idle_ms))

    def gnome_timers(self):
        '''GNOME's settings: the system sleeps after 20 minutes, the display after 5.'''
        self.start_dconf()
        power = 'org.gnome.settings-daemon.plugins.power'
        self.gsettings(power, 'sleep-inactive-ac-timeout', '1200')
        self.gsettings(power, 'sleep-inactive-ac-type', 'suspend')
        self.gsettings('org.gnome.desktop.session', 'idle-delay', '300')

    def expect_left_in_each_of_next(self, count, system, display):
        '''The next `count` notifications, each of them, with their time left in these ranges:
        what the module takes in between two polls shows in the second.'''
        for _ in range(count):
            payload = next(data_notifications(self.host, 15), None)
            if payload is None:
                self.fail('no notification')
            left = tuple(payload.get(key) for key in ('systemSleepIn', 'displaySleepIn'))
            self.assertTrue(None not in left and left[0] in system and left[1] in display,
                            f'time left {left}, not in {(system, display)}')

    def test_an_idle_watch_fired_at_once_leaves_the_idle_time_learnt(self):
        '''mutter fires an idle watch at once when it is set while the user is idle past its
        interval already: for a module that starts, and for one that asks a restarted monitor
        again, while the user is away. That says "idle for at least 5 s", not "since 5 s ago".'''
        self.gnome_timers()
        monitor = self.serve_monitor(60000)
        self.start_module('GNOME')
        self.expect_left(range(1120, 1141), range(220, 241))  # a minute idle
        self.expect_left_in_each_of_next(2, range(1100, 1141), range(200, 241))
        self.stop_monitor(monitor)
        self.expect_left(None, None)
        self.serve_monitor(600_000)  # ten minutes idle: past the display's timer
        self.expect_left(range(580, 601), range(0, 1))
        self.expect_left_in_each_of_next(2, range(560, 601), range(0, 1))

    def test_watch_fired_is_taken_only_from_the_monitor(self):
        '''A second peer's WatchFired for the module's watches, sent to everyone or to the
        module alone, changes nothing.'''
        self.gnome_timers()
        self.serve_monitor(60000)
        self.start_module('GNOME')
        self.expect_left(range(1120, 1141), range(220, 241))
        watches = self.monitor_mock('Watches')
        self.assertEqual(len(watches['clients']), 1, watches)
        forger = dbus.bus.BusConnection(os.environ['DBUS_SESSION_BUS_ADDRESS'])
        self.addCleanup(forger.close)
        for destination in (None, watches['clients'][0]):
            with self.subTest(sent_to=destination or 'everyone'):
                for watch in [*watches['active'], *watches['idle']]:  # the user back, then away
                    message = dbus.lowlevel.SignalMessage(MONITOR_PATH, MONITOR, 'WatchFired')
                    message.append(dbus.UInt32(watch))
                    if destination:
                        message.set_destination(destination)
                    forger.send_message(message)
                forger.flush()
                self.expect_left_in_each_of_next(2, range(1080, 1141), range(180, 241))

    def test_the_time_left_follows_the_idle_time_the_user_and_each_flag(self):
        self.gnome_timers()
        serve_monitor, stop, user = self.serve_monitor, self.stop_monitor, self.user

        monitor = serve_monitor(60000)
        self.start_module('GNOME')
        self.expect_left(range(1120, 1141), range(220, 241))  # a minute idle
        user(0)  # the user is back: the monitor's watch tells at once
        self.expect_left(range(1195, 1201), range(295, 301))
        # The user stopped: after a few seconds the idle time grows again.
        self.expect_left(range(1170, 1195), range(270, 295), within=40)
        stop(monitor)
        self.expect_left(None, None)  # no idle time: no guess
        self.expect_keys(('idleSeconds',), (None,))
        monitor = serve_monitor(1_300_000)  # a new monitor is asked anew: idle past both timers
        self.expect_left(range(0, 1), range(0, 1))
        user(0)
        self.report('Videos <- prevents Display Sleep (Playing a film)')
        self.expect_left(None, None)  # the display is held awake, and so the system
        self.expect_keys(('idleSeconds',), (range(0, 30),))  # the idle time is told all the same
        self.report('Steam <- prevents Sleep (Downloading)')
        self.expect_left(None, range(250, 301))  # the display still turns off
        self.report()
        self.expect_left(range(1150, 1201), range(250, 301))

    def test_the_time_left_under_kde_and_its_wayland_zero(self):
        config = os.path.join(self.env['XDG_CONFIG_HOME'], 'powerdevilrc')
        os.makedirs(os.path.dirname(config), exist_ok=True)
        with open(config, 'w') as f:
            f.write('[AC][SuspendAndShutdown]\nAutoSuspendIdleTimeoutSec=900\n\n'
                    '[AC][Display]\nTurnOffDisplayIdleTimeoutSec=300\n')
        self.addCleanup(os.remove, config)
        # The template shares kde_forwarding, in this process and in the mock's.
        sys.path.insert(0, TEMPLATES)
        os.environ['PYTHONPATH'] = TEMPLATES
        saver, _ = self.spawn_server_template(os.path.join(TEMPLATES, 'kde_screensaver.py'),
                                              {'idle_ms': dbus.UInt64(60000)},
                                              stdout=subprocess.DEVNULL)
        self.addCleanup(lambda: (saver.terminate(), saver.wait()))
        self.start_module('KDE')
        self.expect_left(range(820, 841), range(220, 241))
        saver.terminate()
        saver.wait()
        # On Wayland KDE answers 0, which is no idle time: nothing is told.
        saver, _ = self.spawn_server_template(os.path.join(TEMPLATES, 'kde_screensaver.py'),
                                              {'wayland': True}, stdout=subprocess.DEVNULL)
        self.addCleanup(lambda: (saver.terminate(), saver.wait()))
        self.expect_left(None, None)


if __name__ == '__main__':
    if not HOST:
        sys.exit(__doc__)
    unittest.main()
