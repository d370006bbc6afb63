#!/usr/bin/python3
'''The history's three views of one day, with hostile names: a store written as docs/history.md
documents its schema (Python's sqlite3), read by lumox-host --history, --history --json and
--history-chart; the chart parsed and drawn by rsvg-convert and a few of its pixels read back
(ImageMagick). The same day as a laptop keeps it, in a store of the second schema, is charted
with its lid, battery, wakes and failed suspend; that chart is left for a look (the README shows
it).

Usage: views_test.py HOST [CHART.png]'''

import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

HOST = sys.argv.pop(1) if len(sys.argv) > 1 else None
CHART = sys.argv.pop(1) if len(sys.argv) > 1 else None

DAY = 1797552000  # 2026-12-18 00:00 UTC


def at(hour, minute=0):
    return DAY + hour * 3600 + minute * 60


SINCE, UNTIL = at(8), at(32)
# U+FFFE and U+FFFF are characters of no XML document.
HOSTILE = '<script>alert("x")</script> & \u202eevil\x07\ufffe\uffff ' + 'very long name ' * 4
STEAM = ('Steam', 'sleep', 'Downloading')
VIDEOS = ('Videos', 'display', 'Playing a film')
EVIL = (HOSTILE, 'sleep', 'why </title><b>')
FIREFOX = ('Firefox', 'display', 'Playing video')
# The holders from each moment on.
STATES = [(at(7), []), (at(10), [EVIL]), (at(12), []), (at(13), [FIREFOX]), (at(13, 30), []),
          (at(14), []), (at(17), []), (at(19), [VIDEOS]), (at(20), [VIDEOS, STEAM]),
          (at(21, 30), [STEAM]), (at(30, 40), [])]
PERIODS = [('slept', at(14), at(16), 0), ('unknown', at(16), at(17), 0),
           ('away', at(23, 10), at(31, 2), 1200)]
# The same day on a laptop, in a store of the second schema: the lid closed, a suspend that a
# device refused, then a sleep a USB device woke; the lid closed again and it stayed awake; the
# battery at each period's ends (none across the hour not known). The kernel's names hostile.
WAKE_DEVICE = '1-1 </title><b>'
LAPTOP_PERIODS = [  # what, start, end, timer, its battery (%, Wh) at each end, what woke it
    ('lid', at(13, 59), at(16), 0, 81, 40.5, 78, 39.0, None, None),
    ('slept', at(14), at(16), 0, 80, 40.0, 78, 39.0, 'usb', WAKE_DEVICE),
    ('unknown', at(16), at(17), 0, None, None, None, None, None, None),
    ('lid', at(18), at(18, 40), 0, 70, None, 66, None, None, None),
    ('away', at(23, 10), at(31, 2), 1200, 60, None, 35, None, None, None)]
FAILED_SUSPENDS = [(at(13, 58), 'usb1 <i>', 'suspend', -16)]


def varints(ids):
    out, before = bytearray(), 0
    for i in sorted(ids):
        delta, before = i - before, i
        while True:
            low, delta = delta & 0x7F, delta >> 7
            out.append(low | 0x80 if delta else low)
            if not delta:
                break
    return bytes(out)


SCHEMA_1 = (
    'CREATE TABLE holders(id INTEGER PRIMARY KEY, app TEXT NOT NULL, kind TEXT NOT NULL,'
    ' reason TEXT NOT NULL);'
    'CREATE TABLE states(at INTEGER PRIMARY KEY, holders BLOB NOT NULL);'
    'CREATE TABLE periods(id INTEGER PRIMARY KEY, what TEXT NOT NULL, start INTEGER NOT NULL,'
    ' end INTEGER, timer INTEGER NOT NULL DEFAULT 0);'
    'CREATE INDEX periods_by_start ON periods(start);')
SCHEMA_2 = SCHEMA_1 + (
    'ALTER TABLE periods ADD COLUMN from_percent REAL;'
    'ALTER TABLE periods ADD COLUMN from_wh REAL;'
    'ALTER TABLE periods ADD COLUMN to_percent REAL;'
    'ALTER TABLE periods ADD COLUMN to_wh REAL;'
    'ALTER TABLE periods ADD COLUMN wake_source TEXT;'
    'ALTER TABLE periods ADD COLUMN wake_device TEXT;'
    'CREATE TABLE failed_suspends(at INTEGER NOT NULL, device TEXT NOT NULL,'
    ' step TEXT NOT NULL, error INTEGER);'
    'CREATE INDEX failed_suspends_by_at ON failed_suspends(at);')


