#!/usr/bin/python3
'''lumox-tray on a private session bus, with a StatusNotifierWatcher of the test's own and the
real module (a copy of the built bundle with a fixture report): registration and
re-registration, the item's properties, its signals on a change and only then, the menu for the
rows and timers, the "not running" state with its Start item, and Quit; clicks as
libdbusmenu-glib's own client sends them, menu ids that stay with their items, and the tooltip
in the markup of each kind of host.

Usage: tray_test.py BUNDLE TRAY'''

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../support'))
from buses import PrivateBus  # noqa: E402
from bundle_copy import copy_bundle  # noqa: E402
from processes import alive, descendants, end, executable  # noqa: E402

import gi
gi.require_version('Pango', '1.0')
from gi.repository import Gio, GLib, Pango  # noqa: E402

BUNDLE, TRAY = (sys.argv.pop(1), sys.argv.pop(1)) if len(sys.argv) > 2 else (None, None)
ITEM = 'org.kde.StatusNotifierItem'
MENU = 'com.canonical.dbusmenu'
WATCHER = 'org.kde.StatusNotifierWatcher'
WATCHER_XML = '''<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
</interface></node>'''
CLICK = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'dbusmenu_click.py')
LONG = 'L' * 5000
# The Keep awake entry before Quit while it does not hold; its submenu has the choices
# (tests/tray/keep_awake_tray_test.py).
KEEP_AWAKE = ['---', 'Keep awake']
REPORT = ('print "head\\n___\\n'
          'my_app <b>&amp; \\u{1F600}\\e[31m <- prevents Sleep (x_y).\\n'
          + LONG + ' <- prevents Display Sleep.\\n___\\n"\n')


# The history's section, with no record in the test's state folder yet.
LAST_DAY = ['---', 'Last 24 hours', 'Nothing the record shows', 'Open the chart']

class TrayTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='lumox-tray-')
        self.addCleanup(shutil.rmtree, self.dir)
        bus = PrivateBus()
        self.addCleanup(bus.stop)
        address = bus.address
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address,
                        DBUS_SYSTEM_BUS_ADDRESS='unix:path=' + os.path.join(self.dir, 'none'),
                        XDG_CURRENT_DESKTOP='', XDG_CONFIG_HOME=self.dir,
                        XDG_DATA_DIRS=self.dir, XDG_DATA_HOME=self.dir,
                        XDG_STATE_HOME=os.path.join(self.dir, 'state'))
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.bundle = copy_bundle(BUNDLE, self.dir, REPORT)
        self.registered, self.signals, self.kills, self.polls = [], [], [], []
        self.bus.signal_subscribe(None, ITEM, None, '/StatusNotifierItem', None, 0,
                                  lambda *a: self.signals.append(a[4]))
        self.bus.signal_subscribe(None, MENU, None, '/MenuBar', None, 0,
                                  lambda *a: self.signals.append(a[4]))
        self.bus.signal_subscribe(None, 'qelo.DistributedNotificationCenter', 'Notification',
                                  None, 'qelo.LumoxKill', 0, lambda *a: self.kills.append(a))
        self.bus.signal_subscribe(None, 'qelo.DistributedNotificationCenter', 'Notification',
                                  None, 'qelo.LumoxGotdata', 0, lambda *a: self.polls.append(a))
        self.watcher = None
        self.serve_watcher()

    def serve_watcher(self):
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]

        def call(_bus, _sender, _path, _interface, _method, parameters, invocation):
            self.registered.append(parameters.unpack()[0])
            invocation.return_value(None)

        self.watcher_object = self.bus.register_object('/StatusNotifierWatcher', info, call)
        self.watcher = Gio.bus_own_name_on_connection(self.bus, WATCHER, 0, None, None)

    def drop_watcher(self):
        Gio.bus_unown_name(self.watcher)
        self.bus.unregister_object(self.watcher_object)

    def pump(self, until, timeout):
        deadline = time.monotonic() + timeout
        context = GLib.MainContext.default()
        while time.monotonic() < deadline:
            if until():
                return True
            context.iteration(False)
            time.sleep(0.01)
        return until()

    def start_tray(self, *options, stderr=subprocess.DEVNULL):
        tray = subprocess.Popen([TRAY, '--bundle', self.bundle, *options], env=self.env,
                                stdout=subprocess.DEVNULL, stderr=stderr)
        self.addCleanup(self.stop_all, tray)
        self.assertTrue(self.pump(lambda: self.registered, 5), 'the tray did not register')
        self.service = self.registered[-1]
        return tray

    def modules(self, tray):
        '''The modules that `tray` runs as its children.'''
        return [pid for pid in descendants(tray.pid)
                if executable(pid) == os.path.join(self.bundle, 'Contents/MacOS/Lumox')]

    def stop_all(self, tray):
        # The tray ends the module it started; what outlives a tray that fails to is ended too.
        left = self.modules(tray)
        tray.terminate()
        tray.wait()
        self.assertTrue(self.pump(lambda: not any(alive(pid) for pid in left), 10),
                        'the tray left its module running')
        end(left)

    def settled(self):
        '''Returns once the tray has handled what the bus gave it before: it answers a call
        only after the messages that came first, and its signals come before its answer.'''
        self.get('/StatusNotifierItem', ITEM, 'Id')
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass

    def get(self, path, interface, name):
        reply = self.bus.call_sync(self.service, path, 'org.freedesktop.DBus.Properties', 'Get',
                                   GLib.Variant('(ss)', (interface, name)), None, 0, 2000, None)
        return reply.unpack()[0]

    def layout(self):
        reply = self.bus.call_sync(self.service, '/MenuBar', MENU, 'GetLayout',
                                   GLib.Variant('(iias)', (0, -1, [])), None, 0, 2000, None)
        _revision, (_root, _props, children) = reply.unpack()
        return [(child[0], child[1]) for child in children]

    def labels(self):
        return [props.get('label', '---' if props.get('type') == 'separator' else '')
                for _, props in self.layout()]

    def pixmaps(self):
        pixmaps = self.get('/StatusNotifierItem', ITEM, 'IconPixmap')
        sizes = sorted(width for width, _, _ in pixmaps)
        self.assertGreaterEqual(len(sizes), 3)
        self.assertIn(22, sizes)
        for width, height, argb in pixmaps:
            self.assertEqual(len(argb), width * height * 4)
            self.assertTrue(any(argb[0::4]), 'a pixmap without one opaque pixel')
        return pixmaps

    def click(self, label):
        self.click_id(next(i for i, props in self.layout() if props.get('label') == label))

    def click_id(self, item):
        self.bus.call_sync(self.service, '/MenuBar', MENU, 'Event',
                           GLib.Variant('(isvu)', (item, 'clicked', GLib.Variant('i', 0), 0)),
                           None, 0, 2000, None)

    def event_group(self, ids):
        '''The ids the tray reports unknown, or the D-Bus error it answers with.'''
        events = [(i, 'clicked', GLib.Variant('i', 0), 0) for i in ids]
        try:
            reply = self.bus.call_sync(self.service, '/MenuBar', MENU, 'EventGroup',
                                       GLib.Variant('(a(isvu))', (events,)), None, 0, 2000, None)
        except GLib.Error as error:
            return Gio.DBusError.get_remote_error(error)
        return reply.unpack()[0]

    def ids(self):
        return {props.get('label', f'--- {i}'): i for i, props in self.layout()}

    def monitor_menu_calls(self):
        '''A function that gives the members of the menu calls anyone sent since this call, as
        the bus's monitor saw them.'''
        path = os.path.join(self.dir, 'monitor.log')

        def text():
            with open(path) as f:
                return f.read()
        with open(path, 'w') as log:
            monitor = subprocess.Popen(
                ['dbus-monitor', '--address', self.env['DBUS_SESSION_BUS_ADDRESS'], '--monitor',
                 f"type='method_call',interface='{MENU}'"], stdout=log, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (monitor.terminate(), monitor.wait()))
        # It says that it lost its name once it monitors.
        self.assertTrue(self.pump(lambda: 'NameLost' in text(), 10))
        return lambda: re.findall(r'member=(\w+)', text().split('NameLost', 1)[1])

    def test_the_tray_shows_the_module_and_follows_it(self):
        tray = self.start_tray()
        self.assertEqual(self.service, f'org.kde.StatusNotifierItem-{tray.pid}-1')
        self.assertEqual(self.get('/StatusNotifierItem', ITEM, 'Category'), 'ApplicationStatus')
        self.assertEqual(self.get('/StatusNotifierItem', ITEM, 'Id'), 'lumox')
        self.assertEqual(self.get('/StatusNotifierItem', ITEM, 'Title'), 'Lumox')
        self.assertEqual(self.get('/StatusNotifierItem', ITEM, 'Menu'), '/MenuBar')
        self.assertTrue(self.get('/StatusNotifierItem', ITEM, 'ItemIsMenu'))
        theme = self.get('/StatusNotifierItem', ITEM, 'IconThemePath')
        # Hosts that search the item's folder alone (Waybar) need a theme index there.
        self.assertTrue(os.path.exists(f'{theme}/hicolor/index.theme'))
        for name in ['lumox-idle', 'lumox-sleep', 'lumox-display']:
            self.assertTrue(os.path.exists(f'{theme}/hicolor/scalable/apps/{name}.svg'), name)
            self.assertTrue(os.path.exists(f'{theme}/hicolor/symbolic/apps/{name}-symbolic.svg'))
        self.assertEqual(self.get('/StatusNotifierItem', ITEM, 'IconName'), 'lumox-idle')
        self.assertEqual(self.labels()[0], 'Waiting for Lumox')
        # Visible while waiting too: panels hide a Passive item, and its menu with it.
        self.assertEqual(self.get('/StatusNotifierItem', ITEM, 'Status'), 'Active')
        idle_pixmaps = self.pixmaps()

        # The first poll: the display is kept awake.
        self.assertTrue(self.pump(lambda: 'NewIcon' in self.signals, 10))
        self.assertEqual(self.get('/StatusNotifierItem', ITEM, 'IconName'), 'lumox-display')
        self.assertEqual(self.get('/StatusNotifierItem', ITEM, 'Status'), 'Active')
        self.settled()  # the signals sent after NewIcon
        self.assertEqual(sorted(set(self.signals)), ['LayoutUpdated', 'NewIcon', 'NewToolTip'])
        self.assertNotEqual(self.pixmaps(), idle_pixmaps)
        self.assertEqual(self.get('/StatusNotifierItem', ITEM, 'IconAccessibleDesc'),
                         'Lumox: Display kept awake (2)')
        labels = self.labels()
        self.assertEqual(labels[0],
                         'my__app <b>&amp; \U0001F600\ufffd[31m — keeps the system awake: x__y')
        self.assertEqual(labels[1], LONG + ' — keeps the display on')
        app = 'my__app <b>&amp; \U0001F600\ufffd[31m'
        self.assertEqual(labels[2:], ['---', f"Won't sleep: {app}, {LONG}",
                                      f'Display stays on: {LONG}', 'System sleep: not known',
                                      'Display sleep: not known', *LAST_DAY, *KEEP_AWAKE, '---',
                                      'Quit Lumox'])
        _, title, body = [self.get('/StatusNotifierItem', ITEM, 'ToolTip')[i] for i in (0, 2, 3)]
        self.assertEqual(title, 'Lumox: Display kept awake (2)')
        self.assertTrue(body.startswith('my_app &lt;b&gt;&amp;amp; \U0001F600\ufffd[31m — keeps'),
                        body)
        # GTK's trays (xfce4-panel, Waybar) read it as Pango markup: each line as it stands.
        _, _, text, _ = Pango.parse_markup(body, -1, '\0')
        self.assertEqual(text.split('\n')[0], 'my_app <b>&amp; \U0001F600\ufffd[31m — keeps the '
                         'system awake: x_y')
        self.assertEqual(text.split('\n')[-2:], ['System sleep: not known',
                                                 'Display sleep: not known'])
        row = next(props for _, props in self.layout() if props.get('label') == labels[0])
        self.assertEqual(row.get('icon-name'), 'application-x-executable')

        # The next poll says the same: nothing is signalled.
        self.settled()
        self.signals.clear()
        polls = len(self.polls)
        self.assertTrue(self.pump(lambda: len(self.polls) > polls, 10))
        self.settled()
        self.assertEqual(self.signals, [])

        # A panel that restarts gets the item again.
        self.drop_watcher()
        self.settled()
        self.serve_watcher()
        self.assertTrue(self.pump(lambda: len(self.registered) >= 2, 5))

        # The module is the tray's own, and Quit ends it by its pid, no other module.
        [module] = self.modules(tray)
        self.click('Quit Lumox')
        self.assertTrue(self.pump(lambda: tray.poll() is not None, 5))
        self.assertEqual(tray.returncode, 0)
        self.assertTrue(self.pump(lambda: not alive(module), 10))
        self.assertEqual(self.kills, [])

    def test_a_module_that_crashed_is_started_again_and_one_asked_to_quit_is_not(self):
        tray = self.start_tray()
        self.assertTrue(self.pump(lambda: self.labels()[0] != 'Waiting for Lumox', 20))
        [module] = self.modules(tray)
        os.kill(module, signal.SIGKILL)
        # Not running at once, not after three silent intervals.
        self.assertTrue(self.pump(lambda: self.labels()[0] == 'Lumox is not running', 3))
        self.assertTrue(self.pump(lambda: self.modules(tray) not in ([], [module]), 10))
        self.assertTrue(self.pump(lambda: self.labels()[0].startswith('my__app'), 20))

        # A kill notification ends it for good.
        [module] = self.modules(tray)
        self.bus.emit_signal(None, '/qelo/DistributedNotificationCenter',
                             'qelo.DistributedNotificationCenter', 'Notification',
                             GLib.Variant('(ssa{sv})', ('qelo.LumoxKill', '', {})))
        self.assertTrue(self.pump(lambda: not alive(module), 10))
        self.assertTrue(self.pump(lambda: self.labels()[0] == 'Lumox is not running', 3))
        self.pump(lambda: self.modules(tray), 3)  # a restart would come within a second
        self.assertEqual(self.modules(tray), [])

    def test_the_menu_root_and_a_dropped_item(self):
        self.start_tray('--no-start')
        # Menu libraries ask for the root item's properties as for any other.
        heading = self.ids()['Waiting for Lumox']
        reply = self.bus.call_sync(self.service, '/MenuBar', MENU, 'GetGroupProperties',
                                   GLib.Variant('(aias)', ([0, heading], [])), None, 0, 2000,
                                   None)
        properties = dict(reply.unpack()[0])
        self.assertEqual(properties[0], {'children-display': 'submenu'})
        self.assertEqual(properties[heading], {'label': 'Waiting for Lumox', 'enabled': False})
        reply = self.bus.call_sync(self.service, '/MenuBar', MENU, 'GetProperty',
                                   GLib.Variant('(is)', (0, 'children-display')), None, 0, 2000,
                                   None)
        self.assertEqual(reply.unpack()[0], 'submenu')

        # A watcher that drops the item (GNOME's does, when it failed to set it up) gets it
        # again, and one that drops it over and over gets it at longer and longer intervals.
        unique = self.bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus',
                                    'org.freedesktop.DBus', 'GetNameOwner',
                                    GLib.Variant('(s)', (self.service,)), None, 0, 2000,
                                    None).unpack()[0]
        # Another item's drop is none of its business (a registration would follow in 1 s).
        count = len(self.registered)
        self.bus.emit_signal(None, '/StatusNotifierWatcher', WATCHER,
                             'StatusNotifierItemUnregistered',
                             GLib.Variant('(s)', ('org.kde.StatusNotifierItem-1-1',)))
        self.pump(lambda: len(self.registered) > count, 2)
        self.assertEqual(len(self.registered), count)
        times = []
        for dropped in [self.service, unique + '/StatusNotifierItem', self.service]:
            count = len(self.registered)
            self.bus.emit_signal(None, '/StatusNotifierWatcher', WATCHER,
                                 'StatusNotifierItemUnregistered', GLib.Variant('(s)', (dropped,)))
            self.assertTrue(self.pump(lambda: len(self.registered) > count, 10), dropped)
            times.append(time.monotonic())
        self.assertGreater(times[2] - times[1], times[1] - times[0])

    def test_hidden_when_idle_on_request(self):
        self.start_tray('--no-start', '--hide-when-idle')
        self.assertEqual(self.get('/StatusNotifierItem', ITEM, 'Status'), 'Passive')

    def test_not_running_then_started_again(self):
        self.start_tray('--no-start')
        # One tray a session: a second leaves at once, and the first stays.
        second = subprocess.run([TRAY, '--no-start'], env=self.env, capture_output=True,
                                text=True, timeout=10)
        self.assertEqual(second.returncode, 0)
        self.assertIn('runs already', second.stderr)
        self.assertEqual(self.labels()[0], 'Waiting for Lumox')
        self.assertTrue(self.pump(lambda: self.labels()[0] == 'Lumox is not running', 20))
        self.assertIn('Start', self.labels())
        self.click('Start')
        self.assertTrue(self.pump(
            lambda: self.get('/StatusNotifierItem', ITEM, 'IconName') == 'lumox-display', 12))

    def test_a_click_as_libdbusmenu_glib_sends_it(self):
        # xfce4-panel and Waybar click through libdbusmenu-glib: a group of events.
        tray = self.start_tray()
        self.assertTrue(self.pump(lambda: self.labels()[0].startswith('my__app'), 20))
        [module] = self.modules(tray)
        calls = self.monitor_menu_calls()
        clicked = subprocess.run(['/usr/bin/python3', CLICK, self.service, '/MenuBar',
                                  'Quit Lumox'], env=self.env, capture_output=True, text=True,
                                 timeout=60)
        self.assertEqual(clicked.stdout.strip(), 'clicked', clicked.stderr)
        self.assertTrue(self.pump(lambda: 'EventGroup' in calls(), 5), calls())
        self.assertNotIn('Event', calls())
        self.assertTrue(self.pump(lambda: tray.poll() is not None, 5),
                        'the tray runs on after Quit')
        self.assertTrue(self.pump(lambda: not alive(module), 10), 'the module runs on after Quit')

    def test_and_n_more_opens_every_row_in_a_terminal_through_a_pager(self):
        # 26 rows: the menu shows 20 and "and 6 more", which runs lumox-host --rows in the
        # user's terminal: a stand-in that records its arguments and runs what follows -e.
        evil = "Evil $(touch pwned) `id` ' \\"
        rows = os.path.join(self.dir, 'rows')
        with open(rows, 'w') as f:
            f.write(''.join(f'App{i} <- prevents Sleep (r{i}).\n' for i in range(25)))
            f.write(f'{evil} <- prevents Sleep (x).\n')
        with open(os.path.join(self.bundle, 'Contents/Resources/Lumox.rb'), 'w') as f:
            f.write(f'print "head\\n___\\n" + File.read({rows!r}) + "___\\n"\n')
        stand_ins = os.path.join(self.dir, 'bin')
        os.makedirs(stand_ins)
        record = os.path.join(self.dir, 'terminal')
        for name in ('x-terminal-emulator', 'my-terminal'):
            with open(os.path.join(stand_ins, name), 'w') as f:
                f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" > {record}.args\n'
                        'while [ "$1" != -e ]; do shift; done; shift\n'
                        f'"$@" > {record}.part 2>&1\n/bin/mv {record}.part {record}.out\n')
        os.symlink('/bin/sh', os.path.join(stand_ins, 'sh'))
        host = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(TRAY))),
                            'host/lumox-host')
        listed = ['Sleep prevented (26)', *[f'App{i} — keeps the system awake: r{i}'
                                            for i in range(25)],
                  f'{evil} — keeps the system awake: x', '']
        command = ['-e', 'sh', '-c', '"$0" --rows | ${PAGER:-less}', host]
        # The terminals on PATH, $TERMINAL, and what the terminal is started with; None: no
        # terminal, and a line says so.
        cases = [('x-terminal-emulator first', {'x-terminal-emulator', 'my-terminal'},
                  'my-terminal', command),
                 ('else $TERMINAL', {'my-terminal'}, 'my-terminal --hold', ['--hold', *command]),
                 ('neither', set(), '', None)]
        # The stand-ins' folder alone on PATH: the commands it runs are named by their paths.
        self.env.update(PATH=stand_ins, PAGER='/bin/cat')
        for name, on_path, terminal, arguments in cases:
            with self.subTest(name):
                for stand_in in ('x-terminal-emulator', 'my-terminal'):
                    os.chmod(os.path.join(stand_ins, stand_in),
                             0o755 if stand_in in on_path else 0o644)
                self.env['TERMINAL'] = terminal
                log = os.path.join(self.dir, f'tray-{len(self.registered)}.log')
                with open(log, 'w') as stderr:
                    tray = self.start_tray(stderr=stderr)
                self.assertTrue(self.pump(lambda: 'and 6 more' in self.labels(), 20),
                                self.labels())
                clicked = subprocess.run(['/usr/bin/python3', CLICK, self.service, '/MenuBar',
                                          'and 6 more'], env=self.env, capture_output=True,
                                         text=True, timeout=60)
                self.assertEqual(clicked.stdout.strip(), 'clicked', clicked.stderr)
                if arguments is None:
                    def logged():
                        with open(log) as f:
                            return f.read()
                    self.assertTrue(self.pump(lambda: 'no terminal' in logged(), 5))
                    self.assertFalse(os.path.exists(record + '.args'))
                else:
                    self.assertTrue(self.pump(lambda: os.path.exists(record + '.out'), 20))
                    with open(record + '.args') as f:
                        self.assertEqual(f.read().split('\n'), arguments + [''])
                    with open(record + '.out') as f:
                        self.assertEqual(f.read().split('\n'), listed)
                    os.remove(record + '.args')
                    os.remove(record + '.out')
                self.assertFalse(os.path.exists(os.path.join(self.dir, 'pwned')))
                self.stop_all(tray)
                self.registered.clear()

    def test_menu_ids_stay_with_what_they_mean(self):
        rows = os.path.join(self.dir, 'rows')
        with open(rows, 'w') as f:
            f.write('Alpha <- prevents Sleep (a).\nBeta <- prevents Display Sleep (b).\n')
        with open(os.path.join(self.bundle, 'Contents/Resources/Lumox.rb'), 'w') as f:
            f.write(f'print "head\\n___\\n" + File.read({rows!r}) + "___\\n"\n')
        alpha = 'Alpha — keeps the system awake: a'
        beta = 'Beta — keeps the display on: b'
        tray = self.start_tray()
        self.assertTrue(self.pump(lambda: beta in self.labels(), 20), self.labels())
        running = self.ids()
        self.assertEqual(list(running)[:2], [alpha, beta])

        # A row goes away: the others keep their ids, its id names nothing, and the layout's
        # revision moves on.
        with open(rows, 'w') as f:
            f.write('Beta <- prevents Display Sleep (b).\n')
        revision = self.bus.call_sync(self.service, '/MenuBar', MENU, 'GetLayout',
                                      GLib.Variant('(iias)', (0, -1, [])), None, 0, 2000,
                                      None).unpack()[0]
        self.signals.clear()
        self.assertTrue(self.pump(lambda: alpha not in self.labels(), 20), self.labels())
        self.settled()
        self.assertIn('LayoutUpdated', self.signals)
        self.assertGreater(self.bus.call_sync(self.service, '/MenuBar', MENU, 'GetLayout',
                                              GLib.Variant('(iias)', (0, -1, [])), None, 0,
                                              2000, None).unpack()[0], revision)
        after = self.ids()
        for label in [beta, 'Quit Lumox', 'System sleep: not known', 'Display sleep: not known']:
            self.assertEqual(after[label], running[label], label)
        self.assertNotIn(running[alpha], after.values())
        # A group reports the ids it does not know and acts on the others; a group of unknown
        # ids fails, as dbusmenu has it; so does an Event on one.
        self.assertEqual(self.event_group([running[alpha], running[beta]]), [running[alpha]])
        self.assertEqual(self.event_group([running[alpha]]),
                         'com.canonical.dbusmenu.Error.NoSuchItem')
        with self.assertRaises(GLib.Error):
            self.click_id(running[alpha])

        # The module stops while the menu of the running module is open: a click on any of its
        # rows, timers and countdowns reaches nothing.
        self.bus.emit_signal(None, '/qelo/DistributedNotificationCenter',
                             'qelo.DistributedNotificationCenter', 'Notification',
                             GLib.Variant('(ssa{sv})', ('qelo.LumoxKill', '', {})))
        self.assertTrue(self.pump(lambda: self.labels()[0] == 'Lumox is not running', 10))
        self.assertEqual(self.labels(),
                         ['Lumox is not running', 'Start', *LAST_DAY, *KEEP_AWAKE, '---',
                          'Quit Lumox'])
        self.assertEqual(self.ids()['Quit Lumox'], running['Quit Lumox'])
        for label, item in after.items():
            if label not in ('Quit Lumox', 'Open the chart') and label not in KEEP_AWAKE:
                self.event_group([item])
        self.settled()
        self.assertIsNone(tray.poll(), 'a click on an item of the old menu ended the tray')
        self.assertEqual(self.event_group([running['Quit Lumox']]), [])
        self.assertTrue(self.pump(lambda: tray.poll() is not None, 5))

    def test_hosts_open_the_menu_on_a_click_and_read_the_tooltip_as_rich_text_on_kde(self):
        # KDE Plasma calls Activate on a click and opens the menu when it fails.
        self.env['XDG_CURRENT_DESKTOP'] = 'KDE'
        self.start_tray()
        for method in ['Activate', 'SecondaryActivate']:
            with self.assertRaises(GLib.Error, msg=method):
                self.bus.call_sync(self.service, '/StatusNotifierItem', ITEM, method,
                                   GLib.Variant('(ii)', (0, 0)), None, 0, 2000, None)
        # Qt takes a body with a tag for rich text, and one without for plain text: always
        # rich, so that "&amp;" reads "&" and a "<" in a row runs no lines together.
        self.assertTrue(self.pump(lambda: self.labels()[0].startswith('my__app'), 20))
        body = self.get('/StatusNotifierItem', ITEM, 'ToolTip')[3]
        lines = body.split('<br/>')
        # Plasma shows the first few lines only: the timers come first, the rows after.
        self.assertEqual(lines[:2], ['System sleep: not known', 'Display sleep: not known'])
        self.assertIn('my_app &lt;b&gt;&amp;amp; \U0001F600\ufffd[31m — keeps the '
                      'system awake: x_y', lines[2:])
        self.assertNotIn('\n', body)

    def test_the_module_log_keeps_what_tells_and_leaves_out_the_routine(self):
        with open(os.path.join(self.bundle, 'Contents/Resources/Lumox.rb'), 'a') as f:
            f.write('$stderr.puts "report trouble"\n')
        unit_line = re.compile(r'^\S+ \S+ Lumox\[\d+:\d+\] .$', re.MULTILINE)
        for options, every in [((), False), (('--full-log',), True)]:
            path = os.path.join(self.dir, f'tray-{every}.log')
            with open(path, 'w') as log:
                tray = subprocess.Popen([TRAY, '--bundle', self.bundle, *options], env=self.env,
                                        stdout=subprocess.DEVNULL, stderr=log)

            def text():
                with open(path) as log:
                    return log.read()
            # Two polls: each logs the script's error text, its routine lines and a line for
            # each unit of the rows' names.
            self.assertTrue(self.pump(lambda: text().count('report trouble') >= 2, 20), text())
            self.stop_all(tray)
            logged = text()
            self.assertEqual('Fire Timer---------------' in logged, every, logged[:2000])
            self.assertEqual('Parsing..' in logged, every)
            self.assertEqual(bool(unit_line.search(logged)), every)


if __name__ == '__main__':
    if not TRAY:
        sys.exit(__doc__)
    unittest.main()
