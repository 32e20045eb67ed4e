"""A stand-in for the desktop portal's FileChooser on a private session bus (python3-dbus with
GLib's main loop): OpenFile makes a request object and answers through its Response signal as
the mode says, and every call is written as one JSON line to the record file.

Usage: fake_portal.py folder|cancel|wait RECORD_FILE [FOLDER]
  folder  answers the folder (as a percent-escaped file:// URI)
  cancel  answers response 1 (the person cancelled)
  wait    never answers; the request object's Close is recorded
The line {"ready": true} is written once the portal's name is owned.
"""
import json
import sys
import urllib.parse

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

MODE, RECORD = sys.argv[1], sys.argv[2]
FOLDER = sys.argv[3] if len(sys.argv) > 3 else ""


def log(entry):
    with open(RECORD, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry) + "\n")


class Request(dbus.service.Object):
    @dbus.service.method("org.freedesktop.portal.Request", in_signature="", out_signature="")
    def Close(self):
        log({"closed": True})
        self.remove_from_connection()

    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass


class Portal(dbus.service.Object):
    @dbus.service.method("org.freedesktop.portal.FileChooser", in_signature="ssa{sv}", out_signature="o",
                         sender_keyword="sender")
    def OpenFile(self, parent, title, options, sender=None):
        token = str(options.get("handle_token", "t"))
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
        start = options.get("current_folder")
        log({"title": str(title), "directory": bool(options.get("directory", False)), "token": token,
             "current_folder": bytes(start).rstrip(b"\0").decode("utf-8") if start is not None else None})
        request = Request(BUS, path)

        def answer():
            if MODE == "folder":
                uri = "file://" + urllib.parse.quote(FOLDER.encode("utf-8"))
                request.Response(dbus.UInt32(0), dbus.Dictionary({"uris": dbus.Array([uri], signature="s")},
                                                                 signature="sv"))
            else:
                request.Response(dbus.UInt32(1), dbus.Dictionary({}, signature="sv"))
            return False

        if MODE != "wait":
            GLib.idle_add(answer)
        return dbus.ObjectPath(path)


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
BUS = dbus.SessionBus()
NAME = dbus.service.BusName("org.freedesktop.portal.Desktop", BUS)
PORTAL = Portal(BUS, "/org/freedesktop/portal/desktop")
log({"ready": True})
GLib.MainLoop().run()
