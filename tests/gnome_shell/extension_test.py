#!/usr/bin/python3
'''Lumox's GNOME Shell extension in a real GNOME Shell (headless), installed as a system-wide
extension under a prefix of the test's own: it loads without errors, starts the installed
module (whose report is a fixture's), shows its rows as a person reads them, free text as it
stands (no markup), the timers, Quit and Start, and ends the module it started when it is
disabled. A module beside the shell reads the time left from mutter's own idle monitor. With GNOME's AppIndicator extension instead, lumox-tray's icon shows in the top
bar. Screenshots of both are left in OUTDIR. Skips where GNOME Shell is not installed.

Usage: extension_test.py BUILD OUTDIR'''

import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../support'))
from gnome_shell import HeadlessShell, missing  # noqa: E402
from processes import end, running  # noqa: E402
from screen import pixels_like  # noqa: E402

BUILD, OUTDIR = (sys.argv.pop(1), sys.argv.pop(1)) if len(sys.argv) > 2 else (None, None)
UUID = 'lumox@qelo'
APPINDICATOR = 'ubuntu-appindicators@ubuntu.com'
EYE_GREEN = (0x2f, 0x8f, 0x4e)  # the fill of lumox-display.svg
REPORT = ('print "head\\n___\\nVideos <- prevents Display Sleep (Playing a film).\\n'
          'A&B <b>x</b> <- prevents Sleep (why &amp; <i>).\\n___\\n"\n')
EMPTY_REPORT = 'print "head\\n___\\n___\\n"\n'
# The texts of the indicator's menu, in order (every label that shows a text, a separator as
# "---").
MENU_TEXTS = '''(() => {
  const indicator = Main.panel.statusArea['lumox'];
  const texts = [];
  const walk = actor => {
    if (actor instanceof imports.gi.St.Label && actor.text) texts.push(actor.text);
    if (actor.constructor.name.includes('Separator')) texts.push('---');
    actor.get_children().forEach(walk);
  };
  walk(indicator.menu.box);
  return texts;
})()'''


def installed_prefix(directory):
    '''Lumox installed under a prefix of the test's own, its module's report the fixture's.'''
    prefix = os.path.join(directory, 'prefix')
    subprocess.run(['cmake', '--install', BUILD, '--prefix', prefix], check=True,
                   stdout=subprocess.DEVNULL)
    bundle = os.path.join(prefix, 'libexec/lumox/Lumox.app')
    with open(os.path.join(bundle, 'Contents/Resources/Lumox.rb'), 'w') as f:
        f.write(REPORT)
    return prefix, bundle


