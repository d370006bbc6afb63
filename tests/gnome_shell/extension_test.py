#!/usr/bin/python3
'''Lumox's GNOME Shell extension in a real GNOME Shell (headless), installed as a system-wide
extension under a prefix of the test's own: it loads without errors, starts the installed
lumox-host, which starts the installed module (whose report is a fixture's), shows its rows as a
person reads them (in the other hosts' words), free text as it stands (no markup), each with its
application's icon in a session of another language, the timers, Quit and Start, and ends
lumox-host and the module when it is disabled, or when the shell is killed. While the screen is
locked (GDM a python3-dbusmock stand-in, so that the shell makes its screen shield), the module
goes on polling and the indicator does not show; unlocked, it shows the rows again. A module
beside the shell reads the time left from mutter's own idle monitor. With GNOME's AppIndicator
extension instead, lumox-tray's icon shows in the top bar. Screenshots of both are left in
OUTDIR. The timers expected are the desktop's own defaults, as the installed schemas give them.
Fails, naming the package, where GNOME Shell or its AppIndicator extension is not installed.

Usage: extension_test.py BUILD OUTDIR'''

import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../support'))
from gnome_shell import HeadlessShell, missing, notifications, post  # noqa: E402
from processes import alive, command_line, descendants, end, executable, running  # noqa: E402
from screen import pixels_like  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../tray'))
from ocr import read_text  # noqa: E402

BUILD, OUTDIR = (sys.argv.pop(1), sys.argv.pop(1)) if len(sys.argv) > 2 else (None, None)
UUID = 'lumox@qelo'
APPINDICATOR = 'ubuntu-appindicators@ubuntu.com'
APPINDICATOR_PACKAGE = 'gnome-shell-extension-appindicator'
POWER = 'org.gnome.settings-daemon.plugins.power'
EYE_GREEN = (0x1f, 0x7a, 0x3f)  # the disc of lumox-display.svg
REPORT = ('print "head\\n___\\nVideos <- prevents Display Sleep (Playing a film).\\n'
          'A&B <b>x</b> <- prevents Sleep (why &amp; <i>).\\n___\\n"\n')
EMPTY_REPORT = 'print "head\\n___\\n___\\n"\n'
# The desktop entry of the row "Videos": its name in French differs from the plain Name= that
# the rows carry.
FILMS_ENTRY = '''[Desktop Entry]
Type=Application
Name=Videos
Name[fr]=Vid\u00e9os
Exec=true
Icon=lumox-test-films
'''
# A session in French; C.UTF-8 is there on every machine, and GLib takes the languages from
# LANGUAGE whatever the locale.
FRENCH = {'LANG': 'C.UTF-8', 'LC_ALL': 'C.UTF-8', 'LANGUAGE': 'fr'}
# The texts of the indicator's menu, in order (every label that shows a text, a separator the
# shell shows as "---"), as it shows them open: a closed menu takes the latest texts when it
# opens, so a closed one is opened to read them, and closed again.
MENU_TEXTS = '''(() => {
  const indicator = Main.panel.statusArea['lumox'];
  const texts = [];
  const walk = actor => {
    if (actor instanceof imports.gi.St.Label && actor.text) texts.push(actor.text);
    if (actor.constructor.name.includes('Separator') && actor.visible) texts.push('---');
    actor.get_children().forEach(walk);
  };
  // A closed menu takes the latest texts as it opens; opening it here, again and again while
  // the shell starts, races the shell's own enabling of extensions.
  if (indicator._textsDue)
    indicator._setTexts(indicator._model);
  walk(indicator.menu.box);
  return texts;
})()'''
# The items of the menu, in order, whether in the menu or in a section of it.
MENU_ITEMS = ("Main.panel.statusArea['lumox'].menu._getMenuItems()"
              ".flatMap(item => item._getMenuItems?.() ?? [item])")
