'''The freedesktop.org inhibition interfaces as PowerDevil serves them: Inhibit(application,
reason) gives a cookie, UnInhibit(cookie) ends it, and so does the client's leaving the bus.
Each inhibition becomes one of the PolicyAgent's (powerdevil.py) with the given types.'''

import dbus

POLICY_AGENT = ('org.kde.Solid.PowerManagement.PolicyAgent',
                '/org/kde/Solid/PowerManagement/PolicyAgent')
POLICY_AGENT_IFACE = 'org.kde.Solid.PowerManagement.PolicyAgent'


def forwarding_methods(interface, types):
    '''The Inhibit and UnInhibit methods of `interface`, for a template's module level.'''
    def agent(mock):
        return mock.connection.get_object(*POLICY_AGENT)

    @dbus.service.method(interface, in_signature='ss', out_signature='u', sender_keyword='sender')
    def Inhibit(self, application, reason, sender=None):
        # The agent watches the connection that asks it, which is this mock's: watch the
        # client here and end its inhibition when it leaves.
        cookie = agent(self).AddInhibition(dbus.UInt32(types), application, reason,
                                           dbus_interface=POLICY_AGENT_IFACE)

        def gone(_name, _old, new):
            if not new:
                agent(self).ReleaseInhibition(cookie, dbus_interface=POLICY_AGENT_IFACE)

        self.connection.add_signal_receiver(gone, 'NameOwnerChanged', 'org.freedesktop.DBus',
                                            'org.freedesktop.DBus', '/org/freedesktop/DBus',
                                            arg0=sender)
        return cookie

    @dbus.service.method(interface, in_signature='u', out_signature='')
    def UnInhibit(self, cookie):
        agent(self).ReleaseInhibition(cookie, dbus_interface=POLICY_AGENT_IFACE)

    return Inhibit, UnInhibit
