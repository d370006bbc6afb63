#!/usr/bin/python3
'''Keep awake in the GNOME indicator, in a real GNOME Shell (headless) with GNOME's session
manager and logind as python3-dbusmock serves them on the shell's own buses: the submenu, a
choice made in it takes the session manager's inhibitor with our words, the entry checked with
the time left, under it what the hold costs (lumox-host's words) and the icon of our hold, Stop
lets go, and a hold ends with a shell that is killed. The harness is extension_test.py's, and
fails as it does where GNOME Shell is not installed.

Usage: keep_awake_test.py BUILD OUTDIR'''

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import extension_test  # noqa: E402  (takes BUILD and OUTDIR from the command line)
from extension_test import MENU_ITEMS, MENU_TEXTS, UUID  # noqa: E402
from processes import alive  # noqa: E402

from gi.repository import Gio, GLib  # noqa: E402

GONE = ('org.freedesktop.DBus.Error.UnknownMethod', 'org.freedesktop.DBus.Error.UnknownObject')

TEMPLATES = os.path.join(HERE, '../sources/templates')
ENTRY = f"{MENU_ITEMS}.find(item => item.label?.text?.startsWith('Keep awake'))"
# Chooses the submenu's item of that label, as a click does.
CHOOSE = ('(() => { const item = %s.menu._getMenuItems().find(i => i.label?.text === %%r);'
          ' item.activate(imports.gi.Clutter.get_current_event()); return true; })()' % ENTRY)
ICON = ("Main.panel.statusArea['lumox']._icon.gicon.get_file().get_basename()")
# What a hold costs, as lumox-host --model says it, on a line of its own under the entry.
COST = 'Keeping it awake uses more energy'
COST_ITEM = f"{MENU_ITEMS}.find(item => item.label?.text === {COST!r})"


class GnomeShellKeepAwakeTest(extension_test.GnomeShellTest):
    def serve(self, shell, template, system):
        server = subprocess.Popen(
            [sys.executable, '-m', 'dbusmock', *(['--system'] if system else []), '--template',
             os.path.join(TEMPLATES, template)], env=dict(shell.env, PYTHONPATH=TEMPLATES),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shell.processes.insert(0, server)

    def inhibitors(self, shell):
        reply = shell.bus.call_sync('org.gnome.SessionManager', '/org/gnome/SessionManager',
                                    'org.gnome.SessionManager', 'GetInhibitors', None, None, 0,
                                    5000, None)
        found = []
        for path in reply.unpack()[0]:
            def get(method):
                return shell.bus.call_sync('org.gnome.SessionManager', path,
                                           'org.gnome.SessionManager.Inhibitor', method, None,
                                           None, 0, 5000, None).unpack()[0]
            try:
                found.append((get('GetAppId'), get('GetReason'), get('GetFlags')))
            except GLib.Error as error:
                # Uninhibited between the list and the question: it is gone.
                if Gio.DBusError.get_remote_error(error) not in GONE:
                    raise
        return found

    def owned(self, shell, name):
        return shell.bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus',
                                   'org.freedesktop.DBus', 'NameHasOwner',
                                   GLib.Variant('(s)', (name,)), None, 0, 5000,
                                   None).unpack()[0]

    def keep_awake_shell(self):
        shell = self.shell([UUID])
        self.serve(shell, 'logind_callers.py', True)
        self.serve(shell, 'gnome_session.py', False)
        self.assertTrue(shell.wait(lambda: self.owned(shell, 'org.gnome.SessionManager'), 20))
        self.assertTrue(shell.wait(lambda: 'Videos' in shell.eval(MENU_TEXTS), 60), shell.log())
        return shell

    def test_a_choice_in_the_submenu_holds_through_the_session_manager_and_stop_ends_it(self):
        shell = self.keep_awake_shell()
        shell.eval(f"{ENTRY}.menu._getMenuItems().find(i => i.label?.text === 'and the display')"
                   ".toggle()")
        shell.eval(CHOOSE % 'for 30 minutes')
        self.assertTrue(shell.wait(lambda: self.inhibitors(shell) != [], 10), shell.log())
        self.assertEqual(self.inhibitors(shell), [('Lumox', 'Kept awake for 30 min by you', 12)])
        self.assertTrue(shell.wait(
            lambda: 'Keep awake: 30 min left' in shell.eval(MENU_TEXTS), 10),
            shell.eval(MENU_TEXTS))
        texts = shell.eval(MENU_TEXTS)
        at = texts.index('Keep awake: 30 min left')
        self.assertEqual(texts[at:at + 4], ['Keep awake: 30 min left', 'Stop keeping awake',
                                            'and the display', COST])
        self.assertIs(shell.eval(COST_ITEM + '.reactive'), False)
        self.assertNotIn('for 1 hour', texts)
        self.assertIs(shell.eval(f'{ENTRY}._ornament === PopupMenu.Ornament.CHECK',
                                 PopupMenu='ui/popupMenu'), True)
        self.assertEqual(shell.eval(ICON), 'lumox-kept-symbolic.svg')
        shell.eval(f"{ENTRY}.menu.open(false)")
        shell.eval("Main.panel.statusArea['lumox'].menu.open(false)")
        shell.screenshot(os.path.join(extension_test.OUTDIR, 'gnome-shell-keep-awake.png'))

        shell.eval(CHOOSE % 'Stop keeping awake')
        self.assertTrue(shell.wait(lambda: self.inhibitors(shell) == [], 10), 'the hold stayed')
        self.assertTrue(shell.wait(lambda: 'for 1 hour' in shell.eval(MENU_TEXTS), 10))
        self.assertNotIn(COST, shell.eval(MENU_TEXTS))
        self.assertNotEqual(shell.eval(ICON), 'lumox-kept-symbolic.svg')
        self.assertNotIn('JS ERROR', shell.log())

    def test_a_hold_ends_with_a_shell_that_is_killed(self):
        shell = self.keep_awake_shell()
        shell.eval(CHOOSE % 'until I turn it off')
        self.assertTrue(shell.wait(lambda: self.inhibitors(shell) != [], 10), shell.log())
        self.assertEqual(self.inhibitors(shell), [('Lumox', 'Kept awake by you', 4)])
        holds = self.hosts_of(shell, '--keep-awake')
        self.assertEqual(len(holds), 1)
        shell.shell.kill()
        shell.shell.wait()
        self.assertTrue(shell.wait(lambda: self.inhibitors(shell) == [], 10), 'the hold stayed')
        self.assertTrue(shell.wait(lambda: not any(map(alive, holds)), 10))


def load_tests(loader, _tests, _pattern):
    return loader.loadTestsFromNames(
        [name for name in GnomeShellKeepAwakeTest.__dict__ if name.startswith('test_')],
        GnomeShellKeepAwakeTest)


if __name__ == '__main__':
    unittest.main(verbosity=2)