# The items of the rows.
ROW_ITEMS = f"{MENU_ITEMS}.filter(item => item.has_style_class_name?.('lumox-row'))"
# The icon of each row, by the row's application.
ROW_ICONS = '''(() => {
  const icons = {};
  const {St} = imports.gi;
  for (const item of %s) {
    // By its class: in GNOME 48 an item's first icon is its ornament.
    const icon = item.get_children().find(child => child.has_style_class_name('popup-menu-icon'));
    const lines = item.get_children().find(child => child instanceof St.BoxLayout);
    icons[lines.get_first_child().text] = icon.gicon.to_string();
  }
  return icons;
})()''' % ROW_ITEMS
# Where the open menu, its "Quit Lumox" and the monitor are on the screen, each [x, y, w, h],
# and how many rows show whole.
MENU_GEOMETRY = '''(() => {
  const menu = Main.panel.statusArea['lumox'].menu;
  const extents = actor => {
    const [x, y] = actor.get_transformed_position();
    const [width, height] = actor.get_transformed_size();
    return [x, y, width, height].map(Math.round);
  };
  const items = %s;
  const item = text => items.find(item => item.label?.text === text);
  const quit = item('Quit Lumox'), more = items.find(
    item => item.label?.text.startsWith('and ') && item.reactive);
  const monitor = Main.layoutManager.primaryMonitor;
  // The rows wholly within the scroll view that holds them.
  const inside = (inner, outer) => [0, 1].every(
    i => outer[i] <= inner[i] && inner[i] + inner[i + 2] <= outer[i] + outer[i + 2]);
  const rows = %s, view = rows[0]?.get_parent().get_parent();
  return {allocated: menu.actor.mapped && menu.actor.has_allocation(),
          menu: extents(menu.actor), quit: quit ? extents(quit) : null,
          more: more ? extents(more) : null,
          monitor: [monitor.x, monitor.y, monitor.width, monitor.height],
          rowsInView: view ? rows.filter(row => inside(extents(row), extents(view))).length : 0};
})()''' % (MENU_ITEMS, ROW_ITEMS)
# A pointer of the shell's own seat, as a person's mouse: moves to (x, y), or clicks there. It
# gives where the pointer is.
POINTER = '''(() => {
  const {Clutter} = imports.gi;
  global._lumoxPointer ??= Clutter.get_default_backend().get_default_seat()
    .create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
  const pointer = global._lumoxPointer;
  pointer.notify_absolute_motion(Clutter.CURRENT_TIME, %d, %d);
  if (%s) {
    for (const state of [Clutter.ButtonState.PRESSED, Clutter.ButtonState.RELEASED])
      pointer.notify_button(Clutter.CURRENT_TIME, Clutter.BUTTON_PRIMARY, state);
  }
  return global.get_pointer().slice(0, 2);
})()'''
INDICATOR_SHOWN = "Main.panel.statusArea['lumox']?.container.visible ?? null"
SESSION_MODE = 'Main.sessionMode.currentMode'
# The Keep awake entry and its submenu, before Start and Quit, while it does not hold
# (tests/gnome_shell/keep_awake_test.py).
KEEP_AWAKE_TEXTS = ['Keep awake', 'for 30 minutes', 'for 1 hour', 'for 2 hours',
                    'until I turn it off', 'and the display']


def timer_text(seconds):
    '''A timer of the desktop's settings as the module says it.'''
    return f'{seconds // 60} Min.'


