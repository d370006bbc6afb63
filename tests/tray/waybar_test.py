#!/usr/bin/python3
'''lumox-tray and lumox-host --waybar in a real Waybar, in a headless sway, on a private session
bus: the tray's icon shows while the module is not running (the moon) and once it polls (the
eye), both stand out from a light bar and from a dark one by 3:1 at least, Waybar's log has no
icon or menu errors, and the bar's lumox-host ends when Waybar does. A screenshot of the dark
bar is left in SCREENSHOT. sway refuses to run as root, so as root every process of
the test runs as nobody. Fails where sway, Waybar or grim is missing.

Usage: waybar_test.py BUNDLE TRAY HOST [SCREENSHOT]'''

import json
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
from processes import alive, descendants, executable, stop_all  # noqa: E402
from contrast import ENOUGH, box_of, hex_colour, icon_contrast, luminance, pixels  # noqa: E402
from screen import pixels_like  # noqa: E402

BUNDLE, TRAY, HOST = ((sys.argv.pop(1), sys.argv.pop(1), sys.argv.pop(1))
                      if len(sys.argv) > 3 else (None, None, None))
SCREENSHOT = sys.argv.pop(1) if len(sys.argv) > 1 else None
EYE_GREEN = (0x1f, 0x7a, 0x3f)  # the disc of lumox-display.svg
MOON_GREY = (0x4a, 0x5a, 0x6e)  # the disc of lumox-idle.svg
# The bar's own colours, light and dark.
STYLES = {'light': 'window#waybar { background: #f6f5f4; color: #2e3436; }',
          'dark': 'window#waybar { background: #2b303b; color: #ffffff; }'}
REPORT = ('print "head\\n___\\nVideos <- prevents Display Sleep (Playing a film).\\n'
          'Steam <- prevents Sleep (Downloading).\\n___\\n"\n')
NOBODY = 65534
# What Waybar logs when it cannot draw an item's icon or read its menu.
COMPLAINTS = ['Could not find an icon', 'Unable to replace properties',
              'Error getting properties']


def missing():
    return [tool for tool in ('sway', 'waybar', 'grim', 'convert') if not shutil.which(tool)]


