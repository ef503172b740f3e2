#!/usr/bin/python3
"""A stand-in tray host for the end-to-end tests, on Debian's python3-gi.

  tray_host.py watcher RECORD   owns org.kde.StatusNotifierWatcher and writes
                                one JSON line per registered item to RECORD
  tray_host.py item BUS PATH    prints the item's properties and its menu as JSON
  tray_host.py click BUS PATH ID  sends a click on menu item ID (the item's id
                                property in the menu layout, an int)
"""

import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>
"""


def run_watcher(record):
    items = []
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
    loop = GLib.MainLoop()

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            items.append(sender + service if service.startswith("/") else service)
            with open(record, "a", encoding="utf-8") as f:
                f.write(json.dumps({"sender": sender, "service": service}) + "\n")
            conn.emit_signal(None, path, iface, "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
        invocation.return_value(None)

    def on_get(conn, sender, path, iface, prop):
        return {
            "RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0),
        }[prop]

    def on_bus(conn, name):
        conn.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)

    def on_name(conn, name):
        with open(record, "a", encoding="utf-8") as f:
            f.write(json.dumps({"ready": True}) + "\n")

    Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                     on_bus, on_name, lambda *a: loop.quit())
    loop.run()


def call(bus, dest, path, iface, method, args, reply):
    return bus.call_sync(dest, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 5000, None).unpack()


def show_item(dest, path):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    props = call(bus, dest, path, "org.freedesktop.DBus.Properties", "GetAll",
                 GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})")[0]
    menu_path = props.get("Menu")
    _, layout = call(bus, dest, menu_path, "com.canonical.dbusmenu", "GetLayout",
                     GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")

    def entry(node):
        item_id, attrs, children = node
        return {"id": item_id, "label": attrs.get("label"), "type": attrs.get("type", "standard"),
                "enabled": attrs.get("enabled", True), "visible": attrs.get("visible", True),
                "children": [entry(c) for c in children]}

    print(json.dumps({"id": props.get("Id"), "title": props.get("Title"), "status": props.get("Status"),
                      "icon_name": props.get("IconName"), "icon_theme_path": props.get("IconThemePath"),
                      "menu_path": menu_path, "menu": entry(layout)}))


def click(dest, path, item_id):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    menu_path = call(bus, dest, path, "org.freedesktop.DBus.Properties", "Get",
                     GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)")[0]
    call(bus, dest, menu_path, "com.canonical.dbusmenu", "Event",
         GLib.Variant("(isvu)", (int(item_id), "clicked", GLib.Variant("s", ""), 0)), None)


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "watcher":
        run_watcher(sys.argv[2])
    elif command == "item":
        show_item(sys.argv[2], sys.argv[3])
    elif command == "click":
        click(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit("unknown command " + command)
