"""A stand-in for the desktop settings portal on the private session bus.

Answers org.freedesktop.portal.Settings.Read for the appearance colour scheme and emits
SettingChanged when told to on standard input ("set N"). "reads" prints how many Reads it answered.
Like a desktop without a proxy, it answers ProxyResolver.Lookup with a direct connection: the
engine's sandboxed web process asks it.
Arguments: the colour scheme ("none" answers Read with an error, "silent" takes every Read and never
answers it, as a hung portal does) and a delay in milliseconds before each answer.
"""

import sys
import threading

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.Settings"


class Settings(dbus.service.Object):
    def __init__(self, bus, value, delay_ms):
        super().__init__(bus, PATH)
        self.value = value
        self.delay_ms = delay_ms
        self.reads = 0
        self.silent = False
        self.pending = []  # the held calls of a silent portal: their callers wait for their timeout

    @dbus.service.method(IFACE, in_signature="ss", out_signature="v",
                         async_callbacks=("reply", "fail"))
    def Read(self, namespace, key, reply, fail):
        if self.silent:
            self.pending.append((reply, fail))
            return

        def answer():
            self.reads += 1
            if self.value is None or (namespace, key) != ("org.freedesktop.appearance",
                                                          "color-scheme"):
                fail(dbus.exceptions.DBusException("not found",
                                                   name="org.freedesktop.portal.Error.NotFound"))
            else:
                # The portal wraps the value in a second variant.
                reply(dbus.UInt32(self.value, variant_level=2))
            return False

        GLib.timeout_add(self.delay_ms, answer)

    # GTK reads every setting at once when it believes it runs sandboxed, as the engine's web
    # process does on Wayland.
    @dbus.service.method(IFACE, in_signature="as", out_signature="a{sa{sv}}")
    def ReadAll(self, namespaces):
        return dbus.Dictionary({}, signature="sa{sv}")

    @dbus.service.signal(IFACE, signature="ssv")
    def SettingChanged(self, namespace, key, value):
        pass

    @dbus.service.method("org.freedesktop.portal.ProxyResolver", in_signature="s",
                         out_signature="as")
    def Lookup(self, uri):
        return ["direct://"]


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    mode = sys.argv[1] if len(sys.argv) > 1 else "none"
    value = None if mode in ("none", "silent") else int(mode)
    delay_ms = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    settings = Settings(bus, value, delay_ms)
    settings.silent = mode == "silent"
    name = dbus.service.BusName(NAME, bus)  # noqa: F841 (held for the process's life)
    loop = GLib.MainLoop()

    def command(line):
        words = line.split()
        if words[:1] == ["set"]:
            settings.value = int(words[1])
            # An unrelated setting first: it must be ignored.
            settings.SettingChanged("org.freedesktop.appearance", "accent-color",
                                    dbus.UInt32(7, variant_level=1))
            settings.SettingChanged("org.freedesktop.appearance", "color-scheme",
                                    dbus.UInt32(settings.value, variant_level=1))
            print("ok", flush=True)
        elif words[:1] == ["reads"]:
            print(settings.reads, flush=True)

    def read_stdin():
        for line in sys.stdin:
            GLib.idle_add(command, line)
        GLib.idle_add(loop.quit)

    threading.Thread(target=read_stdin, daemon=True).start()
    print("ready", flush=True)
    loop.run()


if __name__ == "__main__":
    main()
