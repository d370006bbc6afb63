#!/usr/bin/python3
'''lumox-host --model, the laid-out status model that GNOME Shell's indicator shows, against the
real module (a copy of the built bundle with a fixture report) on a private session bus: the
JSON shape of each kind of report, a line only when what it says changes, the commands on its
standard input ("start", "quit"), the module's log less its routine lines, and the end of
lumox-host and of the module it started when that input closes.

Usage: model_test.py BUNDLE HOST'''

import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../support'))
from buses import PrivateBus, data_notifications  # noqa: E402
from bundle_copy import copy_bundle  # noqa: E402
from processes import alive, descendants, ends_within, executable  # noqa: E402

BUNDLE, HOST = (sys.argv.pop(1), sys.argv.pop(1)) if len(sys.argv) > 2 else (None, None)

# The desktop entry that gives Steam's rows their icon.
STEAM_ENTRY = '[Desktop Entry]\nType=Application\nName=Steam\nExec=true\nIcon=steam-test\n'
NOT_KNOWN = [{'label': 'System sleep', 'value': 'not known', 'text': 'System sleep: not known'},
             {'label': 'Display sleep', 'value': 'not known',
              'text': 'Display sleep: not known'}]
# The history's section, with no record in the test's state folder.
NO_HISTORY = {'title': 'Last 24 hours', 'lines': [], 'chart': 'Open the chart'}
# What the GNOME indicator's Keep awake says under its entry while it holds.
KEEP_AWAKE = {'cost': 'Keeping it awake uses more energy'}
WAITING = {'state': 'waiting', 'running': False, 'headline': 'Waiting for Lumox',
           'systemSleepPrevented': False, 'displaySleepPrevented': False, 'rows': [],
           'more': '', 'note': '', 'countdowns': [], 'timers': [], 'idlePercent': -1,
           'keepAwake': KEEP_AWAKE, 'history': NO_HISTORY}
STOPPED = dict(WAITING, state='stopped', headline='Lumox is not running')


def report(*entries):
    return 'print "head\\n___\\n' + ''.join(f'{e}.\\n' for e in entries) + '___\\n"\n'


def row(application, effect='', reason='', icon=''):
    detail = ': '.join(part for part in (effect, reason) if part)
    return {'application': application, 'effect': effect, 'reason': reason, 'detail': detail,
            'icon': icon}


def running(state, headline, flags, rows, more='', note='', countdowns=()):
    return {'state': state, 'running': True, 'headline': headline,
            'systemSleepPrevented': flags[0], 'displaySleepPrevented': flags[1],
            'rows': rows, 'more': more, 'note': note,
            'countdowns': [{'what': what, 'text': text, 'seconds': None}
                           for what, text in countdowns],
            'timers': NOT_KNOWN, 'idlePercent': -1, 'keepAwake': KEEP_AWAKE,
            'history': NO_HISTORY}


# Each report, and the model lumox-host prints once the module has polled: the rows grouped by
# what they keep awake, the system first.
CASES = [
    ('rows as a person reads them, free text as it stands',
     report('A&B <b>x</b> <- prevents Display Sleep (why &amp; <i>)',
            'Steam <- prevents Sleep (Downloading)'),
     running('display', 'Display kept awake (2)', (True, True), [
         row('Steam', 'keeps the system awake', 'Downloading', icon='steam-test'),
         row('A&B <b>x</b>', 'keeps the display on', 'why &amp; <i>')],
         countdowns=[('system', "Won't sleep: Steam, A&B <b>x</b>"),
                     ('display', 'Display stays on: A&B <b>x</b>')])),
    ('nothing keeps it awake',
     report(),
     running('idle', 'Can sleep', (False, False), [], note='Nothing keeps the machine awake')),
    ('a row without a reason, one without "<-", an application twice',
     report('Tool <- prevents Sleep', 'odd < entry', 'Tool <- prevents Sleep (again)'),
     running('sleep', 'Sleep prevented (3)', (True, False), [
         row('Tool', 'keeps the system awake'), row('Tool', 'keeps the system awake', 'again'),
         row('odd < entry')],
         countdowns=[('system', "Won't sleep: Tool, odd < entry")])),
    ('more rows than a menu holds: the first twenty, and how many follow',
     report(*[f'App{i} <- prevents Sleep' for i in range(1025)]),
     running('sleep', 'Sleep prevented (1,025)', (True, False),
             [row(f'App{i}', 'keeps the system awake') for i in range(20)],
             more='and 1,005 more',
             countdowns=[('system', "Won't sleep: App0, App1, App2 and 1,022 more")])),
]


class ModelTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='lumox-model-')
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.bus = PrivateBus()
        self.addCleanup(self.bus.stop)
        applications = os.path.join(self.dir, 'data/applications')
        os.makedirs(applications)
        with open(os.path.join(applications, 'steam.desktop'), 'w') as f:
            f.write(STEAM_ENTRY)
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus.address,
                        DBUS_SYSTEM_BUS_ADDRESS='unix:path=' + os.path.join(self.dir, 'none'),
                        XDG_DATA_HOME=os.path.join(self.dir, 'data'), XDG_DATA_DIRS='/nowhere',
                        XDG_CONFIG_HOME=self.dir, XDG_STATE_HOME=os.path.join(self.dir, 'state'))

    def model_host(self, *options):
        host = subprocess.Popen([HOST, '--model', *options], env=self.env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

        def end():
            host.kill()
            host.wait()
            for stream in (host.stdin, host.stdout, host.stderr):
                stream.close()
        self.addCleanup(end)
        return host

    def next_model(self, host, timeout=20):
        self.assertTrue(select.select([host.stdout], [], [], timeout)[0], 'no line in time')
        line = host.stdout.readline()
        self.assertTrue(line, 'lumox-host ended')
        return json.loads(line)

    def modules_of(self, host, bundle):
        module = os.path.join(bundle, 'Contents/MacOS/Lumox')
        return [pid for pid in descendants(host.pid) if executable(pid) == module]

    def command(self, host, command):
        host.stdin.write(command + '\n')
        host.stdin.flush()

    def test_the_model_of_each_report(self):
        for name, script, want in CASES:
            with self.subTest(name):
                bundle = copy_bundle(BUNDLE, tempfile.mkdtemp(dir=self.dir), script)
                host = self.model_host('--bundle', bundle)
                self.assertEqual(self.next_model(host, 5), WAITING)
                self.assertEqual(self.next_model(host), want)
                host.stdin.close()
                self.assertEqual(host.wait(10), 0)

    def test_a_line_only_when_it_changes_and_the_commands_on_its_input(self):
        bundle = copy_bundle(BUNDLE, self.dir, report('Steam <- prevents Sleep (Downloading)')
                             + '$stderr.puts "the script speaks"\n')
        watcher = subprocess.Popen([HOST, '--json'], env=self.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (watcher.kill(), watcher.wait(), watcher.stdout.close()))
        host = self.model_host('--bundle', bundle)
        self.assertEqual(self.next_model(host, 5)['state'], 'waiting')
        self.assertEqual(self.next_model(host)['state'], 'sleep')
        [first] = self.modules_of(host, bundle)
        # Two more polls that say the same: no line. "quit" ends the module it started, and
        # the next line says so.
        polls = data_notifications(watcher, 30)
        next(polls), next(polls)
        self.command(host, 'quit')
        self.assertEqual(self.next_model(host), STOPPED)
        self.assertFalse(alive(first))
        # "start" starts it again.
        self.command(host, 'start')
        self.assertEqual(self.next_model(host, 5), WAITING)
        self.assertEqual(self.next_model(host)['state'], 'sleep')
        [second] = self.modules_of(host, bundle)
        self.assertNotEqual(first, second)
        # Its input closed (its indicator went): lumox-host ends, and the module it started,
        # which it sends SIGTERM as it goes and does not wait for.
        host.stdin.close()
        self.assertEqual(host.wait(10), 0)
        self.assertTrue(ends_within(second, 5))
        log = host.stderr.read()
        self.assertIn('the script speaks', log)
        for routine in ('Fire Timer', 'Creating Task', 'Parsing..'):
            self.assertNotIn(routine, log)

    def test_quit_ends_a_module_that_another_started(self):
        bundle = copy_bundle(BUNDLE, self.dir, report())
        module = subprocess.Popen([os.path.join(bundle, 'Contents/MacOS/Lumox')], env=self.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (module.kill(), module.wait()))
        host = self.model_host()
        self.assertEqual(self.next_model(host, 5)['state'], 'waiting')
        self.assertEqual(self.next_model(host)['state'], 'idle')
        # The kill notification ends it, and lumox-host says at once that it is not running.
        self.command(host, 'quit')
        self.assertEqual(self.next_model(host, 5), STOPPED)
        self.assertEqual(module.wait(10), 0)


if __name__ == '__main__':
    if not HOST:
        sys.exit(__doc__)
    unittest.main()
