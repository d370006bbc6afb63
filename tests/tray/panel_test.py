#!/usr/bin/python3
'''lumox-tray in a real panel: xfce4-panel (whose status tray hosts StatusNotifierItems) under
Xvfb, on a private session bus, with the real module and a fixture report. The panel must list
the item and draw its icon (the display-awake eye, told by its colour), which stands out from
the panel by 3:1 at least, light (Adwaita) and dark (Adwaita:dark); its tooltip (Pango
markup here) has each row on a line of its own, names as they stand; with the menu opened, the
screen is saved (SCREENSHOT, for the README), and a click on Quit in it (which the panel sends
through libdbusmenu-glib, as EventGroup) ends the tray and its module. With 2,000 rows the
tooltip shows ten of them and the menu twenty, each then how many more, and Quit is in reach.
What the screen says is read by tesseract. Fails where Xvfb or the panel is missing.

Usage: panel_test.py BUNDLE TRAY [SCREENSHOT]'''

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../support'))
from buses import PrivateBus  # noqa: E402
from bundle_copy import copy_bundle  # noqa: E402
from processes import alive, descendants, end, executable, stop_all  # noqa: E402
from contrast import ENOUGH, box_of, hex_colour, icon_contrast, luminance, pixels  # noqa: E402
from ocr import read_text  # noqa: E402
from xvfb import start_xvfb  # noqa: E402

BUNDLE, TRAY = (sys.argv.pop(1), sys.argv.pop(1)) if len(sys.argv) > 2 else (None, None)
SCREENSHOT = sys.argv.pop(1) if len(sys.argv) > 1 else None
EYE_GREEN = (0x1f, 0x7a, 0x3f)  # the disc of lumox-display.svg
REPORT = ('print "head\\n___\\nVideos <- prevents Display Sleep (Playing a film).\\n'
          'Steam <- prevents Sleep (Downloading).\\nTom & Jerry <b> <- prevents Sleep.\\n___\\n"\n')


def missing():
    return [tool for tool in ('Xvfb', 'xfce4-panel', 'import', 'xdotool', 'busctl', 'tesseract')
            if not shutil.which(tool)]


