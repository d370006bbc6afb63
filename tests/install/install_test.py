#!/usr/bin/python3
'''`cmake --install` into a staged folder under a prefix of its own: every file where it
belongs, the desktop entries and the user unit valid, and the installed module and host
working end-to-end on a private bus (the features announcement and a data notification arrive,
the kill ends the module). Then an install into a home folder.

Usage: install_test.py BUILD_DIR'''

import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../support'))
from buses import PrivateBus, until_the_host_listens  # noqa: E402

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else None
PREFIX = '/opt/lumox-staged'
FILES = [
    'libexec/lumox/Lumox.app/Contents/Info.plist',
    'libexec/lumox/Lumox.app/Contents/MacOS/Lumox',
    'libexec/lumox/Lumox.app/Contents/MacOS/lumox-collect',
    'libexec/lumox/Lumox.app/Contents/Resources/Lumox.rb',
    'libexec/lumox/Lumox.app/Contents/Resources/report_loader.rb',
    'libexec/lumox/Lumox.app/Contents/Resources/lumox_report.rb',
    'libexec/lumox/Lumox.app/Contents/Resources/lumox_report.iseq',
    'libexec/lumox/Lumox.app/Contents/Resources/Lumox.interface',
    'bin/lumox-host', 'bin/lumox-tray',
    'share/icons/hicolor/scalable/apps/lumox-display.svg',
    'share/icons/hicolor/symbolic/apps/lumox-idle-symbolic.svg',
    'share/lumox/icons/hicolor/index.theme',
    'share/lumox/icons/hicolor/scalable/apps/lumox-sleep.svg',
    'share/gnome-shell/extensions/lumox@qelo/extension.js',
    'share/gnome-shell/extensions/lumox@qelo/metadata.json',
    'share/gnome-shell/extensions/lumox@qelo/icons/lumox-display-symbolic.svg',
    'share/applications/lumox-tray.desktop',
    'share/bash-completion/completions/lumox-host', 'share/bash-completion/completions/lumox-tray',
    'share/zsh/vendor-completions/_lumox-host', 'share/zsh/vendor-completions/_lumox-tray',
    'etc/xdg/autostart/lumox-tray.desktop',
    'lib/systemd/user/lumox-tray.service',
    'lib/systemd/user/lumox-metrics.service',
    'lib/systemd/user/lumox-recorder.service',
    'share/man/man1/lumox-host.1.gz', 'share/man/man1/lumox-tray.1.gz',
    'share/doc/lumox/copyright', 'share/doc/lumox/changelog.gz',
]


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stage = tempfile.mkdtemp(prefix='lumox-stage-')
        subprocess.run(['cmake', '--install', BUILD, '--prefix', PREFIX], check=True,
                       env=dict(os.environ, DESTDIR=cls.stage), stdout=subprocess.DEVNULL)
        cls.root = cls.stage + PREFIX
        # An identifier of the staged copy's own, so that a Lumox running on this machine and
        # this copy never ask each other to quit.
        info = os.path.join(cls.root, 'libexec/lumox/Lumox.app/Contents/Info.plist')
        with open(info) as f:
            text = f.read()
        with open(info, 'w') as f:
            f.write(re.sub(r'(<key>CFBundleIdentifier</key>\s*<string>)[^<]*',
                           r'\g<1>qelo.Lumox.staged.' + os.path.basename(cls.stage), text))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.stage)

    def test_every_file_is_where_it_belongs(self):
        for path in FILES:
            self.assertTrue(os.path.isfile(os.path.join(self.root, path)), path)
        # The desktop's own hicolor theme keeps its index; only the tray's folder has one.
        self.assertFalse(os.path.exists(os.path.join(self.root, 'share/icons/hicolor/index.theme')))
        for program in ['bin/lumox-host', 'bin/lumox-tray',
                        'libexec/lumox/Lumox.app/Contents/MacOS/Lumox',
                        'libexec/lumox/Lumox.app/Contents/MacOS/lumox-collect']:
            self.assertTrue(os.access(os.path.join(self.root, program), os.X_OK), program)
        # The compiled report serves only when it is not older than its source.
        resources = os.path.join(self.root, 'libexec/lumox/Lumox.app/Contents/Resources')
        self.assertLessEqual(os.stat(os.path.join(resources, 'lumox_report.rb')).st_mtime,
                             os.stat(os.path.join(resources, 'lumox_report.iseq')).st_mtime)

    def test_the_entries_and_the_unit_are_valid(self):
        for entry in ['share/applications/lumox-tray.desktop',
                      'etc/xdg/autostart/lumox-tray.desktop']:
            out = subprocess.run(['desktop-file-validate', os.path.join(self.root, entry)],
                                 capture_output=True, text=True)
            self.assertEqual((out.returncode, out.stdout), (0, ''), entry)
        # Each unit names its installed program; it is checked as it would run from the stage.
        runtime = os.path.join(self.stage, 'runtime')
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        for name, command in [('lumox-tray', '/bin/lumox-tray\n'),
                              ('lumox-metrics', '/bin/lumox-host --textfile '),
                              ('lumox-recorder', '/bin/lumox-host --record\n')]:
            with open(os.path.join(self.root, f'lib/systemd/user/{name}.service')) as f:
                unit = f.read()
            self.assertIn('PartOf=graphical-session.target', unit)
            self.assertIn('Restart=on-failure', unit)
            self.assertIn(f'ExecStart={PREFIX}{command}', unit)
            staged = os.path.join(self.stage, f'{name}.service')
            with open(staged, 'w') as f:
                f.write(unit.replace(f'ExecStart={PREFIX}', f'ExecStart={self.root}'))
            out = subprocess.run(['systemd-analyze', 'verify', '--user', staged],
                                 capture_output=True, text=True,
                                 env=dict(os.environ, XDG_RUNTIME_DIR=runtime,
                                          MANPATH=os.path.join(self.root, 'share/man')))
            self.assertEqual(out.returncode, 0, out.stderr)  # its command and manual page too

    def test_the_shells_find_the_completion(self):
        # bash-completion loads it by the command's name from share/bash-completion/completions
        # of each folder of XDG_DATA_DIRS: the folder its pkg-config file names under /usr.
        def variable(name):
            return subprocess.run(['pkg-config', f'--variable={name}', 'bash-completion'],
                                  capture_output=True, text=True, check=True).stdout.strip()
        folder = variable('completionsdir')
        self.assertEqual(os.path.relpath(folder, variable('prefix')),
                         'share/bash-completion/completions')
        loaded = subprocess.run(
            ['bash', '-c', 'source "$1" && _completion_loader "$2"; complete -p "$2"', 'bash',
             os.path.join(os.path.dirname(folder), 'bash_completion'), 'lumox-host'],
            capture_output=True, text=True,
            env=dict(os.environ, XDG_DATA_DIRS=os.path.join(self.root, 'share')))
        self.assertEqual(loaded.stdout, 'complete -F _lumox_host lumox-host\n', loaded.stderr)
        # zsh's compinit takes it from a folder of fpath: Debian's has the vendor-completions
        # of /usr.
        fpath = subprocess.run(['zsh', '-fc', 'print -rl -- $fpath'], capture_output=True,
                               text=True, check=True).stdout.split()
        self.assertIn('/usr/share/zsh/vendor-completions', fpath)
        commands = subprocess.run(
            ['zsh', '-fc', 'fpath=($1 $fpath); autoload -Uz compinit; compinit -u -D; '
             'print -r -- $_comps[lumox-host] $_comps[lumox-tray]', 'zsh',
             os.path.join(self.root, 'share/zsh/vendor-completions')],
            capture_output=True, text=True, check=True).stdout
        self.assertEqual(commands, '_lumox-host _lumox-tray\n')

    def test_the_installed_module_and_host_work(self):
        bus = PrivateBus()
        self.addCleanup(bus.stop)
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address,
                   DBUS_SYSTEM_BUS_ADDRESS='unix:path=' + os.path.join(self.stage, 'none'))
        host = subprocess.Popen([os.path.join(self.root, 'bin/lumox-host'), '--json'], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (host.kill(), host.wait(), host.stdout.close()))
        until_the_host_listens(host, os.path.join(self.root, 'bin/lumox-host'), env)
        log_path = os.path.join(self.stage, 'module.log')
        with open(log_path, 'w') as log:
            module = subprocess.Popen(
                [os.path.join(self.root, 'libexec/lumox/Lumox.app/Contents/MacOS/Lumox')],
                env=env, stdout=subprocess.DEVNULL, stderr=log)
        self.addCleanup(lambda: (module.kill(), module.wait()))
        names = []
        deadline = time.monotonic() + 40  # a first poll under the sanitizers, on a busy machine
        while 'qelo.LumoxGotdata' not in names and time.monotonic() < deadline:
            if select.select([host.stdout], [], [], 1)[0]:
                line = json.loads(host.stdout.readline())
                names.append(line['name'])
                if line['name'] == 'qelo.LumoxGotdata':
                    self.assertIn('output', line['userInfo'])  # the installed script ran
        with open(log_path) as log:
            self.assertEqual(names[:2], ['qelo_LUMOX_features', 'qelo.LumoxGotdata'], log.read())
        subprocess.run([os.path.join(self.root, 'bin/lumox-host'), '--kill'], env=env, check=True)
        self.assertEqual(module.wait(5), 0)


