#!/usr/bin/python3
'''lumox-tray in a real KDE Plasma, 5.27 or 6: kwin_x11, kded6 (Plasma 6's
StatusNotifierWatcher) or else kded5, and plasmashell under Xvfb, in a fresh HOME, on a private
session bus, with the real module and a report whose rows the test changes. The icon Plasma
draws stands out from the panel by 3:1 at least, in Breeze light and in Breeze dark (switched
as the settings do, with plasma-apply-colorscheme), idle and with the display kept awake, and
the two look different; the icon is found on the screen as what changes between the two. What
Plasma shows is read back from the screen with tesseract: a left click opens the menu (Plasma
calls Activate and opens the menu when it fails), the rows read as they stand ("Tom & Jerry",
"<b>"), "Quit Lumox" is there once and enabled, also after a row went away (Plasma keeps what it
learnt about a menu id), and the tooltip has each row on a line of its own with its names as
they stand. A click on Quit in Plasma's menu ends the tray and its module. The screen with the
menu open is saved (SCREENSHOT). Fails where a piece of Plasma is missing: scripts/deps installs
them all.

Usage: plasma_test.py BUNDLE TRAY [SCREENSHOT]'''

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
from contrast import ENOUGH, changed_box, hex_colour, icon_contrast, pixels  # noqa: E402
from ocr import darkest, read_text  # noqa: E402
from xvfb import start_xvfb  # noqa: E402

BUNDLE, TRAY = (sys.argv.pop(1), sys.argv.pop(1)) if len(sys.argv) > 2 else (None, None)
SCREENSHOT = sys.argv.pop(1) if len(sys.argv) > 1 else None
# Plasma 6's watcher is kded6's; kded5 is still installed there but serves no tray.
KDED = 'kded6' if shutil.which('kded6') else 'kded5'
PLASMA = KDED[-1]
TOOLS = ('Xvfb', 'kwin_x11', KDED, 'plasmashell', 'plasma-apply-colorscheme', 'import',
         'convert', 'xdotool', 'tesseract', 'busctl')
ROWS = ('Tom & Jerry <- prevents Display Sleep (Playing a film).\n'
        'Steam <b> <- prevents Sleep (Downloading).\n')
TOM = 'Tom & Jerry — keeps the display on: Playing a film'
STEAM = 'Steam <b> — keeps the system awake: Downloading'
# Where the registration of an item is logged: by 5.27's tray (kde.systemtray: Registering
# "SERVICE/PATH"); 6's tray says nothing of it, its watcher in kded6 does (Registering
# "SERVICE/PATH" to system tray), as a plain debug line up to 6.3 and later in a category of its
# own, off unless the rules turn it on.
REGISTERED = 'kded.log' if PLASMA == '6' else 'plasma.log'
LOGGING = ('kde.systemtray.debug=true', 'org.kde.libdbusmenuqt.debug=true',
           'org.kde.plasma.statusnotifierwatcher.debug=true')
# Plasma starts slowly on a machine that runs other tests beside it.
START = 120
# How long Plasma's tray takes from its registration as a host to listening for new items.
HOST_SETTLES = 5


