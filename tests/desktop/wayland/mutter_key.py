#!/usr/bin/env python3
"""Presses and releases one key through mutter's RemoteDesktop interface on
the session bus named by DBUS_SESSION_BUS_ADDRESS (input as a user's)."""
import dbus

bus = dbus.SessionBus()
rd = dbus.Interface(bus.get_object("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop"),
                    "org.gnome.Mutter.RemoteDesktop")
path = rd.CreateSession()
session = dbus.Interface(bus.get_object("org.gnome.Mutter.RemoteDesktop", path),
                         "org.gnome.Mutter.RemoteDesktop.Session")
session.Start()
KEY_A = 30  # evdev code
session.NotifyKeyboardKeycode(dbus.UInt32(KEY_A), True)
session.NotifyKeyboardKeycode(dbus.UInt32(KEY_A), False)
session.Stop()