def countdown_minutes(seconds, late=60):
    '''A pattern of the minutes, rounded up, that a countdown from `seconds` shows up to `late`
    seconds on.'''
    return '(%s)' % '|'.join({str(-(-(seconds - passed) // 60)) for passed in range(late + 1)})


def rows_report(count):
    '''A report of `count` rows that keep the system awake, "Row 1" to "Row <count>"; the
    reason of Row 2 is wider than the screen.'''
    reason = '#{"wide " * 100 if i == 1}reason #{i + 1}'
    row = f'print "Row #{{i + 1}} <- prevents Sleep ({reason}).\\n"'
    return f'print "head\\n___\\n"\n{count}.times {{ |i| {row} }}\nprint "___\\n"\n'


def within(inner, outer):
    '''Whether the box `inner` lies within the box `outer` (each [x, y, w, h]).'''
    return all(outer[i] <= inner[i] and inner[i] + inner[i + 2] <= outer[i] + outer[i + 2]
               for i in (0, 1))


def installed_prefix(directory):
    '''Lumox installed under a prefix of the test's own, its module's report the fixture's.'''
    prefix = os.path.join(directory, 'prefix')
    subprocess.run(['cmake', '--install', BUILD, '--prefix', prefix], check=True,
                   stdout=subprocess.DEVNULL)
    bundle = os.path.join(prefix, 'libexec/lumox/Lumox.app')
    with open(os.path.join(bundle, 'Contents/Resources/Lumox.rb'), 'w') as f:
        f.write(REPORT)
    applications = os.path.join(prefix, 'share/applications')
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, 'org.example.Films.desktop'), 'w',
              encoding='utf-8') as f:
        f.write(FILMS_ENTRY)
    return prefix, bundle


def display_manager(shell):
    '''GDM on the shell's system bus, as much of it as the shell asks before it can lock the
    screen.'''
    gdm = subprocess.Popen([sys.executable, '-m', 'dbusmock', '--system',
                            'org.gnome.DisplayManager', '/org/gnome/DisplayManager/Manager',
                            'org.gnome.DisplayManager.Manager'], env=shell.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shell.processes.append(gdm)
    system = Gio.DBusConnection.new_for_address_sync(
        shell.buses[1].address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
        Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def call(destination, path, interface, method, arguments):
        return system.call_sync(destination, path, interface, method, arguments, None, 0, 5000,
                                None).unpack()

    def owned():
        return call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                    'NameHasOwner', GLib.Variant('(s)', ('org.gnome.DisplayManager',)))[0]
    if not shell.wait(owned, 20):
        raise AssertionError('the stand-in for GDM did not start')
    manager = ('org.gnome.DisplayManager', '/org/gnome/DisplayManager/Manager',
               'org.freedesktop.DBus.Mock')
    call(*manager, 'AddProperty', GLib.Variant('(ssv)', (
        'org.gnome.DisplayManager.Manager', 'Version', GLib.Variant('s', '43.0'))))
    call(*manager, 'AddMethod', GLib.Variant('(sssss)', (
        'org.gnome.DisplayManager.Manager', 'RegisterSession', 'a{sv}', '', '')))


def data_notifications(host, seconds):
    '''How many data notifications `host` (a running `lumox-host --json`) prints in `seconds`.'''
    count = 0
    deadline = time.monotonic() + seconds
    while (left := deadline - time.monotonic()) > 0:
        if select.select([host.stdout], [], [], left)[0]:
            line = host.stdout.readline()
            if not line:
                break
            count += json.loads(line)['name'] == 'qelo.LumoxGotdata'
    return count


# The actors of the indicator's menu, and its updates since the last look (how many, and the
# longest, in microseconds), which the look resets.
MENU_ACTORS = """(() => {
  const count = actor => 1 + actor.get_children().reduce((n, child) => n + count(child), 0);
  return count(Main.panel.statusArea['lumox'].menu.actor);
})()"""
TAKE_UPDATES = """(() => {
  const updates = Main.panel.statusArea['lumox'].updates, taken = {...updates};
  updates.count = 0;
  updates.longest = 0;
  return taken;
})()"""


def reasons_report(count):
    '''A report of `count` rows that keep the system awake, "Row 1" to "Row <count>", each
    for the reason that the file "reason" beside the report gives, and its number.'''
    row = 'print "Row #{i + 1} <- prevents Sleep (#{reason} #{i + 1}).\\n"'
    return ('reason = File.read(File.join(__dir__, "reason"))\nprint "head\\n___\\n"\n'
            f'{count}.times {{ |i| {row} }}\nprint "___\\n"\n')


# The history's section of the menu, with the history turned off (no record).
LAST_DAY = ['---', 'Last 24 hours', 'Nothing the record shows', 'Open the chart']


class GnomeShellTest(unittest.TestCase):
    def setUp(self):
        if missing():
            self.fail(f'needs {", ".join(missing())} (a real GNOME Shell, headless); '
                      'scripts/deps test installs it')
        self.dir = tempfile.mkdtemp(prefix='lumox-gnome-')
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.prefix, self.bundle = installed_prefix(self.dir)
        self.module = os.path.join(self.bundle, 'Contents/MacOS/Lumox')
        self.addCleanup(self.end_modules)

    def end_modules(self):
        end(running(self.module))

    def timers(self, shell):
        '''GNOME's own timers in the shell's HOME (its schemas' defaults, which differ from
        release to release), in seconds: system sleep on AC power, and the display's.'''
        return (shell.setting(POWER, 'sleep-inactive-ac-timeout'),
                shell.setting('org.gnome.desktop.session', 'idle-delay'))

    def shell(self, extensions, env=None, can_lock=False, history=False):
        shell = HeadlessShell(self.dir, data_dirs=[os.path.join(self.prefix, 'share')],
                              extensions=extensions, env=env)
        self.addCleanup(shell.stop)
        if not history:  # no recorder, and a "Last 24 hours" that stays as it is
            os.makedirs(os.path.join(shell.env['XDG_CONFIG_HOME'], 'lumox'), exist_ok=True)
            open(os.path.join(shell.env['XDG_CONFIG_HOME'], 'lumox/no-history'), 'w').close()
        if can_lock:
            display_manager(shell)
        shell.start()
        return shell

    def terminal_stand_in(self):
        '''The shell's environment with an x-terminal-emulator first on PATH that runs what it
        is given with PAGER=cat, its output into self.terminal + '.out'.'''
        stand_ins = os.path.join(self.dir, 'bin')
        os.makedirs(stand_ins, exist_ok=True)
        self.terminal = os.path.join(self.dir, 'terminal')
        with open(os.path.join(stand_ins, 'x-terminal-emulator'), 'w') as f:
            f.write('#!/bin/sh\nwhile [ "$1" != -e ]; do shift; done; shift\n'
                    f'"$@" > {self.terminal}.part 2>&1\n'
                    f'mv {self.terminal}.part {self.terminal}.out\n')
        os.chmod(os.path.join(stand_ins, 'x-terminal-emulator'), 0o755)
        return dict(os.environ, PATH=stand_ins + ':' + os.environ['PATH'], PAGER='cat')

    def point(self, shell, x, y):
        '''Moves the shell's own pointer to (x, y) and waits until it is there. GNOME 50 may
        move a new device along one axis only at its first motion, so the motion is sent again;
        it also closes an open menu when the device is added, so a test points once before it
        opens a menu.'''
        self.assertTrue(shell.wait(lambda: shell.eval(POINTER % (x, y, 'false')) == [x, y], 10),
                        f'the pointer did not move to {x}, {y}')

    def click(self, shell, x, y):
        '''A click of the shell's own pointer at (x, y), once the pointer is there.'''
        self.point(shell, x, y)
        shell.eval(POINTER % (x, y, 'true'))

    def hosts_of(self, shell, mode='--model'):
        '''The lumox-host that the shell runs for its indicator (or for its history, the
        recorder that one starts: `mode` --record).'''
        host = os.path.join(self.prefix, 'bin/lumox-host')
        return [pid for pid in descendants(shell.shell.pid)
                if executable(pid) == host and mode in command_line(pid)]

    def host(self, shell):
        '''`lumox-host --json` on the shell's session bus: each notification there, a line.'''
        host = subprocess.Popen([os.path.join(self.prefix, 'bin/lumox-host'), '--json'],
                                env=shell.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True)
        self.addCleanup(lambda: (host.kill(), host.wait(), host.stdout.close()))
        return host

    def test_the_indicator_shows_the_module_and_ends_it_when_disabled(self):
        shell = self.shell([UUID], env=dict(os.environ, **FRENCH))
        info = shell.extensions('GetExtensionInfo', UUID)
        self.assertEqual(info.get('state'), 1.0, f'not enabled: {info}\n{shell.log()}')
        self.assertEqual(shell.extensions('GetExtensionErrors', UUID), [])
        self.assertTrue(shell.wait(lambda: len(running(self.module)) == 1, 10),
                        'the extension did not start the installed module')
        hosts = self.hosts_of(shell)
        self.assertEqual(len(hosts), 1, 'the extension runs no lumox-host of its own')

        self.assertTrue(shell.wait(lambda: 'Videos' in shell.eval(MENU_TEXTS), 60), shell.log())
        texts = shell.eval(MENU_TEXTS)
        system, display = self.timers(shell)
        # The rows grouped by what they keep awake, the system first, as every host shows them.
        self.assertEqual(texts, [
            'A&B <b>x</b>', 'keeps the system awake: why &amp; <i>',
            'Videos', 'keeps the display on: Playing a film',
            # Why neither will sleep, then GNOME's own timers, from its settings in the HOME.
            '---', "Won't sleep: A&B <b>x</b>, Videos", 'Display stays on: Videos',
            f'System sleep: {timer_text(system)}', f'Display sleep: {timer_text(display)}',
            *LAST_DAY, '---', *KEEP_AWAKE_TEXTS, 'Quit Lumox'])
        # The rows name applications by the plain Name= of their entries, not the French one.
        self.assertEqual(shell.eval(ROW_ICONS), {
            'Videos': 'lumox-test-films',
            'A&B <b>x</b>': 'application-x-executable'})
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
        stopped = ['Lumox is not running', *LAST_DAY, '---', *KEEP_AWAKE_TEXTS, 'Start',
                   'Quit Lumox']
        self.assertTrue(shell.wait(lambda: shell.eval(MENU_TEXTS) == stopped, 10),
                        shell.eval(MENU_TEXTS))
        shell.eval("Main.panel.statusArea['lumox'].emit('start')")
        self.assertTrue(shell.wait(lambda: 'Videos' in shell.eval(MENU_TEXTS), 60))

        # Disabled, it ends lumox-host, which ends the module it started.
        shell.extensions('DisableExtension', UUID)
        self.assertTrue(shell.wait(lambda: not running(self.module), 10))
        self.assertTrue(shell.wait(lambda: not any(map(alive, hosts)), 10))
        self.assertIsNone(shell.eval("Main.panel.statusArea['lumox'] ?? null"))
        self.assertNotIn('JS ERROR', shell.log())

    def test_a_reason_that_changes_changes_in_the_open_menu(self):
        # Each poll gives the row another reason, the time of the poll; the menu, left open,
        # shows it at once, with the same items (texts change in place). The script's error
        # text reaches the shell's log through lumox-host, poll after poll.
        with open(os.path.join(self.bundle, 'Contents/Resources/Lumox.rb'), 'w') as f:
            f.write('print "head\\n___\\nSteam <- prevents Sleep (at #{Time.now.to_i}).\\n'
                    '___\\n"\n$stderr.puts "the script at #{Time.now.to_i}"\n')
        shell = self.shell([UUID])
        reason = ('(() => { const t = %s; return t.find(x => x.startsWith("keeps the system '
                  'awake: at")) ?? null; })()' % MENU_TEXTS)
        self.assertTrue(shell.wait(lambda: shell.eval(reason), 60), shell.log())
        first = shell.eval(reason)
        shell.eval("Main.panel.statusArea['lumox'].menu.open(false)")
        shell.eval(f'{ROW_ITEMS}[0]._lumoxFirst = true')
        self.assertTrue(shell.wait(lambda: shell.eval(reason) not in (first, None), 20))
        self.assertTrue(shell.eval(f'{ROW_ITEMS}[0]._lumoxFirst === true'))
        self.assertTrue(shell.eval("Main.panel.statusArea['lumox'].menu.isOpen"))
        self.assertTrue(shell.wait(lambda: len(set(re.findall(r'the script at \d+',
                                                              shell.log()))) >= 2, 20))
        self.assertNotIn('JS ERROR', shell.log())

    def test_polls_change_the_rows_in_place(self):
        # Two polls of the module, 30 rows (the menu shows 20), each reason of one other than
        # the other's, posted again in turns as fast as the indicator takes them (the module
        # polls every five seconds). The open menu shows the latest rows on the same actors,
        # as many after 60 polls as after 10; a closed one shows the latest once it opens. The
        # bound on an update is four times the target that bench/gnome_shell_cost.py
        # measures, for a busy machine.
        resources = os.path.join(self.bundle, 'Contents/Resources')
        with open(os.path.join(resources, 'Lumox.rb'), 'w') as f:
            f.write(reasons_report(30))

        def reason(word):
            with open(os.path.join(resources, 'reason.new'), 'w') as f:
                f.write(word)
            os.replace(os.path.join(resources, 'reason.new'), os.path.join(resources, 'reason'))
        reason('early')
        shell = self.shell([UUID])
        polls = []
        for word in ('early', 'late'):
            reason(word)
            detail = f'keeps the system awake: {word} 1'
            self.assertTrue(shell.wait(lambda: detail in shell.eval(MENU_TEXTS), 60),
                            shell.log())
            polls += notifications(shell, 'qelo.LumoxGotdata', 1)
        self.assertEqual(len(polls), 2, 'no poll came')
        # Only these polls from now on: the module is stopped meanwhile.
        for pid in running(self.module):
            os.kill(pid, signal.SIGSTOP)
            self.addCleanup(os.kill, pid, signal.SIGCONT)

        def posted(count):
            for n in range(count):
                post(shell, polls[n % 2])
                said = "Main.panel.statusArea['lumox']._model.rows[0].detail === %r" % (
                    f"keeps the system awake: {('early', 'late')[n % 2]} 1")
                self.assertTrue(shell.wait(lambda: shell.eval(said), 10),
                                'the indicator took no update')
        shell.eval("Main.panel.statusArea['lumox'].menu.open(false)")
        shell.eval(TAKE_UPDATES)
        posted(10)
        actors = shell.eval(MENU_ACTORS)
        shell.eval(f'{ROW_ITEMS}[19]._lumoxFirst = true')
        posted(50)
        self.assertEqual(shell.eval(MENU_ACTORS), actors)
        self.assertTrue(shell.eval(f'{ROW_ITEMS}[19]._lumoxFirst === true'),
                        'the rows were made anew')
        updates = shell.eval(TAKE_UPDATES)
        self.assertGreaterEqual(updates['count'], 60)
        # A guard, far above the target of 4 ms: a garbage collection of GJS, or a busy
        # machine, can hold one update 20 ms; a menu built again each poll holds every one.
        self.assertLess(updates['longest'], 64000, updates)
        texts = shell.eval(MENU_TEXTS)
        self.assertEqual(texts[:40], [text for n in range(1, 21) for text in (
            f'Row {n}', f'keeps the system awake: late {n}')])

        shell.eval("Main.panel.statusArea['lumox'].menu.close(false)")
        posted(1)
        self.assertEqual(shell.eval(MENU_TEXTS)[:40], [text for n in range(1, 21) for text in (
            f'Row {n}', f'keeps the system awake: early {n}')])
        self.assertNotIn('JS ERROR', shell.log())

    def test_a_menu_of_many_rows_fits_the_screen(self):
        # 30 rows: lumox-host gives the first 20 and "and 10 more", more than the screen's
        # height holds, one of them wider than the screen. The rows scroll, the wide one is cut
        # short, and the rest of the menu, Quit and all, stays on the screen.
        with open(os.path.join(self.bundle, 'Contents/Resources/Lumox.rb'), 'w') as f:
            f.write(rows_report(30))
        shell = self.shell([UUID], env=self.terminal_stand_in())
        self.assertTrue(shell.wait(lambda: 'and 10 more' in shell.eval(MENU_TEXTS), 60),
                        shell.log())
        texts = shell.eval(MENU_TEXTS)
        self.assertEqual(texts[:40:2], [f'Row {n}' for n in range(1, 21)])
        # What follows the rows shows under them, as text.
        self.assertEqual(texts[40:42], ['and 10 more', '---'])
        # The pointer, away from the menu, before the menu opens.
        x, y, _, height = shell.eval('(m => [m.x, m.y, m.width, m.height])'
                                     '(Main.layoutManager.primaryMonitor)')
        self.point(shell, x + 10, y + height // 2)
        shell.eval("Main.panel.statusArea['lumox'].menu.open(false)")
        self.assertTrue(shell.wait(lambda: shell.eval(MENU_GEOMETRY)['allocated'], 10))
        geometry = shell.eval(MENU_GEOMETRY)
        self.assertTrue(within(geometry['menu'], geometry['monitor']), geometry)
        self.assertIsNotNone(geometry['quit'], geometry)
        self.assertTrue(within(geometry['quit'], geometry['menu']), geometry)

        # It shows the rows, not an empty panel.
        picture = os.path.join(OUTDIR, 'gnome-shell-many-rows.png')
        shell.screenshot(picture)
        x, y, width, height = geometry['menu']
        menu = os.path.join(self.dir, 'menu.png')
        subprocess.run(['convert', picture, '-crop', f'{width}x{height}+{x}+{y}', '+repage', menu],
                       check=True)
        lines, _ = read_text(menu)
        shown = {line for line in lines if re.fullmatch(r'Row \d+', line)}
        # How many rows fit depends on the shell's style; OCR misreads some.
        self.assertGreaterEqual(geometry['rowsInView'], 3, geometry)
        self.assertGreaterEqual(len(shown), max(3, geometry['rowsInView'] // 2),
                                f'{lines}; see {picture}')

        # A click on "and 10 more" opens every row in the user's terminal.
        x, y, width, height = geometry['more']
        self.click(shell, x + width // 2, y + height // 2)
        self.assertTrue(shell.wait(lambda: os.path.exists(self.terminal + '.out'), 30),
                        shell.log())
        with open(self.terminal + '.out') as f:
            listed = f.read().splitlines()
        self.assertEqual(listed[0], 'Sleep prevented (30)')
        self.assertEqual(listed[30].split(' — ')[0], 'Row 30')

        # A click on Quit, where it shows, ends the module.
        shell.eval("Main.panel.statusArea['lumox'].menu.open(false)")
        self.assertTrue(shell.wait(lambda: shell.eval(MENU_GEOMETRY)['allocated'], 10))
        x, y, width, height = shell.eval(MENU_GEOMETRY)['quit']
        shell.eval(POINTER % (x + width // 2, y + height // 2, 'false'))
        self.assertTrue(shell.wait(lambda: shell.eval(
            f"{MENU_ITEMS}.find(item => item.label?.text === 'Quit Lumox')?.hover ?? false"), 10))
        shell.eval(POINTER % (x + width // 2, y + height // 2, 'true'))
        self.assertTrue(shell.wait(lambda: not running(self.module), 10))
        self.assertNotIn('JS ERROR', shell.log())
    def test_lumox_host_and_the_module_end_when_the_shell_is_killed(self):
        shell = self.shell([UUID], history=True)
        self.assertTrue(shell.wait(lambda: 'Videos' in shell.eval(MENU_TEXTS), 60), shell.log())
        hosts, modules = self.hosts_of(shell), running(self.module)
        self.assertEqual((len(hosts), len(modules)), (1, 1))
        # The indicator's lumox-host runs the session's recorder; it ends with it.
        recorders = self.hosts_of(shell, '--record')
        self.assertEqual(len(recorders), 1)
        hosts += recorders
        # No disable() runs: lumox-host learns of the shell's end from its input, which closes.
        shell.shell.kill()
        shell.shell.wait()
        self.assertTrue(shell.wait(lambda: not any(map(alive, hosts + modules)), 10))

    def test_the_module_polls_on_while_the_screen_is_locked(self):
        # The shell makes its screen shield only where it finds systemd's folder of seats, a
        # look at the file system and not at the buses; systemd's tmpfiles make it, at boot and
        # when the package is installed.
        if not os.path.isdir('/run/systemd/seats'):
            self.fail('GNOME Shell cannot lock the screen without /run/systemd/seats: needs '
                      'systemd (scripts/deps test installs it), or systemd-tmpfiles --create')
        shell = self.shell([UUID], can_lock=True)
        host = self.host(shell)
        self.assertTrue(shell.wait(lambda: 'Videos' in shell.eval(MENU_TEXTS), 60), shell.log())
        self.assertTrue(shell.eval('Main.screenShield !== null'), shell.log())
        module = running(self.module)
        self.assertEqual(len(module), 1)
        self.assertIs(shell.eval(INDICATOR_SHOWN), True)

        # Locked with the menu open: neither it nor the indicator shows on the lock screen.
        shell.eval("Main.panel.statusArea['lumox'].menu.open(false)")
        shell.eval('Main.screenShield.lock(false)')
        self.assertTrue(shell.wait(lambda: shell.eval(SESSION_MODE) == 'unlock-dialog', 10))
        self.assertEqual(shell.extensions('GetExtensionInfo', UUID).get('state'), 1.0,
                         'locking the screen turned the extension off')
        self.assertIs(shell.eval(INDICATOR_SHOWN), False, 'the indicator shows while locked')
        self.assertFalse(shell.eval("Main.panel.statusArea['lumox'].menu.isOpen"))
        # Polls every five seconds, the same module, all the time the screen is locked.
        self.assertGreaterEqual(data_notifications(host, 20), 3)
        self.assertEqual(running(self.module), module)
        self.assertEqual(shell.eval(SESSION_MODE), 'unlock-dialog')
        self.assertIs(shell.eval(INDICATOR_SHOWN), False)

        shell.eval('Main.screenShield.deactivate(false)')
        self.assertTrue(shell.wait(lambda: shell.eval(SESSION_MODE) == 'user', 10))
        self.assertTrue(shell.wait(lambda: shell.eval(INDICATOR_SHOWN) is True, 10))
        self.assertIn('Videos', shell.eval(MENU_TEXTS))
        self.assertEqual(shell.eval("Main.panel.statusArea['lumox'].accessible_name"),
                         'Lumox: Display kept awake (2)')
        self.assertEqual(running(self.module), module)
        self.assertNotIn('JS ERROR', shell.log())

    def test_the_time_left_from_mutters_own_idle_monitor(self):
        # Nothing keeps the machine awake: the indicator counts down to GNOME's own timers.
        with open(os.path.join(self.bundle, 'Contents/Resources/Lumox.rb'), 'w') as f:
            f.write(EMPTY_REPORT)
        shell = self.shell([UUID])
        host = self.host(shell)
        # A shell that starts under load may answer the module's first question about the
        # idle time too late (the module asks again ten seconds on): the first poll that knows.
        data, deadline = None, time.monotonic() + 30
        while data is None or 'displaySleepIn' not in data:
            self.assertTrue(select.select([host.stdout], [], [], deadline - time.monotonic())[0],
                            f'no poll with the idle time in time: {data}')
            line = json.loads(host.stdout.readline())
            data = line['userInfo'] if line['name'] == 'qelo.LumoxGotdata' else data
        idle = shell.bus.call_sync('org.gnome.Mutter.IdleMonitor',
                                   '/org/gnome/Mutter/IdleMonitor/Core',
                                   'org.gnome.Mutter.IdleMonitor', 'GetIdletime', None, None, 0,
                                   2000, None).unpack()[0] // 1000
        # GNOME's defaults, less the time nobody has touched this headless shell.
        system, display = self.timers(shell)
        self.assertIn(data.get('displaySleepIn'), range(display - idle - 10, display + 1), data)
        self.assertIn(data.get('systemSleepIn'), range(system - idle - 10, system + 1), data)
        self.assertTrue(shell.wait(lambda: 'Can sleep' in shell.eval(
            "Main.panel.statusArea['lumox'].accessible_name"), 10))
        texts = shell.eval(MENU_TEXTS)
        self.assertEqual(texts[:2] + texts[4:], [
            'Nothing keeps the machine awake', '---', f'System sleep: {timer_text(system)}',
            f'Display sleep: {timer_text(display)}', *LAST_DAY, '---', *KEEP_AWAKE_TEXTS,
            'Quit Lumox'])
        # Counted down from the poll's times.
        self.assertRegex(texts[2], f'^Sleeps in {countdown_minutes(data["systemSleepIn"])} min$')
        self.assertRegex(texts[3],
                         f'^Display off in {countdown_minutes(data["displaySleepIn"])} min$')
        shell.eval("Main.panel.statusArea['lumox'].menu.open(false)")
        shell.screenshot(os.path.join(OUTDIR, 'gnome-shell-time-left.png'))

    def test_the_tray_in_gnomes_appindicator_extension(self):
        if not os.path.isdir(f'/usr/share/gnome-shell/extensions/{APPINDICATOR}'):
            self.fail(f"needs {APPINDICATOR_PACKAGE} (GNOME's AppIndicator extension); "
                      'scripts/deps test installs it')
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