def write_store(path, laptop=False):
    os.makedirs(os.path.dirname(path), mode=0o700)
    db = sqlite3.connect(path)
    db.executescript(SCHEMA_2 + 'PRAGMA user_version=2;' if laptop
                     else SCHEMA_1 + 'PRAGMA user_version=1;')
    ids = {}
    for holder in (STEAM, VIDEOS, EVIL, FIREFOX):
        ids[holder] = db.execute('INSERT INTO holders(app, kind, reason) VALUES(?, ?, ?)',
                                 holder).lastrowid
    for moment, holders in STATES:
        db.execute('INSERT INTO states VALUES(?, ?)', (moment, varints(ids[h] for h in holders)))
    if laptop:
        db.executemany('INSERT INTO periods(what, start, end, timer, from_percent, from_wh,'
                       ' to_percent, to_wh, wake_source, wake_device)'
                       ' VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)', LAPTOP_PERIODS)
        db.executemany('INSERT INTO failed_suspends VALUES(?, ?, ?, ?)', FAILED_SUSPENDS)
    else:
        db.executemany('INSERT INTO periods(what, start, end, timer) VALUES(?, ?, ?, ?)', PERIODS)
    db.commit()
    db.close()
    # The recorder's last poll, at the end of the day.
    with open(path + '.last-poll', 'wb') as f:
        f.write(UNTIL.to_bytes(8, 'little'))


def pixel(png, x, y):
    out = subprocess.run(['convert', png, '-format', f'%[pixel:p{{{x},{y}}}]', 'info:'],
                         check=True, capture_output=True, text=True).stdout
    return tuple(int(float(v)) for v in out[out.index('(') + 1:out.index(')')].split(',')[:3])


def x_of(moment):
    return round(220 + (moment - SINCE) / (UNTIL - SINCE) * 960)


class ViewsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix='lumox-views-')
        cls.env = dict(os.environ, XDG_STATE_HOME=cls.dir, TZ='UTC')
        write_store(os.path.join(cls.dir, 'lumox/history.sqlite3'))
        laptop = os.path.join(cls.dir, 'laptop')
        cls.laptop_env = dict(cls.env, XDG_STATE_HOME=laptop)
        write_store(os.path.join(laptop, 'lumox/history.sqlite3'), laptop=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def host(self, *options, env=None):
        return subprocess.run([HOST, *options, '--since', '2026-12-18 08:00', '--until',
                               '2026-12-19 08:00'], env=env or self.env, check=True,
                              capture_output=True, text=True).stdout

    def chart(self, name, env):
        '''The day's chart from the store `env` names: its SVG, valid XML, and its PNG.'''
        svg_path = os.path.join(self.dir, name + '.svg')
        png = os.path.join(self.dir, name + '.png')
        self.host('--history-chart', svg_path, env=env)
        with open(svg_path) as f:
            svg = f.read()
        lint = subprocess.run(['xmllint', '--noout', svg_path], capture_output=True, text=True)
        self.assertEqual(lint.returncode, 0, lint.stderr)
        subprocess.run(['rsvg-convert', '-o', png, svg_path], check=True)
        return svg, png

    def test_the_json(self):
        record = json.loads(self.host('--history', '--json'))
        self.assertEqual((record['since'], record['until']), (SINCE, UNTIL))
        apps = {(a['app'], a['what']): a for a in record['applications']}
        self.assertEqual(apps[('Steam', 'sleep')],
                         {'app': 'Steam', 'what': 'sleep', 'seconds': 10 * 3600 + 40 * 60,
                          'times': 1, 'longest': 10 * 3600 + 40 * 60, 'reason': 'Downloading'})
        self.assertEqual(apps[(HOSTILE, 'sleep')]['reason'], 'why </title><b>')  # as it stands
        self.assertEqual(record['applications'][0]['app'], 'Steam')  # the longest first
        # A store of the first schema knows neither what woke it nor the battery.
        self.assertEqual(record['sleeps'],
                         [{'from': at(14), 'to': at(16), 'wake': None, 'battery': None}])
        self.assertEqual(record['unknown'], [{'from': at(16), 'to': at(17)}])
        self.assertEqual(record['away'], [{
            'from': at(23, 10), 'to': at(31, 2), 'timer': 1200, 'slept': False,
            'heldBy': [{'app': 'Steam', 'what': 'sleep', 'reason': 'Downloading',
                        'from': at(23, 30), 'to': at(30, 40)}],
            'battery': None}])
        self.assertEqual((record['failedSuspends'], record['lidClosed']), ([], []))

    def test_the_report(self):
        text = self.host('--history')
        self.assertIn('away 23:10–07:02: the system timer (20 min) ran out at 23:30; Steam kept '
                      'it awake (Downloading) until 06:40; from 06:40 nothing held it and it did '
                      'not sleep\n', text)
        self.assertIn('  Steam kept it awake 10 h 40 min, 1 time, the longest 10 h 40 min; last: '
                      'Downloading\n', text)
        self.assertIn('Sleeps\n  14:00–16:00 (2 h)\n', text)
        self.assertIn('  16:00–17:00 (1 h)\n', text)
        # The bell is shown as U+FFFD, never rung; the rest of the name as it stands.
        self.assertNotIn('\x07', text)
        self.assertIn('<script>alert("x")</script> & \u202eevil\ufffd', text)

    def test_the_chart_drawn(self):
        # A desktop's store knows of no lid and no battery, and its chart has neither lane; a
        # laptop's has the lid's lane and the battery's band, three lanes high, before the
        # applications'.
        drawn = {}
        for name, env, first_app in (('desktop', self.env, 3), ('laptop', self.laptop_env, 7)):
            with self.subTest(name):
                drawn[name] = svg, png = self.chart(name, env)
                self.assertNotIn('<script', svg)
                self.assertNotIn('\x07', svg)
                self.assertIn('<title>&lt;script&gt;alert("x")&lt;/script&gt; &amp; '
                              '\u202eevil\ufffd\ufffd\ufffd very', svg)
                self.assertEqual(name == 'laptop', '>lid closed<' in svg)
                self.assertEqual(name == 'laptop', '<polyline' in svg)
                # Steam's lane (the first application's) in the colour of sleep at half past
                # midnight; Videos' display bar beside it at 19:30; the sleep shaded across the
                # lanes; the away lane marked at 01:30; the time not known hatched: grey and white
                # in turn.
                steam_y, videos_y = 50 + first_app * 22 + 7, 50 + (first_app + 1) * 22 + 15
                self.assertEqual(pixel(png, x_of(at(24, 30)), steam_y), (0xd9, 0x82, 0x2b))
                self.assertEqual(pixel(png, x_of(at(19, 30)), videos_y), (0x2b, 0x7b, 0xd9))
                self.assertEqual(pixel(png, x_of(at(15)), 50 + first_app * 22 + 19),
                                 (0xc9, 0xcf, 0xe0))
                self.assertEqual(pixel(png, x_of(at(25, 30)), 50 + 22 + 11), (0xf2, 0xc1, 0x4e))
                hatch = {pixel(png, x_of(at(16, 30)) + dx, 50 + (first_app + 2) * 22 + 11)
                         for dx in range(12)}
                self.assertTrue(any(sum(c) < 600 for c in hatch)
                                and any(sum(c) > 650 for c in hatch), hatch)
                self.assertEqual(pixel(png, x_of(at(11)), steam_y), (255, 255, 255))  # not yet
        svg, png = drawn['laptop']
        if CHART:
            shutil.copy(png, CHART)
        # What woke the sleep at its end and the suspend that failed, on the sleeps' lane.
        self.assertIn('<title>woken at 16:00: a USB device (1-1 &lt;/title&gt;&lt;b&gt;)</title>',
                      svg)
        self.assertIn('<title>suspend failed at 13:58: usb1 &lt;i&gt; refused it (step suspend, '
                      'error -16)</title>', svg)
        self.assertEqual(pixel(png, x_of(at(13, 58)), 50 + 11), (0xc6, 0x28, 0x28))
        # The lid's lane: light where it slept, dark where it stayed awake.
        self.assertIn('<title>lid closed 13:59–16:00: it slept within a minute; battery 81 % → '
                      '78 %, 1.5 % an hour</title>', svg)
        self.assertIn('<title>lid closed 18:00–18:40: it stayed awake; battery 70 % → 66 %, '
                      '6.0 % an hour</title>', svg)
        lid_y = 50 + 3 * 22 + 11
        self.assertEqual(pixel(png, x_of(at(15)), lid_y), (0xc3, 0xb4, 0xdc))
        self.assertEqual(pixel(png, x_of(at(18, 20)), lid_y), (0x7b, 0x5e, 0xa7))
        # The battery's band below it, 100 % to 0 % over 60 pixels: a dot at 66 % at 18:40, the
        # line on to 60 % at 23:10 (62.9 % at 21:00), and none across the hour not known.
        def battery_y(percent):
            return int(50 + 4 * 22 + 3 + (100 - percent) * 0.6)
        green = (0x2e, 0x9e, 0x5b)
        self.assertEqual(pixel(png, x_of(at(18, 40)), battery_y(66)), green)
        self.assertEqual(pixel(png, x_of(at(21)), battery_y(62.9)), green)
        self.assertNotEqual(pixel(png, x_of(at(16, 30)), battery_y(76)), green)

if __name__ == '__main__':
    if not HOST:
        sys.exit(__doc__)
    unittest.main()
