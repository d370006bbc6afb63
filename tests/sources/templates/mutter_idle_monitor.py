'''mutter's idle monitor as GNOME Shell serves it on the session bus, for what Lumox asks of it:
GetIdletime, the milliseconds since the user last touched the machine, which grow as time goes
on. The test stands in for the user with the mock's own ResetIdletime(t), which sets the idle
time (0: the user is active now).'''

import time

import dbus

BUS_NAME = 'org.gnome.Mutter.IdleMonitor'
MAIN_OBJ = '/org/gnome/Mutter/IdleMonitor/Core'
MAIN_IFACE = 'org.gnome.Mutter.IdleMonitor'
SYSTEM_BUS = False

_state = {'input': time.monotonic()}


def load(_mock, parameters):
    _state['input'] = time.monotonic() - parameters.get('idle_ms', 0) / 1000


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='t')
def GetIdletime(_self):
    return dbus.UInt64(int((time.monotonic() - _state['input']) * 1000))


@dbus.service.method('org.freedesktop.DBus.Mock', in_signature='t', out_signature='')
def ResetIdletime(_self, idle_ms):
    _state['input'] = time.monotonic() - idle_ms / 1000
