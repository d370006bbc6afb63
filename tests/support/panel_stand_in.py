'''A StatusNotifierWatcher stand-in that reads what the tray says changed, as a panel does: the
menu's layout after LayoutUpdated, the tooltip after NewToolTip. `item` is the bus name of the
item that registered, once one has.'''

from gi.repository import Gio, GLib

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
</interface></node>"""


class PanelStandIn:
    def __init__(self, connection, read_at_once=False):
        '''Serves the watcher on `connection`; with `read_at_once`, reads the layout and the
        tooltip as soon as an item registers.'''
        self.connection = connection
        self.item = None
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]

        def register(_bus, _sender, _path, _interface, _method, parameters, invocation):
            self.item = parameters.unpack()[0]
            invocation.return_value(None)
            if read_at_once:
                self.draw("LayoutUpdated")
                self.draw("NewToolTip")

        connection.register_object("/StatusNotifierWatcher", info, register)
        Gio.bus_own_name_on_connection(connection, "org.kde.StatusNotifierWatcher", 0, None, None)
        for interface in ("org.kde.StatusNotifierItem", "com.canonical.dbusmenu"):
            connection.signal_subscribe(None, interface, None, None, None, 0,
                                        lambda *a: self.draw(a[4]))

    def draw(self, signal):
        if not self.item:
            return
        if signal == "LayoutUpdated":
            self.connection.call(self.item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                 GLib.Variant("(iias)", (0, -1, [])), None, 0, 5000, None, None)
        elif signal == "NewToolTip":
            self.connection.call(self.item, "/StatusNotifierItem",
                                 "org.freedesktop.DBus.Properties", "Get",
                                 GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "ToolTip")),
                                 None, 0, 5000, None, None)