class PlasmaTest(unittest.TestCase):
    def setUp(self):
        missing = [tool for tool in TOOLS if not shutil.which(tool)]
        self.assertEqual(missing, [], 'KDE Plasma under Xvfb needs these (scripts/deps test)')
        self.dir = tempfile.mkdtemp(prefix='lumox-plasma-')
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.processes = []
        self.panels = {}  # the panel's colour in each colour scheme
        self.addCleanup(self.stop)
        home = os.path.join(self.dir, 'home')
        runtime = os.path.join(self.dir, 'run')
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        self.env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime,
                        XDG_CONFIG_HOME=os.path.join(home, '.config'),
                        XDG_CACHE_HOME=os.path.join(home, '.cache'),
                        XDG_DATA_HOME=os.path.join(home, '.local/share'),
                        XDG_CURRENT_DESKTOP='KDE', KDE_FULL_SESSION='true',
                        KDE_SESSION_VERSION=PLASMA, QT_QPA_PLATFORM='xcb',
                        QT_LOGGING_RULES=';'.join(LOGGING),
                        DBUS_SYSTEM_BUS_ADDRESS='unix:path=' + os.path.join(self.dir, 'none'))
        for name in ('WAYLAND_DISPLAY', 'XDG_SESSION_TYPE', 'SESSION_MANAGER'):
            self.env.pop(name, None)
        self.env['DISPLAY'] = self.start_xvfb()
        # The bus starts what Plasma asks it to with this environment.
        bus = PrivateBus(env=self.env)
        self.addCleanup(bus.stop)
        self.env['DBUS_SESSION_BUS_ADDRESS'] = bus.address
        self.rows = os.path.join(self.dir, 'rows')
        self.write_rows(ROWS)
        self.bundle = copy_bundle(
            BUNDLE, self.dir, f'print "head\\n___\\n" + File.read({self.rows!r}) + "___\\n"\n')

    def start_xvfb(self):
        self.xvfb, display = start_xvfb(self.spawn, '900x500x24', env=os.environ)
        self.assertTrue(display, 'Xvfb gave no display')
        return display

    def spawn(self, argv, log=None, **options):
        if log:
            with open(os.path.join(self.dir, log), 'w') as out:
                process = subprocess.Popen(argv, env=options.pop('env', self.env), stdout=out,
                                           stderr=out, **options)
        else:
            process = subprocess.Popen(argv, env=options.pop('env', self.env),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       **options)
        self.processes.append(process)
        return process

    def modules(self):
        return [pid for process in self.processes for pid in descendants(process.pid)
                if executable(pid) == os.path.join(self.bundle, 'Contents/MacOS/Lumox')]

    def stop(self):
        modules = self.modules()
        stop_all(self.processes)
        end(modules)

    def log(self, name):
        try:
            with open(os.path.join(self.dir, name), errors='replace') as f:
                return f.read()
        except FileNotFoundError:  # not started yet
            return ''

    def logs(self):
        return '\n'.join(f'--- {name}:\n' + self.log(name)[-3000:]
                         for name in ('kwin.log', 'kded.log', 'plasma.log', 'tray.log')
                         if os.path.exists(os.path.join(self.dir, name)))

    def wait_for(self, check, seconds, what):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            result = check()
            if result:
                return result
            time.sleep(0.3)
        result = check()
        if not result:
            if SCREENSHOT:  # what Plasma showed instead
                subprocess.run(['import', '-window', 'root', SCREENSHOT], env=self.env)
            self.fail(f'{what() if callable(what) else what}\n{self.logs()}')
        return result

    def busctl(self, *arguments):
        return subprocess.run(['busctl', '--user', *arguments], env=self.env,
                              capture_output=True, text=True).stdout

    def write_rows(self, rows):
        with open(self.rows + '.new', 'w') as f:
            f.write(rows)
        os.replace(self.rows + '.new', self.rows)

    def xdotool(self, *arguments):
        subprocess.run(['xdotool', *arguments], env=self.env, check=True)

    def shot(self):
        path = os.path.join(self.dir, 'screen.png')
        subprocess.run(['import', '-window', 'root', path], env=self.env, check=True)
        return path

    def settled(self, name, unlike=None):
        '''The screen once Plasma has drawn it anew (unlike `unlike`, rows of a screen before)
        and it holds still, saved as NAME.png: its path and its rows.'''
        path = os.path.join(self.dir, name + '.png')
        last = [None]

        def still():
            subprocess.run(['import', '-window', 'root', path], env=self.env, check=True)
            _, _, rows = pixels(path)
            held = rows == last[0] and rows != unlike
            last[0] = rows
            return held
        self.wait_for(still, 30, f'the screen did not {"change and " * bool(unlike)}settle '
                      f'({name})')
        return path, last[0]

    def show(self, rows, icon, name, unlike):
        '''Gives the module `rows` and the screen once the item's icon is `icon`.'''
        self.write_rows(rows)
        self.wait_for(lambda: f'"{icon}"' in self.busctl(
            'get-property', self.item, '/StatusNotifierItem', 'org.kde.StatusNotifierItem',
            'IconName'), 30, f'the tray did not change to {icon}')
        return self.settled(name, unlike)

    def check_icon(self, scheme):
        '''Finds the icon as what changes from the display kept awake to idle and back, and
        checks that both stand out from the panel. Gives where the icon is.'''
        # Plasma may still be drawing the rest of its panel at first: that is not brought back.
        for _ in range(3):
            display, first = self.show(ROWS, 'lumox-display', f'{scheme}-display', None)
            idle, second = self.show('', 'lumox-idle', f'{scheme}-idle', first)
            _, third = self.show(ROWS, 'lumox-display', f'{scheme}-display-again', second)
            if box := changed_box(first, second, third):
                break
        else:
            if SCREENSHOT:
                shutil.copy(idle, SCREENSHOT)
            self.fail(f'idle and the display kept awake look the same ({scheme})')
        x, y, w, h = box
        self.assertLessEqual(max(w, h), 64, f'more than the icon changed ({scheme}): {box}')
        for state, png in (('display', display), ('idle', idle)):
            panel, contrast = icon_contrast(png, box)
            self.panels[scheme] = panel
            print(f'Plasma {PLASMA}, {scheme}: {state} icon at {box}, {contrast:.2f}:1 against '
                  f'the panel\'s {hex_colour(panel)}', file=sys.stderr)
            self.assertGreaterEqual(contrast, ENOUGH, f'the {state} icon is faint in {scheme}')
        return (x + w // 2, y + h // 2), third

    def scheme(self, name, before):
        '''Switches to the colour scheme `name`, as the settings do, once the panel shows it.'''
        subprocess.run(['plasma-apply-colorscheme', name], env=self.env, check=True,
                       capture_output=True)
        return self.settled(name, before)[1]

    def read_screen(self, paper=None):
        '''What the screen says; with `paper`, a colour that is made white first.'''
        if not paper:
            return read_text(self.shot())
        path = os.path.join(self.dir, 'read.png')
        white = min(paper) * 100 / 255 - 1
        subprocess.run(['convert', self.shot(), '-level', f'0,{white:.0f}%', path], check=True)
        return read_text(path)

    def open_menu(self, eye):
        '''Opens the menu with a left click, as a user does, and gives what it reads.'''
        def menu():
            lines, boxes = self.read_screen()
            return (lines, boxes) if any('Quit Lumox' in line for line in lines) else None

        for _ in range(3):  # a click that a busy Plasma missed is clicked again
            self.xdotool('mousemove', str(eye[0]), str(eye[1]), 'click', '1')
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                if shown := menu():
                    return shown
                time.sleep(0.3)
        return self.wait_for(menu, 1, 'a left click on the icon opened no menu')

    def close_menu(self):
        self.xdotool('key', 'Escape')
        self.xdotool('mousemove', '10', '10')  # no tooltip either
        self.wait_for(lambda: not any('Quit Lumox' in line for line in self.read_screen()[0]),
                      30, 'the menu did not close')

    def check_menu(self, lines, boxes, rows):
        text = '\n'.join(lines)
        self.assertEqual(text.count('Quit Lumox'), 1, text)
        # tesseract may read one line of a menu as two: rows are counted in the words read.
        words = ' '.join(text.split())
        for row in rows:
            self.assertEqual(words.count(row), 1, f'{row!r} in\n{text}')
        self.assertNotIn('&amp;', text)
        # Quit as dark as an enabled row, darker than a disabled timer.
        quit_box = next(box for word, box in boxes if word == 'Quit')
        timer_box = next(box for word, box in boxes if word == 'Display')
        self.assertLess(darkest(self.shot(), quit_box), 0.4, 'Quit Lumox is greyed out')
        self.assertGreater(darkest(self.shot(), timer_box), 0.4, 'a timer is not greyed out')
        return quit_box

    def test_plasma_shows_the_menu_and_the_tooltip_as_they_are(self):
        self.spawn(['kwin_x11', '--replace'], 'kwin.log', env=dict(self.env, KWIN_COMPOSE='N'))
        kded = self.spawn([KDED], 'kded.log')
        self.wait_for(lambda: 'org.kde.StatusNotifierWatcher' in self.busctl('list'), START,
                      lambda: f'{KDED} (exit status {kded.poll()}) offered no '
                      'StatusNotifierWatcher')
        self.spawn(['plasmashell', '--no-respawn'], 'plasma.log')
        self.wait_for(lambda: 'true' in self.busctl(
            'get-property', 'org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher',
            'org.kde.StatusNotifierWatcher', 'IsStatusNotifierHostRegistered'), START,
            "Plasma's tray did not register as a StatusNotifierHost")
        # Plasma's tray registers as a host, then asks the watcher for its items, and only
        # then listens for new ones: an item that registers in between is never shown. A tray
        # started with the session comes later than that; so does this one.
        time.sleep(HOST_SETTLES)
        tray = self.spawn([TRAY, '--bundle', self.bundle], 'tray.log')
        self.item = f'org.kde.StatusNotifierItem-{tray.pid}-1'
        self.wait_for(lambda: f'Registering "{self.item}' in self.log(REGISTERED), START,
                      lambda: 'Plasma did not register the item; the watcher lists ' + self.busctl(
                          'get-property', 'org.kde.StatusNotifierWatcher',
                          '/StatusNotifierWatcher', 'org.kde.StatusNotifierWatcher',
                          'RegisteredStatusNotifierItems'))

        # The icon stands out in Breeze light and dark, and tells idle from the display kept
        # awake; Plasma starts in Breeze light.
        eye, screen = self.check_icon('light')
        self.scheme('BreezeDark', screen)
        _, screen = self.check_icon('dark')
        self.scheme('BreezeLight', screen)

        # The tooltip: each line of its own, every name as it stands.
        nudge = [0]

        def tooltip():
            # Plasma shows a tooltip when the pointer moves over the icon.
            nudge[0] = 1 - nudge[0]
            self.xdotool('mousemove', str(eye[0] + nudge[0]), str(eye[1]))
            time.sleep(1)
            # Plasma 6's Breeze light draws tooltips in the panel's grey, about as light as the
            # grey at which the reading tells text from paper.
            lines, _ = self.read_screen(self.panels['light'])
            return lines if any(line.startswith('Lumox: Display kept awake') for line in lines) \
                else None
        lines = self.wait_for(tooltip, 30, 'no tooltip')
        text = '\n'.join(lines)
        self.assertNotIn('&amp;', text)
        self.assertNotIn('&lt;', text)
        self.assertTrue(any(line.startswith('Tom & Jerry') for line in lines), text)
        self.assertTrue(any(line.startswith('Steam <b>') for line in lines), text)
        self.assertTrue(any(line.startswith('Display sleep: not known') for line in lines), text)

        # The menu: Activate fails and Plasma opens the menu.
        self.xdotool('mousemove', '10', '10')
        lines, boxes = self.open_menu(eye)
        self.check_menu(lines, boxes, [TOM, STEAM])
        if SCREENSHOT:
            shutil.copy(self.shot(), SCREENSHOT)
        self.close_menu()

        # A row goes away: the same Quit, once, enabled.
        self.write_rows('Steam <b> <- prevents Sleep (Downloading).\n')
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            lines, boxes = self.open_menu(eye)
            if not any('Tom' in line for line in lines):
                break
            self.close_menu()
        quit_box = self.check_menu(lines, boxes, [STEAM])
        self.assertFalse(any('Tom' in line for line in lines), lines)

        # Quit, clicked in Plasma's menu, ends the tray and its module.
        [module] = self.modules()
        self.xdotool('mousemove', str(quit_box[0] + quit_box[2] // 2),
                     str(quit_box[1] + quit_box[3] // 2), 'click', '1')
        self.wait_for(lambda: tray.poll() is not None, 20, 'Quit in Plasma left the tray running')
        self.assertEqual(tray.returncode, 0)
        self.wait_for(lambda: not alive(module), 20, 'Quit in Plasma left the module running')


if __name__ == '__main__':
    if not TRAY:
        sys.exit(__doc__)
    unittest.main()
