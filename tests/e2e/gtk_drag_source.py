#!/usr/bin/python3
"""A tiny desktop drag source: a GTK window offering the given files as a text/uri-list.

Run with Debian's /usr/bin/python3 (python3-gi, gir1.2-gtk-3.0). Prints "ready <x> <y> <w> <h>"
with the window's root position once it is mapped, then "drag-end" when a drag finishes.
"""

import sys
import urllib.parse

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    # Paths are offered as percent-encoded file addresses; an argument that already is an
    # address ("file://...") is offered exactly as given, broken escapes and all.
    uris = [a if a.startswith("file://") else "file://" + urllib.parse.quote(a) for a in sys.argv[1:]]

    window = Gtk.Window(title="sorvane-drag-source")
    window.set_decorated(False)
    window.set_default_size(160, 120)
    window.move(0, 0)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="drag me"))
    window.add(box)

    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    box.drag_source_add_uri_targets()

    def on_get(_widget, _context, data, _info, _time):
        data.set_uris(uris)

    def on_end(_widget, _context):
        print("drag-end", flush=True)

    box.connect("drag-data-get", on_get)
    box.connect("drag-end", on_end)
    window.connect("destroy", Gtk.main_quit)

    def report():
        gdk_window = window.get_window()
        _, x, y = gdk_window.get_origin()
        print("ready %d %d %d %d" % (x, y, window.get_allocated_width(), window.get_allocated_height()),
              flush=True)
        return False

    window.connect("map-event", lambda *_: GLib.timeout_add(200, report) and False)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
