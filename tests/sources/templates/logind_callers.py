'''logind as the report sees it: dbusmock's logind template, with inhibitor locks that carry
the uid and pid of the caller that took them (dbusmock's own use fixed numbers), that are
checked as logind checks them, and that end when the caller closes its descriptor.'''

import os

import dbus
from gi.repository import GLib

from dbusmock import mockobject
from dbusmock.templates import logind

BUS_NAME = logind.BUS_NAME
MAIN_OBJ = logind.MAIN_OBJ
MAIN_IFACE = logind.MAIN_IFACE
SYSTEM_BUS = True

WHATS = {'shutdown', 'sleep', 'idle', 'handle-power-key', 'handle-suspend-key',
         'handle-hibernate-key', 'handle-lid-switch', 'handle-reboot-key'}
MODES = {'block', 'block-weak', 'delay'}


def load(mock, parameters):
    logind.load(mock, parameters)
    mockobject.inhibitors = []


def _caller(mock, sender, method):
    return int(mock.connection.call_blocking('org.freedesktop.DBus', '/org/freedesktop/DBus',
                                             'org.freedesktop.DBus', method, 's', [sender]))


@dbus.service.method(MAIN_IFACE, in_signature='ssss', out_signature='h', sender_keyword='sender')
def Inhibit(self, what, who, why, mode, sender=None):
    if not what or any(w not in WHATS for w in what.split(':')) or mode not in MODES:
        raise dbus.exceptions.DBusException('Invalid what or mode',
                                            name='org.freedesktop.DBus.Error.InvalidArgs')
    inhibitor = (what, who, why, mode, dbus.UInt32(_caller(self, sender, 'GetConnectionUnixUser')),
                 dbus.UInt32(_caller(self, sender, 'GetConnectionUnixProcessID')))
    mockobject.inhibitors.append(inhibitor)
    fd_r, fd_w = os.pipe()

    def dropped(fd, _condition):
        os.close(fd)
        mockobject.inhibitors.remove(inhibitor)
        return False

    GLib.unix_fd_add_full(GLib.PRIORITY_HIGH, fd_r, GLib.IO_HUP, dropped)
    GLib.idle_add(os.close, fd_w)
    return dbus.types.UnixFd(fd_w)


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='a(ssssuu)')
def ListInhibitors(_self):
    return mockobject.inhibitors
