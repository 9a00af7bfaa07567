#!/usr/bin/env python3
"""A stand-in polkit authority for the private system bus of rtkit.sh:
answers CheckAuthorization from the file named on the command line ("yes":
authorized, else not). The real polkit refuses rtkit's action without a
login session, which a container does not have."""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

ANSWER = sys.argv[1]


class Authority(dbus.service.Object):
    @dbus.service.method("org.freedesktop.PolicyKit1.Authority",
                         in_signature="(sa{sv})sa{ss}us", out_signature="(bba{ss})")
    def CheckAuthorization(self, subject, action_id, details, flags, cancellation_id):
        with open(ANSWER) as f:
            yes = f.read().strip() == "yes"
        return (dbus.Boolean(yes), dbus.Boolean(False), dbus.Dictionary({}, signature="ss"))


DBusGMainLoop(set_as_default=True)
bus = dbus.SystemBus()
name = dbus.service.BusName("org.freedesktop.PolicyKit1", bus)
Authority(bus, "/org/freedesktop/PolicyKit1/Authority")
GLib.MainLoop().run()
