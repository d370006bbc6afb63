'''A real GNOME Shell for a test: headless (Wayland, one virtual monitor), in a fresh HOME, on
private session and system buses, with the given extensions enabled before it starts. Unsafe
mode lets the test read the shell's state with org.gnome.Shell.Eval.'''

import json
import os
import shutil
import subprocess
import time

from gi.repository import Gio, GLib

from buses import PrivateBus

def missing():
    return [tool for tool in ('gnome-shell', 'dbus-daemon', 'gsettings') if not shutil.which(tool)]


class HeadlessShell:
    def __init__(self, directory, data_dirs=(), extensions=(), env=None):
        self.dir = directory
        home = os.path.join(directory, 'home')
        runtime = os.path.join(directory, 'run')
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        self.processes = []
        self.buses = [PrivateBus(), PrivateBus('system', runtime)]
        self.session_address = self.buses[0].address
        self.env = dict(env or os.environ, HOME=home, XDG_RUNTIME_DIR=runtime,
                        XDG_CONFIG_HOME=os.path.join(home, '.config'),
                        XDG_DATA_HOME=os.path.join(home, '.local/share'),
                        XDG_CACHE_HOME=os.path.join(home, '.cache'),
                        XDG_DATA_DIRS=':'.join([*data_dirs, '/usr/local/share', '/usr/share']),
                        DBUS_SESSION_BUS_ADDRESS=self.session_address,
                        DBUS_SYSTEM_BUS_ADDRESS=self.buses[1].address,
                        XDG_SESSION_TYPE='wayland', XDG_CURRENT_DESKTOP='GNOME',
                        GSETTINGS_BACKEND='keyfile')
        for name in ('DISPLAY', 'WAYLAND_DISPLAY'):
            self.env.pop(name, None)
        self.gsettings('set', 'org.gnome.shell', 'enabled-extensions',
                       str(list(extensions)))
        self.gsettings('set', 'org.gnome.shell', 'disable-extension-version-validation', 'false')
        self.log_path = os.path.join(directory, 'gnome-shell.log')
        self.bus = Gio.DBusConnection.new_for_address_sync(
            self.session_address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def gsettings(self, *arguments):
        subprocess.run(['gsettings', *arguments], env=self.env, check=True)

    def start(self, timeout=60):
        with open(self.log_path, 'w') as log:
            self.shell = subprocess.Popen(
                ['gnome-shell', '--wayland', '--headless', '--no-x11', '--virtual-monitor',
                 '1280x800', '--unsafe-mode'], env=self.env, stdout=log, stderr=log)
        self.processes.append(self.shell)
        if not self.wait(lambda: self.eval_or_none('Main.layoutManager._startingUp === false'),
                         timeout):
            raise AssertionError('GNOME Shell did not start:\n' + self.log())

    def log(self):
        with open(self.log_path, errors='replace') as f:
            return f.read()

    def eval_or_none(self, script):
        try:
            return self.eval(script)
        except GLib.Error:
            return None

    def eval(self, script):
        '''The JSON value of `script`, run in the shell.'''
        reply = self.bus.call_sync('org.gnome.Shell', '/org/gnome/Shell', 'org.gnome.Shell',
                                   'Eval', GLib.Variant('(s)', (script,)), None, 0, 5000, None)
        ok, result = reply.unpack()
        if not ok:
            raise AssertionError(f'Eval failed: {result}\n{script}')
        return json.loads(result) if result else None

    def extensions(self, method, *arguments):
        signature = '(' + 's' * len(arguments) + ')'
        reply = self.bus.call_sync('org.gnome.Shell', '/org/gnome/Shell',
                                   'org.gnome.Shell.Extensions', method,
                                   GLib.Variant(signature, arguments) if arguments else None,
                                   None, 0, 5000, None)
        return reply.unpack()[0]

    def screenshot(self, path):
        self.bus.call_sync('org.gnome.Shell.Screenshot', '/org/gnome/Shell/Screenshot',
                           'org.gnome.Shell.Screenshot', 'Screenshot',
                           GLib.Variant('(bbs)', (False, False, path)), None, 0, 10000, None)

    def wait(self, until, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if until():
                return True
            time.sleep(0.1)
        return until()

    def stop(self):
        # SIGTERM makes the shell crash; Meta.exit ends it cleanly.
        if getattr(self, 'shell', None) and self.shell.poll() is None:
            self.eval_or_none('imports.gi.Meta.exit(imports.gi.Meta.ExitCode.SUCCESS)')
            try:
                self.shell.wait(10)
            except subprocess.TimeoutExpired:
                pass
        for process in reversed(self.processes):
            if process.poll() is None:
                process.kill()
            process.wait()
        for bus in self.buses:
            bus.stop()
