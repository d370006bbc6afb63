#!/usr/bin/python3
'''The recorder's word as the user comes back, as a real notification server draws it:
xfce4-notifyd under Xvfb on a private session bus, the notification sent by the recorder's own
AbsenceNotifier (SENDER) from a store of one night. What the screen says is read by tesseract;
the screen is saved (SCREENSHOT, for the README), and a click on "Open the chart" has the chart
of that night drawn by lumox-host (HOST). Fails where Xvfb or xfce4-notifyd is missing.

Usage: away_notification_test.py SENDER HOST [SCREENSHOT]'''

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '../support'))
sys.path.insert(0, os.path.join(HERE, '../tray'))
from buses import PrivateBus  # noqa: E402
from ocr import read_text  # noqa: E402
from processes import stop_all  # noqa: E402
from xvfb import start_xvfb  # noqa: E402

SENDER, HOST = (sys.argv.pop(1), sys.argv.pop(1)) if len(sys.argv) > 2 else (None, None)
SCREENSHOT = sys.argv.pop(1) if len(sys.argv) > 1 else None
SERVICE = '/usr/share/dbus-1/services/org.xfce.xfce4-notifyd.Notifications.service'
ICONS = os.path.join(HERE, '../../tray/icons/hicolor')


def notifyd():
    '''xfce4-notifyd, as its D-Bus service file names it.'''
    try:
        with open(SERVICE) as f:
            return next(line[5:].split()[0] for line in f if line.startswith('Exec='))
    except (OSError, StopIteration):
        return None


def missing():
    tools = [tool for tool in ('Xvfb', 'import', 'xdotool', 'tesseract') if not shutil.which(tool)]
    return tools + ([] if notifyd() and os.access(notifyd(), os.X_OK) else ['xfce4-notifyd'])


class AwayNotificationTest(unittest.TestCase):
    def setUp(self):
        self.assertEqual(missing(), [], 'a real notification server under Xvfb needs these '
                                        '(scripts/deps test)')
        self.dir = tempfile.mkdtemp(prefix='lumox-away-')
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.processes = []
        self.addCleanup(stop_all, self.processes)
        self.xvfb, display = start_xvfb(self.spawn, '480x180x24')
        self.assertTrue(display, 'Xvfb gave no display')
        # The tray's icons, in the desktop's theme, for the notification's icon.
        share = os.path.join(self.dir, 'share')
        os.makedirs(os.path.join(share, 'icons'))
        os.symlink(os.path.abspath(ICONS), os.path.join(share, 'icons/hicolor'))
        self.runtime = os.path.join(self.dir, 'runtime')
        os.mkdir(self.runtime, 0o700)
        self.env = dict(os.environ, DISPLAY=display, HOME=self.dir, TZ='UTC',
                        XDG_CONFIG_HOME=os.path.join(self.dir, 'config'),
                        XDG_CACHE_HOME=os.path.join(self.dir, 'cache'),
                        XDG_STATE_HOME=os.path.join(self.dir, 'state'),
                        XDG_DATA_HOME=os.path.join(self.dir, 'data'),
                        XDG_DATA_DIRS=share + ':/usr/local/share:/usr/share',
                        XDG_RUNTIME_DIR=self.runtime, XDG_CURRENT_DESKTOP='XFCE',
                        DBUS_SYSTEM_BUS_ADDRESS='unix:path=' + os.path.join(self.dir, 'none'))
        # The bus starts xfconfd for the server, with this environment.
        bus = PrivateBus(env=self.env)
        self.addCleanup(bus.stop)
        self.env['DBUS_SESSION_BUS_ADDRESS'] = bus.address

    def spawn(self, argv, **options):
        options.setdefault('stdout', subprocess.DEVNULL)
        options.setdefault('stderr', subprocess.DEVNULL)
        process = subprocess.Popen(argv, env=options.pop('env', getattr(self, 'env', None)),
                                   **options)
        self.processes.append(process)
        return process

    def wait_for(self, check, seconds, what):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            found = check()
            if found:
                return found
            time.sleep(0.2)
        self.fail(what)

    def server_runs(self):
        '''Whether the name has an owner (the bus could also start a server for it).'''
        bus = dbus.bus.BusConnection(self.env['DBUS_SESSION_BUS_ADDRESS'])
        try:
            return bus.name_has_owner('org.freedesktop.Notifications')
        finally:
            bus.close()

    def screen_with(self, text):
        '''The screen's lines and word boxes, once one of its lines holds `text`.'''
        path = os.path.join(self.dir, 'screen.png')
        subprocess.run(['import', '-window', 'root', path], env=self.env, check=True)
        lines, boxes = read_text(path)
        return (lines, boxes) if any(text in line for line in lines) else None

    def test_the_word_as_the_desktop_draws_it_and_its_action(self):
        self.spawn([notifyd()])
        self.wait_for(self.server_runs, 20, 'xfce4-notifyd did not take the bus name')
        sender = self.spawn([SENDER, HOST], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
        self.assertEqual(sender.stdout.readline().strip(), 'shown')
        lines, boxes = self.wait_for(lambda: self.screen_with('Open the chart'), 20,
                                     'no notification on the screen')
        if SCREENSHOT:
            subprocess.run(['import', '-window', 'root', SCREENSHOT], env=self.env, check=True)
        # xfce4-notifyd cuts a summary to some thirty characters; the body it wraps.
        text = ' '.join(lines)
        for words in ['While you were', 'Steam: Downloading', 'Away 23:10', '07:02',
                      'battery 82 %', '79 %']:
            self.assertIn(words, text)

        # Its button: the chart of that night, from 23:10 to 07:02.
        x, y, w, h = next(box for word, box in boxes if word == 'Open')
        subprocess.run(['xdotool', 'mousemove', str(x + w // 2), str(y + h // 2), 'click', '1'],
                       env=self.env, check=True)
        chart = os.path.join(self.runtime, 'lumox-history-2026-12-18-231000.svg')

        def drawn():
            if not os.path.exists(chart):
                return False
            with open(chart) as f:
                return f.read().rstrip().endswith('</svg>')
        self.wait_for(drawn, 20, 'the click drew no chart')
        with open(chart) as f:
            svg = f.read()
        self.assertIn('Steam', svg)
        self.assertEqual(glob.glob(os.path.join(self.runtime, '*.svg')), [chart])
        sender.stdin.close()
        self.assertEqual(sender.wait(timeout=10), 0)


if __name__ == '__main__':
    if not SENDER:
        sys.exit(__doc__)
    unittest.main()
