#!/usr/bin/python3
"""A stand-in notification daemon for the end-to-end tests, on Debian's
python3-gi: it owns org.freedesktop.Notifications, takes every notification
and shows nothing. Unlike dunst and the other daemons of this desktop, it does
not read bodies as markup: its capabilities leave out "body-markup".

  notify_host.py [--silent]
      prints "ready" once it owns the name; exits 1 when another daemon has
      it. With --silent it never answers GetCapabilities (it still takes
      notifications), as a hung daemon would.
"""

import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>
"""


def main():
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    loop = GLib.MainLoop()
    shown = [0]
    silent = "--silent" in sys.argv[1:]
    unanswered = []

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "GetCapabilities" and silent:
            unanswered.append(invocation)
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "actions"],)))
        elif method == "Notify":
            shown[0] += 1
            invocation.return_value(GLib.Variant("(u)", (shown[0],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("notify_host", "zelk", "1", "1.2")))
        else:
            invocation.return_value(None)

    def on_bus(conn, name):
        conn.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)

    def on_name(conn, name):
        print("ready", flush=True)

    def on_lost(conn, name):
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                     on_bus, on_name, on_lost)
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