class PanelTest(unittest.TestCase):
    def setUp(self):
        self.assertEqual(missing(), [], 'a real panel under Xvfb needs these (scripts/deps test)')
        self.dir = tempfile.mkdtemp(prefix='lumox-panel-')
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.processes = []
        self.addCleanup(self.stop)
        xvfb_log = os.path.join(self.dir, 'xvfb.log')
        with open(xvfb_log, 'w') as log:
            # The README's screenshot is of a small screen; a menu of twenty rows needs more.
            size = '640x1000x24' if 'thousand' in self._testMethodName else '640x480x24'
            self.xvfb, display = start_xvfb(self.spawn, size, stderr=log)
        if not display:
            with open(xvfb_log) as log:
                self.fail('Xvfb gave no display:\n' + log.read())
        self.env = dict(os.environ, DISPLAY=display, HOME=self.dir,
                        XDG_CONFIG_HOME=os.path.join(self.dir, 'config'),
                        XDG_CACHE_HOME=os.path.join(self.dir, 'cache'),
                        XDG_CURRENT_DESKTOP='XFCE',
                        DBUS_SYSTEM_BUS_ADDRESS='unix:path=' + os.path.join(self.dir, 'none'))
        # The bus starts xfconfd for the panel, with this environment.
        bus = PrivateBus(env=self.env)
        self.addCleanup(bus.stop)
        self.env['DBUS_SESSION_BUS_ADDRESS'] = bus.address
        self.bundle = copy_bundle(BUNDLE, self.dir, REPORT)

    def spawn(self, argv, **options):
        options.setdefault('stdout', subprocess.DEVNULL)
        options.setdefault('stderr', subprocess.DEVNULL)
        process = subprocess.Popen(argv,
                                   env=options.pop('env', getattr(self, 'env', None)), **options)
        self.processes.append(process)
        return process

    def stop(self):
        modules = [pid for process in self.processes for pid in descendants(process.pid)
                   if executable(pid) == os.path.join(self.bundle, 'Contents/MacOS/Lumox')]
        stop_all(self.processes)
        end(modules)

    def busctl(self, *arguments):
        return subprocess.run(['busctl', '--user', *arguments], env=self.env,
                              capture_output=True, text=True).stdout

    def wait_for(self, check, seconds, what):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if check():
                return
            time.sleep(0.2)
        self.fail(what)

    def screen(self):
        '''The screen as rows of (r, g, b).'''
        ppm = subprocess.run(['import', '-window', 'root', '-depth', '8', 'ppm:-'], env=self.env,
                             capture_output=True, check=True).stdout
        magic, size, _depth, pixels = ppm.split(b'\n', 3)  # P6, "W H", 255, the pixels
        self.assertEqual(magic, b'P6')
        width, height = (int(n) for n in size.split())
        return [[tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
                for y in range(height)]

    def show_in_panel(self, theme=None):
        '''Starts the panel (in the GTK theme `theme`, else its own) and the tray; gives the tray
        and where the panel drew its eye.'''
        panel_log = os.path.join(self.dir, 'panel.log')
        with open(panel_log, 'w') as log:
            panel = self.spawn(['xfce4-panel'], stdout=log, stderr=log,
                               env=dict(self.env, **({'GTK_THEME': theme} if theme else {})))
        try:
            self.wait_for(lambda: 'org.kde.StatusNotifierWatcher' in self.busctl('list'), 20,
                          'the panel offered no StatusNotifierWatcher')
        except AssertionError:
            with open(panel_log) as log:
                print(f'the panel (exit status {panel.poll()}) said:\n' + log.read(),
                      file=sys.stderr)
            with open(os.path.join(self.dir, 'xvfb.log')) as log:
                print(f'Xvfb on {self.env["DISPLAY"]} (exit status {self.xvfb.poll()}) said:\n'
                      + log.read(), file=sys.stderr)
            raise
        tray = self.spawn([TRAY, '--bundle', self.bundle])
        item = f'org.kde.StatusNotifierItem-{tray.pid}-1'
        self.wait_for(lambda: item in self.busctl(
            'get-property', 'org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher',
            'org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems'), 10,
            'the panel did not list the item')

        def eye():
            rows = self.screen()
            return next(((x, y) for y, row in enumerate(rows) for x, pixel in enumerate(row)
                         if all(abs(a - b) < 24 for a, b in zip(pixel, EYE_GREEN))), None)

        try:
            self.wait_for(eye, 30, 'the panel did not draw the display-awake icon')
        except AssertionError:
            if SCREENSHOT:  # what the panel showed instead
                subprocess.run(['import', '-window', 'root', SCREENSHOT], env=self.env)
            raise
        return (tray, *eye())

    def check_contrast(self, theme, light):
        '''The eye on the screen stands out from the panel, which is light or dark.'''
        path = os.path.join(self.dir, 'contrast.png')
        subprocess.run(['import', '-window', 'root', path], env=self.env, check=True)
        box = box_of(pixels(path)[2], EYE_GREEN)
        panel, contrast = icon_contrast(path, box)
        print(f'xfce4-panel, {theme}: the eye at {box}, {contrast:.2f}:1 against the panel\'s '
              f'{hex_colour(panel)}', file=sys.stderr)
        self.assertEqual(luminance(panel) > 0.4, light, f'{theme} gave the panel {panel}')
        self.assertGreaterEqual(contrast, ENOUGH, f'the eye is faint on {theme}')

    def lines_with(self, text):
        '''The lines and word boxes on the screen, when one of the lines holds `text`.'''
        path = os.path.join(self.dir, 'screen.png')
        subprocess.run(['import', '-window', 'root', path], env=self.env, check=True)
        lines, boxes = read_text(path)
        return (lines, boxes) if any(text in line for line in lines) else None

    def test_the_panel_shows_the_item_and_its_icon(self):
        tray, x, y = self.show_in_panel('Adwaita:dark')
        self.check_contrast('Adwaita:dark', light=False)
        subprocess.run(['xdotool', 'mousemove', str(x), str(y)], env=self.env, check=True)
        self.wait_for(lambda: self.lines_with('Display sleep'), 30, 'no tooltip')
        lines, _ = self.lines_with('Display sleep')
        for row in ['Videos — keeps the display on: Playing a film',
                    'Steam — keeps the system awake: Downloading',
                    'Tom & Jerry <b> — keeps the system awake']:
            self.assertIn(row, lines)

        subprocess.run(['xdotool', 'click', '1'], env=self.env, check=True)
        self.wait_for(lambda: self.lines_with('Quit Lumox'), 30, 'a click opened no menu')
        if SCREENSHOT:
            subprocess.run(['import', '-window', 'root', SCREENSHOT], env=self.env, check=True)
        _, boxes = self.lines_with('Quit Lumox')
        qx, qy, qw, qh = next(box for word, box in boxes if word == 'Quit')
        [module] = [pid for pid in descendants(tray.pid)
                    if executable(pid) == os.path.join(self.bundle, 'Contents/MacOS/Lumox')]
        subprocess.run(['xdotool', 'mousemove', str(qx + qw // 2), str(qy + qh // 2), 'click',
                        '1'], env=self.env, check=True)
        self.wait_for(lambda: tray.poll() is not None, 10, 'Quit in the panel left the tray')
        self.wait_for(lambda: not alive(module), 10, 'Quit in the panel left the module')

    def test_the_icon_stands_out_from_a_light_panel(self):
        self.show_in_panel('Adwaita')
        self.check_contrast('Adwaita', light=True)

    def test_two_thousand_rows_keep_the_menu_and_the_tooltip_short(self):
        with open(os.path.join(self.bundle, 'Contents/Resources/Lumox.rb'), 'w') as f:
            f.write('print "head\\n___\\n"\n2000.times { |i| print "Player#{i} <- prevents '
                    'Display Sleep (Playing).\\n" }\nprint "___\\n"\n')
        tray, x, y = self.show_in_panel()
        subprocess.run(['xdotool', 'mousemove', str(x), str(y)], env=self.env, check=True)
        self.wait_for(lambda: self.lines_with('1,990 more'), 30, 'no tooltip')
        lines, _ = self.lines_with('1,990 more')
        # Ten rows, then how many more (tesseract reads each ": Playing" as a line of its own).
        self.assertIn('Player9 — keeps the display on', lines)
        self.assertFalse(any('Player10' in line for line in lines), lines)

        subprocess.run(['xdotool', 'click', '1'], env=self.env, check=True)
        self.wait_for(lambda: self.lines_with('Quit Lumox'), 30, 'a click opened no menu')
        lines, boxes = self.lines_with('Quit Lumox')
        self.assertTrue(any('Player19 — keeps the display on' in line for line in lines), lines)
        self.assertFalse(any('Player20' in line for line in lines), lines)
        self.assertTrue(any('1,980 more' in line for line in lines), lines)
        # The whole menu is on the screen, Quit at its foot: a click on it ends the tray.
        qx, qy, qw, qh = next(box for word, box in boxes if word == 'Quit')
        subprocess.run(['xdotool', 'mousemove', str(qx + qw // 2), str(qy + qh // 2), 'click',
                        '1'], env=self.env, check=True)
        self.wait_for(lambda: tray.poll() is not None, 10, 'Quit in the panel left the tray')

if __name__ == '__main__':
    if not TRAY:
        sys.exit(__doc__)
    unittest.main()
