#!/usr/bin/python3
'''lumox-host's status-bar lines and live screen against the real module (a copy of the built
bundle with a fixture report) on a private session bus: --waybar read as Waybar reads it (JSON,
Pango markup in text and tooltip), --line as Polybar reads it (no formatting tag), the live
screen through a pseudo-terminal, in the states waiting, running and not running.

Usage: bars_test.py BUNDLE HOST'''

import fcntl
import json
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../support'))
from buses import PrivateBus, until_the_host_listens  # noqa: E402
from bundle_copy import copy_bundle  # noqa: E402
import xml.dom.minidom

import pyte
from gi.repository import Gio, GLib

BUNDLE, HOST = (sys.argv.pop(1), sys.argv.pop(1)) if len(sys.argv) > 2 else (None, None)

# Rows whose texts would be markup or formatting if a bar took them so.
REPORT = ('print "head\\n___\\n'
          'A&B <b>x</b> %{F#f00}red <- prevents Sleep (why &amp; <i>).\\n'
          'Steam <- prevents Display Sleep (Downloading).\\n___\\n"\n')


class BarsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix='lumox-bars-')
        cls.bus = PrivateBus()
        cls.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=cls.bus.address,
                       DBUS_SYSTEM_BUS_ADDRESS='unix:path=' + os.path.join(cls.dir, 'none'),
                       XDG_CURRENT_DESKTOP='', XDG_CONFIG_HOME=cls.dir)
        cls.bundle = copy_bundle(BUNDLE, cls.dir, REPORT)

    @classmethod
    def tearDownClass(cls):
        cls.bus.stop()
        shutil.rmtree(cls.dir)

    def start_module(self):
        module = subprocess.Popen([os.path.join(self.bundle, 'Contents/MacOS/Lumox')],
                                  env=self.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (module.kill(), module.wait()))
        return module

    def host(self, *options):
        host = subprocess.Popen([HOST, *options], env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (host.kill(), host.wait(), host.stdout.close()))
        return host

    def next_line(self, process, timeout):
        ready, _, _ = select.select([process.stdout], [], [], timeout)
        self.assertTrue(ready, 'no line in time')
        return process.stdout.readline().rstrip('\n')

    def test_bar_lines_in_every_state(self):
        waybar, line = self.host('--waybar'), self.host('--line')
        first = json.loads(self.next_line(waybar, 5))
        self.assertEqual((first['class'], first['alt']), ('waiting', 'waiting'))
        self.assertEqual(self.next_line(line, 5), 'Waiting for Lumox')

        module = self.start_module()
        running = json.loads(self.next_line(waybar, 20))
        self.assertEqual(set(running), {'text', 'alt', 'tooltip', 'class'})
        self.assertEqual((running['class'], running['alt']), ('display', 'display'))
        self.assertEqual(running['text'], 'Display kept awake (2)')
        # As Pango reads it: plain text, with the rows' own tags and entities as characters.
        for markup in (running['text'], running['tooltip']):
            nodes = xml.dom.minidom.parseString('<m>' + markup + '</m>').documentElement.childNodes
            self.assertEqual([n.nodeType for n in nodes], [xml.dom.Node.TEXT_NODE])
        tooltip = xml.dom.minidom.parseString(
            '<m>' + running['tooltip'] + '</m>').documentElement.firstChild.data
        self.assertEqual(tooltip.split('\n'), [
            'A&B <b>x</b> %{F#f00}red — keeps the system awake: why &amp; <i>',
            'Steam — keeps the display on: Downloading',
            "Won't sleep: A&B <b>x</b> %{F#f00}red, Steam",
            'Display stays on: Steam',
            'System sleep: not known', 'Display sleep: not known'])

        bar = self.next_line(line, 20)
        self.assertEqual(bar, 'Display kept awake (2) · A&B <b>x</b> ％{F#f00}red +1')
        self.assertNotIn('%{', bar)  # Polybar's formatting tags

        module.terminate()
        module.wait()
        stopped = json.loads(self.next_line(waybar, 20))
        self.assertEqual((stopped['class'], stopped['text']), ('stopped', 'Lumox is not running'))
        self.assertEqual(self.next_line(line, 5), 'Lumox is not running')

    def connections_of(self, pid):
        '''How many connections process `pid` has to the test's bus.'''
        bus = Gio.DBusConnection.new_for_address_sync(
            self.bus.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

        def ask(method, *arguments):
            return bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus',
                                 'org.freedesktop.DBus', method,
                                 GLib.Variant('(s)', arguments) if arguments else None, None,
                                 Gio.DBusCallFlags.NONE, 2000, None).unpack()[0]
        try:
            return sum(1 for name in ask('ListNames')
                       if name.startswith(':') and ask('GetConnectionUnixProcessID', name) == pid)
        finally:
            bus.close_sync(None)

    def test_a_host_that_only_listens_has_one_connection(self):
        for mode in ('--waybar', '--line', '--json'):
            with self.subTest(mode=mode):
                host = self.host(mode)
                if mode == '--json':
                    until_the_host_listens(host, HOST, self.env)
                else:
                    self.next_line(host, 5)
                self.assertEqual(self.connections_of(host.pid), 1)
                host.kill()

    def test_every_host_ends_when_its_output_closes(self):
        # A bar that ends closes the pipe of its module's program; nothing is written to it
        # meanwhile (nothing changed), and the host must not stay behind.
        for mode in ['--waybar', '--line', '--json', '--log']:
            with self.subTest(mode=mode):
                host = subprocess.Popen([HOST, mode], env=self.env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
                self.addCleanup(lambda h=host: (h.kill(), h.wait(), h.stdout.close(),
                                                h.stderr.close()))
                if mode != '--json':
                    self.next_line(host, 5)  # its first line: it runs and has written
                host.stdout.close()
                self.assertEqual(host.wait(10), 0)
                self.assertEqual(host.stderr.read(), '')

    def test_json_prints_the_kill_notification(self):
        host = self.host('--json')
        until_the_host_listens(host, HOST, self.env)  # it waits for the kill notification

    def test_live_screen_is_redrawn_on_a_change_only(self):
        controller, terminal = pty.openpty()
        host = subprocess.Popen([HOST], env=self.env, stdin=terminal, stdout=terminal,
                                stderr=subprocess.DEVNULL)
        os.close(terminal)
        self.addCleanup(lambda: (host.kill(), host.wait(), os.close(controller)))

        def read_for(seconds):
            data, deadline = b'', time.monotonic() + seconds
            while time.monotonic() < deadline:
                ready, _, _ = select.select([controller], [], [], deadline - time.monotonic())
                if ready:
                    data += os.read(controller, 65536)
            return data.decode('utf-8')

        def read_until(pattern, seconds):
            '''What the host drew until `pattern` (a regular expression) showed.'''
            data, deadline = b'', time.monotonic() + seconds
            while not re.search(pattern, data.decode('utf-8', 'replace')) and \
                    time.monotonic() < deadline:
                ready, _, _ = select.select([controller], [], [], deadline - time.monotonic())
                if ready:
                    data += os.read(controller, 65536)
            return data.decode('utf-8')

        def last_screen(data):
            return data.rsplit('\x1b[H\x1b[2J', 1)[-1]

        waiting = read_until(r'waiting for the module\n', 10)
        self.assertIn('waiting for the module', last_screen(waiting))
        # Nothing changes while it waits (it looks again each second): nothing is drawn.
        self.assertEqual(read_for(2), '')

        module = self.start_module()
        shown = read_until(r'last poll \d\d:\d\d:\d\d\n', 20)
        screen = re.sub(r'\x1b\[[0-9;]*m', '', last_screen(shown))
        self.assertIn('Lumox: Display kept awake (2)', screen)
        self.assertIn('[x] sleep prevented   [x] display sleep prevented', screen)
        self.assertIn('  A&B <b>x</b> %{F#f00}red — keeps the system awake: why &amp; <i>',
                      screen)
        self.assertIn('\x1b[1mSteam\x1b[0m — keeps the display on: Downloading',
                      last_screen(shown))
        self.assertRegex(screen, r'last poll \d\d:\d\d:\d\d')

        module.terminate()
        module.wait()
        stopped = read_until(r'no data for 15 seconds.*\n', 25)
        self.assertIn('not running', last_screen(stopped))
        self.assertEqual(stopped.count('\x1b[H\x1b[2J'), 1)

    def test_live_screen_fits_the_terminal_and_follows_its_size(self):
        # 200 rows: in 24 lines the headline, flags, timers and countdowns still show, with
        # as many rows as fit and how many more; after a resize, the screen fits anew.
        bundle = copy_bundle(BUNDLE, tempfile.mkdtemp(dir=self.dir),
                             'print "head\\n___\\n"\n'
                             '200.times { |i| print "App#{i} <- prevents Sleep (' + 'r' * 100 +
                             ').\\n" }\nprint "___\\n"\n')
        module = subprocess.Popen([os.path.join(bundle, 'Contents/MacOS/Lumox')], env=self.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (module.kill(), module.wait()))
        controller, terminal = pty.openpty()
        fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack('HHHH', 24, 80, 0, 0))
        host = subprocess.Popen([HOST], env=self.env, stdin=terminal, stdout=terminal,
                                stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (host.kill(), host.wait(), os.close(controller)))
        screen = pyte.Screen(80, 24)
        stream = pyte.ByteStream(screen)

        def shown_until(pattern, seconds):
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                ready, _, _ = select.select([controller], [], [], 0.2)
                if ready:
                    stream.feed(os.read(controller, 1 << 20))
                lines = [line.rstrip() for line in screen.display]
                if any(re.search(pattern, line) for line in lines):
                    return lines
            self.fail(f'{pattern} not shown:\n' + '\n'.join(screen.display))

        lines = shown_until(r'^last poll \d\d:\d\d:\d\d$', 20)
        self.assertEqual(lines[0], 'Lumox: Sleep prevented (200)')
        self.assertTrue(lines[1].startswith('[x] sleep prevented'))
        self.assertIn('System sleep: ', '\n'.join(lines))
        self.assertIn("Won't sleep: App0, App1, App2 and 197 more", '\n'.join(lines))
        rows = [line for line in lines if line.startswith('  App')]
        more = [line for line in lines if re.fullmatch(r'  and \d+ more', line)]
        self.assertEqual(more, [f'  and {200 - len(rows)} more'])
        self.assertGreaterEqual(len(rows), 10)
        self.assertTrue(all(len(line.rstrip()) < 80 for line in screen.display), "\n".join(screen.display))
        self.assertEqual(lines[-1], '')  # the last line stays free: nothing scrolled

        fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack('HHHH', 40, 120, 0, 0))
        screen.resize(40, 120)
        host.send_signal(signal.SIGWINCH)
        lines = shown_until(rf'^  and {200 - len(rows) - 16} more$', 10)
        self.assertEqual(lines[0], 'Lumox: Sleep prevented (200)')
        self.assertTrue(any(len(line) > 80 for line in lines))  # the rows take the new width
        os.close(terminal)


if __name__ == '__main__':
    if not HOST:
        sys.exit(__doc__)
    unittest.main()
