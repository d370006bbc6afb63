#!/usr/bin/python3
'''Clicks a menu item the way xfce4-panel and Waybar do: through libdbusmenu-glib's own client,
which sends the click as EventGroup to a menu of Version 3 or later. Waits for the menu's
layout, finds the item by its label (in a submenu too), clicks it and waits for the library to
tell the result. Prints "clicked" and ends with status 0, or says what went wrong and ends with
status 1.

Usage: dbusmenu_click.py SERVICE OBJECT LABEL   (on the session bus of the environment)'''

import sys

import gi
gi.require_version('Dbusmenu', '0.4')
from gi.repository import Dbusmenu, GLib  # noqa: E402


def main(service, path, label):
    client = Dbusmenu.Client.new(service, path)
    loop = GLib.MainLoop()
    outcome = []

    def item():
        # In the menu or in a submenu of it.
        def within(items):
            for child in items:
                if child.property_get(Dbusmenu.MENUITEM_PROP_LABEL) == label:
                    return child
                if (found := within(child.get_children())) is not None:
                    return found
            return None
        root = client.get_root()
        return within(root.get_children() if root else [])

    def try_click():
        # The library groups events only once it has read the menu's Version.
        found = item()
        if found is None or not client.props.group_events:
            return GLib.SOURCE_CONTINUE
        found.handle_event(Dbusmenu.MENUITEM_EVENT_ACTIVATED, GLib.Variant('i', 0), 0)
        return GLib.SOURCE_REMOVE

    def result(_client, _item, event, _data, _timestamp, error):
        outcome.append(f'failed: {error}' if error else 'clicked')  # error: a GError or NULL
        loop.quit()

    def give_up():
        outcome.append('no answer' if item() else f'no item "{label}"')
        loop.quit()

    client.connect('event-result', result)
    GLib.timeout_add(50, try_click)
    GLib.timeout_add_seconds(20, give_up)
    loop.run()
    print(outcome[0])
    return 0 if outcome[0] == 'clicked' else 1


if __name__ == '__main__':
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
