"""A desktop settings portal that takes every Read and never answers it.

Run on the benchmark's private session bus: it shows whether a portal that hangs costs the program
anything at start-up. Prints "ready" once it owns the portal's name.
"""

import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.Settings"


class Settings(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.pending = []  # held, so the callers wait until their own timeout

    @dbus.service.method(IFACE, in_signature="ss", out_signature="v",
                         async_callbacks=("reply", "fail"))
    def Read(self, namespace, key, reply, fail):
        self.pending.append((reply, fail))


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    settings = Settings(bus)  # noqa: F841 (held for the process's life)
    name = dbus.service.BusName(NAME, bus)  # noqa: F841
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
