"""A small GTK window that offers files for dragging, for the file-drop cases.

Prints "ready" once mapped, "accepted" once a drop target under the pointer says it would take
the files, then "dropped" when the drop target accepted the files or "failed <reason>" when the
drag failed.
"""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

URIS = sys.argv[1:]


def main():
    window = Gtk.Window(title="drag source")
    window.set_default_size(200, 200)
    window.move(0, 0)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="drag me"))
    window.add(box)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                        Gdk.DragAction.COPY)
    box.connect("drag-data-get", lambda w, ctx, data, info, time: data.set_uris(URIS))
    result = {"failed": None}

    def failed(widget, context, reason):
        result["failed"] = reason
        return False

    def ended(widget, context):
        print("failed %s" % result["failed"] if result["failed"] is not None else "dropped",
              flush=True)

    def began(widget, context):
        def changed(context, action):
            if action and not result.get("accepted"):
                result["accepted"] = True
                print("accepted", flush=True)
        context.connect("action-changed", changed)

    box.connect("drag-begin", began)
    box.connect("drag-failed", failed)
    box.connect("drag-end", ended)
    window.connect("map-event", lambda *a: print("ready", flush=True))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
