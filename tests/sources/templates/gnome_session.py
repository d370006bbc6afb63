'''The GNOME session manager's inhibitors, as gnome-session serves them: Inhibit, Uninhibit,
GetInhibitors, IsInhibited, one object per inhibitor with its getters, inhibitors that end
with the client that took them, and the one logind lock ("user session inhibited", in the
user's name) that gnome-session holds while anything inhibits suspend.'''

import getpass
import os

import dbus

BUS_NAME = 'org.gnome.SessionManager'
MAIN_OBJ = '/org/gnome/SessionManager'
MAIN_IFACE = 'org.gnome.SessionManager'
INHIBITOR_IFACE = 'org.gnome.SessionManager.Inhibitor'
SYSTEM_BUS = False

SUSPEND = 4

_state = {'next': 1, 'inhibitors': {}, 'summary': None, 'watches': {}}


def load(_mock, _parameters):
    pass


def _update_summary(mock):
    wanted = any(i['flags'] & SUSPEND for i in _state['inhibitors'].values())
    if wanted and _state['summary'] is None:
        logind = dbus.SystemBus().get_object('org.freedesktop.login1', '/org/freedesktop/login1')
        _state['summary'] = logind.Inhibit('sleep', getpass.getuser(), 'user session inhibited',
                                           'block', dbus_interface='org.freedesktop.login1.Manager')
    elif not wanted and _state['summary'] is not None:
        os.close(_state['summary'].take())
        _state['summary'] = None


def _remove(mock, cookie):
    inhibitor = _state['inhibitors'].pop(cookie, None)
    if inhibitor is None:
        return
    mock.RemoveObject(inhibitor['path'])
    _update_summary(mock)


@dbus.service.method(MAIN_IFACE, in_signature='susu', out_signature='u', sender_keyword='sender')
def Inhibit(self, app_id, toplevel_xid, reason, flags, sender=None):
    cookie = _state['next']
    _state['next'] += 1
    path = f'/org/gnome/SessionManager/Inhibitor{cookie}'
    self.AddObject(path, INHIBITOR_IFACE, {}, [
        ('GetAppId', '', 's', f'ret = {str(app_id)!r}'),
        ('GetReason', '', 's', f'ret = {str(reason)!r}'),
        ('GetFlags', '', 'u', f'ret = {int(flags)}'),
        ('GetToplevelXid', '', 'u', f'ret = {int(toplevel_xid)}'),
        ('GetClientId', '', 'o', 'ret = "/"'),
        ('GetCookie', '', 'u', f'ret = {cookie}'),
    ])
    _state['inhibitors'][cookie] = {'path': path, 'flags': int(flags)}

    def gone(_name, _old, new):
        if not new:
            _remove(self, cookie)

    _state['watches'][cookie] = self.connection.add_signal_receiver(
        gone, 'NameOwnerChanged', 'org.freedesktop.DBus', 'org.freedesktop.DBus',
        '/org/freedesktop/DBus', arg0=sender)
    _update_summary(self)
    return dbus.UInt32(cookie)


@dbus.service.method(MAIN_IFACE, in_signature='u', out_signature='')
def Uninhibit(self, cookie):
    _remove(self, int(cookie))


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='ao')
def GetInhibitors(_self):
    return dbus.Array([dbus.ObjectPath(i['path']) for i in _state['inhibitors'].values()],
                      signature='o')


@dbus.service.method(MAIN_IFACE, in_signature='u', out_signature='b')
def IsInhibited(_self, flags):
    return any(i['flags'] & int(flags) for i in _state['inhibitors'].values())
