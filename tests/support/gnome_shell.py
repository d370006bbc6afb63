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

# The programs a headless shell needs, and the Debian packages that install them.
PACKAGES = {'gnome-shell': 'gnome-shell', 'dbus-daemon': 'dbus-daemon',
            'gsettings': 'libglib2.0-bin'}


def missing():
    '''The packages of PACKAGES whose program is not installed.'''
    return [package for tool, package in PACKAGES.items() if not shutil.which(tool)]


def shell_version():
    '''The major version of the installed GNOME Shell.'''
    words = subprocess.run(['gnome-shell', '--version'], capture_output=True, text=True,
                           check=True).stdout.split()
    return int(words[-1].split('.')[0])


class HeadlessShell:
    def __init__(self, directory, data_dirs=(), extensions=(), env=None):
        self.dir = directory
        home = os.path.join(directory, 'home')
        runtime = os.path.join(directory, 'run')
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        self.processes = []
        self.version = shell_version()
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

    def setting(self, schema, key):
        '''The value of `key` in the shell's HOME: the schema's default, unless it was set.'''
        text = subprocess.run(['gsettings', 'get', schema, key], env=self.env, check=True,
                              capture_output=True, text=True).stdout
        return GLib.Variant.parse(None, text, None, None).unpack()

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

    def eval(self, script, **modules):
        '''The JSON value of `script`, run in the shell. Each of `modules` (PopupMenu=
        'ui/popupMenu') is that module of the shell, by that name, when `script` (then an
        expression) runs.'''
        if modules:
            script = self.with_modules(script, modules)
        reply = self.bus.call_sync('org.gnome.Shell', '/org/gnome/Shell', 'org.gnome.Shell',
                                   'Eval', GLib.Variant('(s)', (script,)), None, 0, 5000, None)
        ok, result = reply.unpack()
        if not ok:
            raise AssertionError(f'Eval failed: {result}\n{script}')
        return json.loads(result) if result else None

    def with_modules(self, expression, modules):
        # GNOME 45 made the shell's own code ES modules, which Eval reaches only with import()
        # (in an async function: Eval awaits what the code gives); before, Eval runs the code
        # as it is, and the modules are the importer's.
        if self.version >= 45:
            url = 'resource:///org/gnome/shell/%s.js'
            loads = ''.join(f"const {name} = await import('{url % path}'); "
                            for name, path in modules.items())
            return f'(async () => {{ {loads}return ({expression}); }})()'
        loads = ''.join(f"const {name} = imports.{path.replace('/', '.')}; "
                        for name, path in modules.items())
        return f'(() => {{ {loads}return ({expression}); }})()'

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


# Where the module's notifications go on the session bus: object path, interface, member.
NOTIFICATION = ('/qelo/DistributedNotificationCenter', 'qelo.DistributedNotificationCenter',
                'Notification')


def notifications(shell, name, count, timeout=30):
    '''The bodies (GLib.Variant) of the next `count` notifications called `name` on the
    shell's session bus, as they came; fewer if `timeout` seconds pass first.'''
    bodies = []

    def heard(_bus, _sender, _path, _interface, _member, body):
        if body[0] == name:
            bodies.append(body)
    subscription = shell.bus.signal_subscribe(None, NOTIFICATION[1], NOTIFICATION[2],
                                              NOTIFICATION[0], name, Gio.DBusSignalFlags.NONE,
                                              heard)
    deadline = time.monotonic() + timeout
    context = GLib.MainContext.default()
    while len(bodies) < count and time.monotonic() < deadline:
        if not context.iteration(False):
            time.sleep(0.02)
    shell.bus.signal_unsubscribe(subscription)
    return bodies


def post(shell, body):
    '''Posts a notification of that body (as notifications() gives it) on the shell's session
    bus, as the module posts it.'''
    shell.bus.emit_signal(None, *NOTIFICATION, body)
    shell.bus.flush_sync(None)