class WaybarTest(unittest.TestCase):
    def setUp(self):
        self.assertEqual(missing(), [], 'Waybar in a headless sway needs these (scripts/deps test)')
        self.dir = tempfile.mkdtemp(prefix='lumox-waybar-')
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.processes = []
        self.addCleanup(self.stop)
        runtime = os.path.join(self.dir, 'run')
        os.makedirs(os.path.join(self.dir, 'home'))
        os.makedirs(runtime, mode=0o700)
        self.bundle = copy_bundle(BUNDLE, self.dir, REPORT)
        # The programs run from the test's folder, which the account they run as can read.
        shutil.copy(TRAY, self.dir)
        shutil.copytree(os.path.join(os.path.dirname(TRAY), 'icons'),
                        os.path.join(self.dir, 'icons'))
        shutil.copy(HOST, self.dir)
        self.tray = os.path.join(self.dir, os.path.basename(TRAY))
        self.host = os.path.join(self.dir, os.path.basename(HOST))
        self.account = {}
        if os.geteuid() == 0:
            for root, _, files in os.walk(self.dir):
                for path in [root, *(os.path.join(root, f) for f in files)]:
                    os.chown(path, NOBODY, NOBODY)
            self.account = dict(user=NOBODY, group=NOBODY, extra_groups=[])
        self.env = dict(PATH='/usr/bin:/bin', HOME=os.path.join(self.dir, 'home'),
                        XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(self.dir, 'config'),
                        XDG_CURRENT_DESKTOP='sway', XDG_DATA_DIRS='/usr/share',
                        WLR_BACKENDS='headless', WLR_LIBINPUT_NO_DEVICES='1',
                        WLR_RENDERER='pixman', LANG='C.UTF-8',
                        DBUS_SYSTEM_BUS_ADDRESS='unix:path=' + os.path.join(self.dir, 'none'))
        bus = PrivateBus(env=self.env, **self.account)
        self.addCleanup(bus.stop)
        self.env['DBUS_SESSION_BUS_ADDRESS'] = bus.address
        with open(os.path.join(self.dir, 'sway.conf'), 'w') as f:
            f.write('output HEADLESS-1 resolution 800x200\n')
        self.spawn(['sway', '-c', os.path.join(self.dir, 'sway.conf')],
                   stdout=self.log('sway'), stderr=subprocess.STDOUT)
        self.wait_for(lambda: 'wayland-1' in os.listdir(runtime), 20, 'sway did not start')
        self.env['WAYLAND_DISPLAY'] = 'wayland-1'

    def log(self, name):
        return open(os.path.join(self.dir, name + '.log'), 'w')

    def read_log(self, name):
        with open(os.path.join(self.dir, name + '.log'), errors='replace') as f:
            return f.read()

    def spawn(self, argv, **options):
        options.setdefault('stdout', subprocess.DEVNULL)
        options.setdefault('stderr', subprocess.DEVNULL)
        process = subprocess.Popen(argv, env=self.env, **self.account, **options)
        self.processes.append(process)
        return process

    def stop(self):
        stop_all(self.processes)

    def wait_for(self, check, seconds, what):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if check():
                return
            time.sleep(0.2)
        self.fail(what)

    def shows(self, colour):
        picture = os.path.join(self.dir, 'bar.png')
        subprocess.run(['grim', picture], env=self.env, **self.account, check=True)
        # An icon filled with it: a hundred pixels, where the edges of a text's letters are few.
        return pixels_like(picture, '800x30+0+0', colour, 12) >= 100

    def check_contrast(self, scheme, icon, colour):
        '''The icon of the disc `colour` stands out from the bar, whose colours are `scheme`.'''
        picture = os.path.join(self.dir, 'bar.png')
        subprocess.run(['grim', '-g', '0,0 800x30', picture], env=self.env, **self.account,
                       check=True)
        box = box_of(pixels(picture)[2], colour)
        bar, contrast = icon_contrast(picture, box)
        print(f'Waybar, {scheme}: the {icon} at {box}, {contrast:.2f}:1 against the bar\'s '
              f'{hex_colour(bar)}', file=sys.stderr)
        self.assertEqual(luminance(bar) > 0.4, scheme == 'light', f'{scheme} bar: {bar}')
        self.assertGreaterEqual(contrast, ENOUGH, f'the {icon} is faint on the {scheme} bar')

    def test_the_tray_and_the_bar_in_waybar(self):
        for scheme, style in STYLES.items():
            with self.subTest(scheme):
                self.in_waybar(scheme, style)

    def in_waybar(self, scheme, style):
        with open(os.path.join(self.dir, 'style.css'), 'w') as f:
            f.write(style)
        config = {'layer': 'top', 'position': 'top', 'height': 30,
                  'modules-right': ['custom/lumox', 'tray'],
                  'tray': {'icon-size': 22, 'spacing': 8},
                  'custom/lumox': {'exec': self.host + ' --waybar', 'return-type': 'json'}}
        with open(os.path.join(self.dir, 'waybar.json'), 'w') as f:
            json.dump(config, f)
        waybar = self.spawn(['waybar', '-c', os.path.join(self.dir, 'waybar.json'),
                             '-s', os.path.join(self.dir, 'style.css')],
                            stdout=self.log('waybar'), stderr=subprocess.STDOUT)
        self.wait_for(lambda: any(executable(pid) == self.host
                                  for pid in descendants(waybar.pid)), 20,
                      'Waybar did not start lumox-host:\n' + self.read_log('waybar'))

        # Waybar hides Passive items: the moon shows while the module is not running yet.
        tray = self.spawn([self.tray, '--no-start'], stdout=self.log('tray'),
                          stderr=subprocess.STDOUT)
        self.wait_for(lambda: self.shows(MOON_GREY), 20,
                      'no moon in the bar:\n' + self.read_log('waybar'))
        self.check_contrast(scheme, 'moon', MOON_GREY)
        tray.terminate()
        tray.wait()
        tray = self.spawn([self.tray, '--bundle', self.bundle], stdout=self.log('tray'),
                          stderr=subprocess.STDOUT)
        self.wait_for(lambda: self.shows(EYE_GREEN), 30,
                      'no eye in the bar:\n' + self.read_log('waybar'))
        self.check_contrast(scheme, 'eye', EYE_GREEN)
        if SCREENSHOT and scheme == 'dark':
            picture = os.path.join(self.dir, 'top.png')
            subprocess.run(['grim', '-g', '0,0 800x30', picture], env=self.env, **self.account,
                           check=True)
            shutil.copy(picture, SCREENSHOT)
        said = self.read_log('waybar')
        for complaint in COMPLAINTS:
            self.assertNotIn(complaint, said)

        # The bar's program ends with Waybar.
        hosts = [pid for pid in descendants(waybar.pid) if executable(pid) == self.host]
        waybar.terminate()
        waybar.wait()
        self.wait_for(lambda: not any(alive(pid) for pid in hosts), 10,
                      'lumox-host outlived Waybar')
        # The tray and its module end, so that the next bar shows a tray of its own.
        modules = [pid for pid in descendants(tray.pid)
                   if executable(pid) == os.path.join(self.bundle, 'Contents/MacOS/Lumox')]
        tray.terminate()
        tray.wait()
        self.wait_for(lambda: not any(alive(pid) for pid in modules), 10,
                      'the tray left its module running')


if __name__ == '__main__':
    if not HOST:
        sys.exit(__doc__)
    unittest.main()
