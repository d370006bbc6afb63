'''org.freedesktop.ScreenSaver as Plasma serves it (kde-inhibit --screenSaver): an inhibition of
screen dimming and blanking.'''

from kde_forwarding import forwarding_methods

BUS_NAME = 'org.freedesktop.ScreenSaver'
MAIN_OBJ = '/org/freedesktop/ScreenSaver'
MAIN_IFACE = 'org.freedesktop.ScreenSaver'
SYSTEM_BUS = False

Inhibit, UnInhibit = forwarding_methods(MAIN_IFACE, 4)  # PolicyAgent::ChangeScreenSettings


def load(_mock, _parameters):
    pass
