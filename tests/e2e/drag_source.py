"""A small GTK window that offers files (its arguments, as URIs) or, with --text TEXT, only that
text for dragging, for the drop cases.

Prints "ready" once mapped, "accepted" once a drop target under the pointer says it would take
the files, then "dropped" when the drop target accepted the files or "failed <reason>" when the
drag failed.
"""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

TEXT = sys.argv[2] if sys.argv[1:2] == ["--text"] else None
URIS = [] if TEXT is not None else sys.argv[1:]


def main():
    window = Gtk.Window(title="drag source")
    window.set_default_size(200, 200)
    window.move(0, 0)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="drag me"))
    window.add(box)
    target = "text/uri-list" if TEXT is None else "text/plain;charset=utf-8"
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new(target, 0, 0)],
                        Gdk.DragAction.COPY)

    def give(widget, context, data, info, time):
        if TEXT is None:
            data.set_uris(URIS)
        else:
            data.set_text(TEXT, -1)
    box.connect("drag-data-get", give)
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
