#!/usr/bin/python3
# A stand-in for the desktop's keyring prompter (the system prompter gnome-keyring asks) on a
# private session bus: it answers every prompt as a user who presses Cancel, writes one line
# per prompt to the file named by its first argument, and prints "ready" once it owns its name.
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.gnome.keyring.internal.Prompter">
    <method name="BeginPrompting"><arg name="callback" type="o" direction="in"/></method>
    <method name="PerformPrompt">
      <arg name="callback" type="o" direction="in"/><arg name="type" type="s" direction="in"/>
      <arg name="properties" type="a{sv}" direction="in"/><arg name="exchange" type="s" direction="in"/>
    </method>
    <method name="StopPrompting"><arg name="callback" type="o" direction="in"/></method>
  </interface>
</node>
"""
CALLBACK = "org.gnome.keyring.internal.Prompter.Callback"
log = open(sys.argv[1], "a", buffering=1)


def send(connection, sender, callback, method, args):
    connection.call(sender, callback, CALLBACK, method, args, None, Gio.DBusCallFlags.NONE, -1, None, None, None)


def on_call(connection, sender, path, interface, method, params, invocation):
    callback = params.unpack()[0]
    invocation.return_value(None)
    if method == "BeginPrompting":
        send(connection, sender, callback, "PromptReady", GLib.Variant("(sa{sv}s)", ("", {}, "")))
    elif method == "PerformPrompt":
        properties = params.unpack()[2]
        log.write("%s %s\n" % (params.unpack()[1], properties.get("title", "")))
        send(connection, sender, callback, "PromptReady", GLib.Variant("(sa{sv}s)", ("no", {}, "")))
    elif method == "StopPrompting":
        send(connection, sender, callback, "PromptDone", None)


def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    connection.register_object("/org/gnome/keyring/Prompter", info, on_call, None, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.gnome.keyring.SystemPrompter", Gio.BusNameOwnerFlags.NONE,
                 on_bus, lambda *a: print("ready", flush=True), lambda *a: sys.exit(1))
GLib.MainLoop().run()