@unittest.skipIf(missing(), f'needs {", ".join(missing())} (a real GNOME Shell, headless)')
class GnomeShellTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='lumox-gnome-')
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.prefix, self.bundle = installed_prefix(self.dir)
        self.module = os.path.join(self.bundle, 'Contents/MacOS/Lumox')
        self.addCleanup(self.end_modules)

    def end_modules(self):
        end(running(self.module))

    def shell(self, extensions):
        shell = HeadlessShell(self.dir, data_dirs=[os.path.join(self.prefix, 'share')],
                              extensions=extensions)
        self.addCleanup(shell.stop)
        shell.start()
        return shell

    def test_the_indicator_shows_the_module_and_ends_it_when_disabled(self):
        shell = self.shell([UUID])
        info = shell.extensions('GetExtensionInfo', UUID)
        self.assertEqual(info.get('state'), 1.0, f'not enabled: {info}\n{shell.log()}')
        self.assertEqual(shell.extensions('GetExtensionErrors', UUID), [])
        self.assertTrue(shell.wait(lambda: len(running(self.module)) == 1, 10),
                        'the extension did not start the installed module')

        self.assertTrue(shell.wait(lambda: 'Videos' in shell.eval(MENU_TEXTS), 20), shell.log())
        texts = shell.eval(MENU_TEXTS)
        self.assertEqual(texts, [
            'Videos', 'Keeps the display on: Playing a film',
            'A&B <b>x</b>', 'Keeps the system awake: why &amp; <i>',
            # Why neither will sleep, then GNOME's own timers, from its settings in the HOME.
            '---', "Won't sleep: Videos, A&B <b>x</b>", 'Display stays on: Videos',
            'System sleep: 20 Min.', 'Display sleep: 5 Min.', '---', 'Quit Lumox'])
        self.assertEqual(shell.eval("Main.panel.statusArea['lumox'].accessible_name"),
                         'Lumox: Display kept awake (2)')
        self.assertTrue(shell.eval("Main.panel.statusArea['lumox']._icon.gicon.get_file()"
                                   ".get_basename() === 'lumox-display-symbolic.svg'"))
        shell.eval("Main.panel.statusArea['lumox'].menu.open(false)")
        shell.screenshot(os.path.join(OUTDIR, 'gnome-shell-indicator.png'))
        shell.eval("Main.panel.statusArea['lumox'].menu.close(false)")

        # Quit ends the module; the indicator offers to start it again.
        shell.eval("Main.panel.statusArea['lumox'].emit('quit')")
        self.assertTrue(shell.wait(lambda: not running(self.module), 10))
        texts = shell.eval(MENU_TEXTS)
        self.assertEqual(texts, ['Lumox is not running', '---', 'Start', 'Quit Lumox'])
        shell.eval("Main.panel.statusArea['lumox'].emit('start')")
        self.assertTrue(shell.wait(lambda: 'Videos' in shell.eval(MENU_TEXTS), 20))

        # Disabled, it ends the module it started.
        shell.extensions('DisableExtension', UUID)
        self.assertTrue(shell.wait(lambda: not running(self.module), 10))
        self.assertIsNone(shell.eval("Main.panel.statusArea['lumox'] ?? null"))
        self.assertNotIn('JS ERROR', shell.log())

    def test_the_time_left_from_mutters_own_idle_monitor(self):
        # Nothing keeps the machine awake: the indicator counts down to GNOME's own timers.
        with open(os.path.join(self.bundle, 'Contents/Resources/Lumox.rb'), 'w') as f:
            f.write(EMPTY_REPORT)
        shell = self.shell([UUID])
        host = subprocess.Popen([os.path.join(self.prefix, 'bin/lumox-host'), '--json'],
                                env=shell.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True)
        self.addCleanup(lambda: (host.kill(), host.wait(), host.stdout.close()))
        data = None
        while data is None:
            self.assertTrue(select.select([host.stdout], [], [], 20)[0], 'no poll in time')
            line = json.loads(host.stdout.readline())
            data = line['userInfo'] if line['name'] == 'qelo.LumoxGotdata' else None
        idle = shell.bus.call_sync('org.gnome.Mutter.IdleMonitor',
                                   '/org/gnome/Mutter/IdleMonitor/Core',
                                   'org.gnome.Mutter.IdleMonitor', 'GetIdletime', None, None, 0,
                                   2000, None).unpack()[0] // 1000
        # GNOME's defaults, less the time nobody has touched this headless shell.
        self.assertIn(data.get('displaySleepIn'), range(300 - idle - 10, 301), data)
        self.assertIn(data.get('systemSleepIn'), range(1200 - idle - 10, 1201), data)
        self.assertTrue(shell.wait(lambda: 'Can sleep' in shell.eval(
            "Main.panel.statusArea['lumox'].accessible_name"), 10))
        texts = shell.eval(MENU_TEXTS)
        self.assertRegex(' | '.join(texts),
                         r'^Nothing keeps the machine awake \| --- \| Sleeps in (1\d|20) min \| '
                         r'Display off in [1-5] min \| System sleep: 20 Min\. \| '
                         r'Display sleep: 5 Min\. \| --- \| Quit Lumox$')
        shell.eval("Main.panel.statusArea['lumox'].menu.open(false)")
        shell.screenshot(os.path.join(OUTDIR, 'gnome-shell-time-left.png'))

    def test_the_tray_in_gnomes_appindicator_extension(self):
        if not os.path.isdir(f'/usr/share/gnome-shell/extensions/{APPINDICATOR}'):
            self.skipTest('needs gnome-shell-extension-appindicator')
        shell = self.shell([APPINDICATOR])
        # Started at once after the shell, when the extension drops the first item it is given.
        tray = subprocess.Popen([os.path.join(self.prefix, 'bin/lumox-tray')], env=shell.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (tray.kill(), tray.wait()))
        item = f"Object.entries(Main.panel.statusArea).find(([k]) => k.includes('{tray.pid}'))"
        shown = f"(() => {{ const e = {item}; return !!e && e[1].visible; }})()"
        self.assertTrue(shell.wait(lambda: shell.eval(shown), 30), shell.log())
        # The top bar draws the display-awake eye once the first poll came.
        picture = os.path.join(OUTDIR, 'gnome-shell-appindicator.png')

        def eye():
            shell.screenshot(picture)
            return pixels_like(picture, '1280x32+0+0', EYE_GREEN, 24) > 0
        self.assertTrue(shell.wait(eye, 30), 'no eye in the top bar; see ' + picture)
        self.assertNotIn('JS ERROR', shell.log())


if __name__ == '__main__':
    if not BUILD:
        sys.exit(__doc__)
    unittest.main()
