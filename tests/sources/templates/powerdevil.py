'''KDE's PowerDevil as the report sees it: the PolicyAgent with AddInhibition and
ReleaseInhibition, the freedesktop.org inhibition interfaces that kde-inhibit speaks
(PowerManagement.Inhibit for --power, ScreenSaver for --screen), and the list of inhibitions
in the form of a Plasma version chosen by the parameter "form":

  "pairs"   ListInhibitions gives a(ss) (Plasma 5)
  "lists"   ListInhibitions gives aas (Plasma 6 before 6.5)
  "active"  ActiveInhibitions (a(ssssu): what, who, why, mode, flags) beside "lists" (6.5)

As PowerDevil does since Plasma 5.21, the list also holds a copy of every blocking logind lock
on sleep or idle. The freedesktop.org interfaces that kde-inhibit speaks are kde_power.py and
kde_screensaver.py, which hand their inhibitions on to this one.'''

import dbus

BUS_NAME = 'org.kde.Solid.PowerManagement.PolicyAgent'
MAIN_OBJ = '/org/kde/Solid/PowerManagement/PolicyAgent'
MAIN_IFACE = 'org.kde.Solid.PowerManagement.PolicyAgent'
SYSTEM_BUS = False

INTERRUPT_SESSION = 1  # PolicyAgent::InterruptSession: suspend
CHANGE_SCREEN_SETTINGS = 4  # PolicyAgent::ChangeScreenSettings: dimming and screen off
ACTIVE_AND_ALLOWED = 0x3

_state = {'next': 1, 'inhibitions': {}, 'form': 'pairs'}


def load(mock, parameters):
    _state['form'] = parameters.get('form', 'pairs')
    if _state['form'] == 'active':
        mock.AddProperty(MAIN_IFACE, 'ActiveInhibitions',
                         dbus.Array([], signature='(ssssu)'))


def _what(types):
    kinds = []
    if types & INTERRUPT_SESSION:
        kinds.append('sleep')
    if types & CHANGE_SCREEN_SETTINGS:
        kinds.append('idle')
    return ':'.join(kinds)


def _mirrored_logind_locks():
    try:
        logind = dbus.SystemBus().get_object('org.freedesktop.login1', '/org/freedesktop/login1')
        locks = logind.ListInhibitors(dbus_interface='org.freedesktop.login1.Manager')
    except dbus.exceptions.DBusException:
        return []
    return [(what, who, why, mode) for what, who, why, mode, _uid, _pid in locks
            if mode == 'block' and set(what.split(':')) & {'sleep', 'idle'}]


def _all():
    own = [(_what(i['types']), i['app'], i['reason'], 'block')
           for i in _state['inhibitions'].values()]
    return own + _mirrored_logind_locks()


def _publish(mock):
    if _state['form'] == 'active':
        mock.UpdateProperties(MAIN_IFACE, {'ActiveInhibitions': dbus.Array(
            [(w, a, r, m, dbus.UInt32(ACTIVE_AND_ALLOWED)) for w, a, r, m in _all()],
            signature='(ssssu)')})


@dbus.service.method(MAIN_IFACE, in_signature='uss', out_signature='u', sender_keyword='sender')
def AddInhibition(self, types, app, reason, sender=None):
    cookie = _state['next']
    _state['next'] += 1
    _state['inhibitions'][cookie] = {'types': int(types), 'app': str(app), 'reason': str(reason)}

    def gone(_name, _old, new):
        if not new and _state['inhibitions'].pop(cookie, None):
            _publish(self)

    self.connection.add_signal_receiver(gone, 'NameOwnerChanged', 'org.freedesktop.DBus',
                                        'org.freedesktop.DBus', '/org/freedesktop/DBus',
                                        arg0=sender)
    _publish(self)
    return dbus.UInt32(cookie)


@dbus.service.method(MAIN_IFACE, in_signature='u', out_signature='')
def ReleaseInhibition(self, cookie):
    if _state['inhibitions'].pop(int(cookie), None):
        _publish(self)


@dbus.service.method(MAIN_IFACE, in_signature='')
def ListInhibitions(_self):
    pairs = [(who, why) for _what, who, why, _mode in _all()]
    if _state['form'] == 'pairs':
        return dbus.Array(pairs, signature='(ss)')
    return dbus.Array([dbus.Array(pair, signature='s') for pair in pairs], signature='as')


@dbus.service.method('org.freedesktop.DBus.Mock', in_signature='', out_signature='')
def Refresh(self):
    '''Publishes ActiveInhibitions anew (after logind's locks changed).'''
    _publish(self)
