"""Stand-ins for the desktop, each writing what reached it as JSON lines to
a record file.

  stellvertreter.py programm RECORD URI...   a program registered for
      folders, web pages, PDF and http(s) addresses: records each argument
      and, for a local file (a path or a file URI), the path's bytes as hex.
  stellvertreter.py dateimanager RECORD FD   a file manager on the session
      bus (org.freedesktop.FileManager1): records ShowItems, ShowFolders and
      ShowItemProperties calls and writes one line to FD once it owns its
      name."""
import json
import os
import sys
import urllib.parse


def notieren(datei, satz):
    with open(datei, "a", encoding="utf-8") as f:
        f.write(json.dumps(satz) + "\n")


def programm(datei, uris):
    for uri in uris:
        satz = {"uri": uri}
        teile = urllib.parse.urlsplit(uri)
        if teile.scheme == "file":
            satz["pfad_hex"] = urllib.parse.unquote_to_bytes(teile.path).hex()
        elif uri.startswith("/"):
            # The desktop hands a local file over as its path.
            satz["pfad_hex"] = os.fsencode(uri).hex()
        notieren(datei, satz)


SCHNITTSTELLE = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>
"""


def dateimanager(datei, fd):
    from gi.repository import Gio, GLib

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    knoten = Gio.DBusNodeInfo.new_for_xml(SCHNITTSTELLE)

    def aufruf(_verbindung, _sender, _pfad, _schnittstelle, methode, parameter, antwort):
        uris, start = parameter.unpack()
        notieren(datei, {"methode": methode, "uris": uris, "start": start})
        antwort.return_value(None)

    bus.register_object("/org/freedesktop/FileManager1", knoten.interfaces[0], aufruf, None, None)

    def erhalten(*_):
        os.write(fd, b"bereit\n")
        os.close(fd)

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                                   erhalten, lambda *_: os._exit(3))
    GLib.MainLoop().run()


if sys.argv[1] == "programm":
    programm(sys.argv[2], sys.argv[3:])
else:
    dateimanager(sys.argv[2], int(sys.argv[3]))
