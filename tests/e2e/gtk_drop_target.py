#!/usr/bin/python3
"""A small GTK 3 window that accepts file drops and prints each received text/uri-list line,
decoded to a path, as "DROP <path>" on stdout. Prints "READY <x> <y> <w> <h>" once mapped."""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    window = Gtk.Window(title="sorvane-drop-target")
    window.set_default_size(200, 200)
    window.move(int(sys.argv[1]) if len(sys.argv) > 1 else 1200, int(sys.argv[2]) if len(sys.argv) > 2 else 100)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label="drop here"))
    window.add(area)

    area.drag_dest_set(Gtk.DestDefaults.ALL, [], Gdk.DragAction.COPY)
    area.drag_dest_add_uri_targets()

    def on_received(_widget, _context, _x, _y, data, _info, _time):
        for uri in data.get_uris():
            try:
                path, _host = GLib.filename_from_uri(uri)
                print("DROP " + path, flush=True)
            except GLib.Error as error:
                print("BADURI " + uri + " " + error.message, flush=True)

    area.connect("drag-data-received", on_received)

    def on_mapped(*_args):
        GLib.timeout_add(200, report)

    def report():
        x, y = window.get_position()
        w, h = window.get_size()
        print("READY %d %d %d %d" % (x, y, w, h), flush=True)
        return False

    window.connect("map-event", on_mapped)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