class HomeInstallTest(unittest.TestCase):
    '''`cmake --install --prefix $HOME/.local`: the user units and the autostart entry land where
    the user's own systemd and session look for them.'''

    def test_units_and_autostart_go_where_the_user_session_looks(self):
        home = tempfile.mkdtemp(prefix='lumox-home-')
        self.addCleanup(shutil.rmtree, home)
        runtime = os.path.join(home, 'runtime')
        os.makedirs(runtime, mode=0o700)
        for xdg in [{}, {'XDG_DATA_HOME': os.path.join(home, 'data'),
                         'XDG_CONFIG_HOME': os.path.join(home, 'config')}]:
            env = {k: v for k, v in os.environ.items()
                   if k not in ('XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'DESTDIR')}
            env.update(xdg, HOME=home, XDG_RUNTIME_DIR=runtime)
            prefix = os.path.join(home, '.local')
            subprocess.run(['cmake', '--install', BUILD, '--prefix', prefix], check=True, env=env,
                           stdout=subprocess.DEVNULL)
            data = xdg.get('XDG_DATA_HOME', os.path.join(home, '.local/share'))
            config = xdg.get('XDG_CONFIG_HOME', os.path.join(home, '.config'))
            unit_dir = os.path.join(data, 'systemd/user')
            searched = subprocess.run(['systemd-analyze', '--user', 'unit-paths'], env=env,
                                      capture_output=True, text=True, check=True).stdout.split()
            self.assertIn(unit_dir, searched, xdg)
            with open(os.path.join(unit_dir, 'lumox-tray.service')) as f:
                self.assertIn(f'ExecStart={prefix}/bin/lumox-tray\n', f.read())
            autostart = os.path.join(config, 'autostart/lumox-tray.desktop')
            with open(autostart) as f:
                self.assertIn(f'Exec={prefix}/bin/lumox-tray\n', f.read())
            out = subprocess.run(['desktop-file-validate', autostart], capture_output=True,
                                 text=True)
            self.assertEqual((out.returncode, out.stdout), (0, ''))
            for nowhere in ['lib/systemd/user', 'etc/xdg/autostart']:
                self.assertFalse(os.path.exists(os.path.join(prefix, nowhere)), nowhere)


if __name__ == '__main__':
    if not BUILD:
        sys.exit(__doc__)
    unittest.main()
