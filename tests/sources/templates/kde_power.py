'''org.freedesktop.PowerManagement.Inhibit as PowerDevil serves it (kde-inhibit --power): an
inhibition of suspend.'''

from kde_forwarding import forwarding_methods

BUS_NAME = 'org.freedesktop.PowerManagement.Inhibit'
MAIN_OBJ = '/org/freedesktop/PowerManagement/Inhibit'
MAIN_IFACE = 'org.freedesktop.PowerManagement.Inhibit'
SYSTEM_BUS = False

Inhibit, UnInhibit = forwarding_methods(MAIN_IFACE, 1)  # PolicyAgent::InterruptSession


def load(_mock, _parameters):
    pass
