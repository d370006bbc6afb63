'''org.freedesktop.ScreenSaver as Plasma serves it (kde-inhibit --screenSaver): an inhibition of
screen dimming and blanking; and GetSessionIdleTime, KIdleTime's idle time in milliseconds
(parameter idle_ms: idle at start), which on Wayland (parameter wayland) answers 0.'''

import time

import dbus

from kde_forwarding import forwarding_methods

BUS_NAME = 'org.freedesktop.ScreenSaver'
MAIN_OBJ = '/org/freedesktop/ScreenSaver'
MAIN_IFACE = 'org.freedesktop.ScreenSaver'
SYSTEM_BUS = False

Inhibit, UnInhibit = forwarding_methods(MAIN_IFACE, 4)  # PolicyAgent::ChangeScreenSettings


_state = {'input': time.monotonic(), 'wayland': False}


def load(_mock, parameters):
    _state['input'] = time.monotonic() - parameters.get('idle_ms', 0) / 1000
    _state['wayland'] = bool(parameters.get('wayland', False))


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='u')
def GetSessionIdleTime(_self):
    if _state['wayland']:
        return dbus.UInt32(0)
    return dbus.UInt32(int((time.monotonic() - _state['input']) * 1000))
