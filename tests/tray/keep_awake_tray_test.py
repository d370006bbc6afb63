#!/usr/bin/python3
'''The tray's Keep awake, clicked the way panels send clicks (libdbusmenu-glib's own client,
which sends EventGroup), against dbusmock's logind on a private system bus: the entries, the
display's check mark, the hold with its time left, the line under it that says what it costs
and the tray's icon of it, Stop, and a hold that ends with the tray however the tray ends. The
harness is tray_test.py's.

Usage: keep_awake_tray_test.py BUNDLE TRAY'''

import os
import signal
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, '../support'))
import tray_test  # noqa: E402  (takes BUNDLE and TRAY from the command line)
from buses import PrivateBus  # noqa: E402
from processes import alive, command_line, descendants, executable  # noqa: E402

from gi.repository import Gio, GLib  # noqa: E402

LOGIND = os.path.join(HERE, '../sources/templates/logind_callers.py')
MENU = tray_test.MENU
# What a hold costs, on a line of its own under the entry.
COST = 'Keeping it awake uses more energy'


class KeepAwakeTrayTest(tray_test.TrayTest):
    def setUp(self):
        super().setUp()
        system = PrivateBus('system', self.dir)
        self.addCleanup(system.stop)
        self.env['DBUS_SYSTEM_BUS_ADDRESS'] = system.address
        self.system = Gio.DBusConnection.new_for_address_sync(
            system.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        logind = subprocess.Popen([sys.executable, '-m', 'dbusmock', '--system', '--template',
                                   LOGIND], env=dict(self.env, PYTHONPATH=os.path.dirname(LOGIND)),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (logind.terminate(), logind.wait()))
        self.assertTrue(self.pump(lambda: self.has_owner('org.freedesktop.login1'), 10))

    def has_owner(self, name):
        return self.system.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus',
                                     'org.freedesktop.DBus', 'NameHasOwner',
                                     GLib.Variant('(s)', (name,)), None, 0, 2000,
                                     None).unpack()[0]

    def locks(self):
        '''The locks that block: Keep awake's, not the recorder's delay lock.'''
        reply = self.system.call_sync('org.freedesktop.login1', '/org/freedesktop/login1',
                                      'org.freedesktop.login1.Manager', 'ListInhibitors', None,
                                      None, 0, 2000, None)
        return [tuple(lock[:4]) for lock in reply.unpack()[0] if lock[3] == 'block']

    def panel_click(self, label):
        '''A click as xfce4-panel and Waybar send it: EventGroup, through libdbusmenu-glib.'''
        done = subprocess.run([sys.executable, tray_test.CLICK, self.service, '/MenuBar', label],
                              env=self.env, capture_output=True, text=True, timeout=30)
        self.assertEqual(done.stdout.strip(), 'clicked', done.stderr)

    def entries(self):
        '''The Keep awake entry's label and properties, and its submenu's labels.'''
        reply = self.bus.call_sync(self.service, '/MenuBar', MENU, 'GetLayout',
                                   GLib.Variant('(iias)', (0, -1, [])), None, 0, 2000, None)
        _revision, (_root, _props, children) = reply.unpack()
        entry = next(child for child in children
                     if child[1].get('label', '').startswith('Keep awake'))
        return entry[1], {child[1]['label']: child[1] for child in entry[2]}

    def item(self, label):
        return self.entries()[1][label]

    def holds(self, tray):
        '''The keep-awake children of `tray` (lumox-host beside it in the build tree).'''
        tray_folder = os.path.dirname(os.path.abspath(tray_test.TRAY))
        host = os.path.join(os.path.dirname(tray_folder), 'host/lumox-host')
        return [pid for pid in descendants(tray.pid)
                if executable(pid) == host and '--keep-awake' in command_line(pid)]

    def test_the_entries_the_check_marks_the_hold_and_stop(self):
        self.start_tray()
        self.assertTrue(self.pump(lambda: 'Keep awake' in self.labels(), 10), self.labels())
        labels = self.labels()
        at = labels.index('Keep awake')
        self.assertEqual(labels[at - 1:], tray_test.KEEP_AWAKE + ['---', 'Quit Lumox'])
        entry, choices = self.entries()
        self.assertEqual(entry.get('children-display'), 'submenu')
        self.assertNotIn('toggle-state', entry)
        self.assertEqual(list(choices), ['for 30 minutes', 'for 1 hour', 'for 2 hours',
                                         'until I turn it off', 'and the display'])
        display = self.item('and the display')
        self.assertEqual((display['toggle-type'], display['toggle-state']), ('checkmark', 0))

        self.panel_click('and the display')
        self.assertTrue(self.pump(lambda: self.item('and the display')['toggle-state'] == 1, 10))
        self.assertEqual(self.locks(), [])  # a choice, no hold yet

        self.panel_click('for 30 minutes')
        self.assertTrue(self.pump(lambda: 'Keep awake: 30 min left' in self.labels(), 10),
                        self.labels())
        self.assertEqual(self.locks(),
                         [('sleep:idle', 'Lumox', 'Kept awake for 30 min by you', 'block')])
        held, choices = self.entries()
        self.assertEqual((held['label'], held['toggle-type'], held['toggle-state']),
                         ('Keep awake: 30 min left', 'checkmark', 1))
        labels = self.labels()
        at = labels.index('Keep awake: 30 min left')
        self.assertEqual(labels[at:], ['Keep awake: 30 min left', COST, '---', 'Quit Lumox'])
        cost = next(props for _, props in self.layout() if props.get('label') == COST)
        self.assertIs(cost.get('enabled'), False)  # a line, greyed
        self.assertEqual(list(choices), ['Stop keeping awake', 'and the display'])
        self.assertEqual(choices['and the display']['toggle-state'], 1)
        self.assertFalse(choices['and the display']['enabled'])
        self.assertEqual(self.get('/StatusNotifierItem', tray_test.ITEM, 'IconName'),
                         'lumox-kept')
        self.pixmaps()  # the icon of the hold has its pixmaps too

        self.panel_click('Stop keeping awake')
        self.assertTrue(self.pump(lambda: 'for 1 hour' in self.entries()[1], 10))
        self.assertNotIn(COST, self.labels())
        self.assertTrue(self.pump(lambda: self.locks() == [], 10), 'the lock stayed')
        self.assertNotEqual(self.get('/StatusNotifierItem', tray_test.ITEM, 'IconName'),
                            'lumox-kept')

        # "until I turn it off" has no time left to tell.
        self.panel_click('until I turn it off')
        self.assertTrue(self.pump(
            lambda: 'Keep awake: until you turn it off' in self.labels(), 10), self.labels())
        self.assertEqual(self.locks(), [('sleep:idle', 'Lumox', 'Kept awake by you', 'block')])
        self.panel_click('Stop keeping awake')
        self.assertTrue(self.pump(lambda: self.locks() == [], 10), 'the lock stayed')

    def test_the_hold_ends_with_the_tray_however_it_ends(self):
        for how in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=how.name):
                self.registered.clear()
                tray = self.start_tray('--no-start')
                self.assertTrue(self.pump(lambda: 'Keep awake' in self.labels(), 10))
                self.panel_click('for 1 hour')
                self.assertTrue(self.pump(lambda: len(self.locks()) == 1, 10))
                children = self.holds(tray)
                self.assertEqual(len(children), 1)
                tray.send_signal(how)
                tray.wait()
                self.assertTrue(self.pump(lambda: self.locks() == [], 10), 'the lock stayed')
                self.assertTrue(self.pump(lambda: not alive(children[0]), 10),
                                'the hold outlived the tray')


def load_tests(loader, _tests, _pattern):
    return loader.loadTestsFromNames(
        [name for name in KeepAwakeTrayTest.__dict__ if name.startswith('test_')],
        KeepAwakeTrayTest)


if __name__ == '__main__':
    unittest.main(verbosity=2)
