"""Stand-ins for the desktop, each writing what reached it as JSON lines to
a record file.

  stellvertreter.py programm RECORD URI...   a program registered for
      folders, web pages, PDF and http(s) addresses: records each argument
      and, for a local file (a path or a file URI), the path's bytes as hex.
  stellvertreter.py dateimanager RECORD FD   a file manager on the session
      bus (org.freedesktop.FileManager1): records ShowItems, ShowFolders and
      ShowItemProperties calls and writes one line to FD once it owns its
      name.
  stellvertreter.py sitzung RECORD FD   the desktop's session manager on the
      session bus (org.gnome.SessionManager): records Inhibit and Uninhibit.
  stellvertreter.py logind RECORD FD   logind's manager on the bus that
      DBUS_SESSION_BUS_ADDRESS names, for a program told it is the system
      bus: records Inhibit and hands out the inhibitor's descriptor, and
      records when the last holder of that descriptor let it go."""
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


SITZUNG = """
<node>
  <interface name="org.gnome.SessionManager">
    <method name="RegisterClient"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="UnregisterClient"><arg type="o" direction="in"/></method>
    <method name="Inhibit"><arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="u" direction="out"/></method>
    <method name="Uninhibit"><arg type="u" direction="in"/></method>
    <method name="IsInhibited"><arg type="u" direction="in"/><arg type="b" direction="out"/></method>
  </interface>
</node>
"""

LOGIND = """
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="h" direction="out"/></method>
  </interface>
</node>
"""


def dienst(datei, fd, name, pfad, schnittstelle, aufruf):
    from gi.repository import Gio, GLib

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    knoten = Gio.DBusNodeInfo.new_for_xml(schnittstelle)
    bus.register_object(pfad, knoten.interfaces[0], aufruf, None, None)

    def erhalten(*_):
        os.write(fd, b"bereit\n")
        os.close(fd)

    Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE, erhalten, lambda *_: os._exit(3))
    GLib.MainLoop().run()


def sitzung(datei, fd):
    from gi.repository import GLib

    naechstes = [0]

    def aufruf(_verbindung, _sender, _pfad, _schnittstelle, methode, parameter, antwort):
        werte = parameter.unpack()
        if methode == "RegisterClient":
            antwort.return_value(GLib.Variant("(o)", ("/org/gnome/SessionManager/Client1",)))
        elif methode == "Inhibit":
            naechstes[0] += 1
            notieren(datei, {"methode": methode, "app": werte[0], "grund": werte[2], "flags": werte[3],
                             "cookie": naechstes[0]})
            antwort.return_value(GLib.Variant("(u)", (naechstes[0],)))
        elif methode == "Uninhibit":
            notieren(datei, {"methode": methode, "cookie": werte[0]})
            antwort.return_value(None)
        elif methode == "IsInhibited":
            antwort.return_value(GLib.Variant("(b)", (False,)))
        else:
            antwort.return_value(None)

    dienst(datei, fd, "org.gnome.SessionManager", "/org/gnome/SessionManager", SITZUNG, aufruf)


def logind(datei, fd):
    from gi.repository import Gio, GLib

    def aufruf(_verbindung, _sender, _pfad, _schnittstelle, methode, parameter, antwort):
        what, who, why, mode = parameter.unpack()
        notieren(datei, {"methode": methode, "what": what, "who": who, "why": why, "mode": mode})
        lesen, schreiben = os.pipe()
        fds = Gio.UnixFDList.new()
        fds.append(schreiben)
        os.close(schreiben)

        # The inhibitor lasts as long as some process holds its descriptor.
        def losgelassen(quelle, _bedingung):
            notieren(datei, {"methode": "losgelassen", "what": what})
            os.close(quelle)
            return False

        GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, lesen, GLib.IOCondition.HUP | GLib.IOCondition.ERR,
                              losgelassen)
        antwort.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds)

    dienst(datei, fd, "org.freedesktop.login1", "/org/freedesktop/login1", LOGIND, aufruf)


if sys.argv[1] == "programm":
    programm(sys.argv[2], sys.argv[3:])
elif sys.argv[1] == "sitzung":
    sitzung(sys.argv[2], int(sys.argv[3]))
elif sys.argv[1] == "logind":
    logind(sys.argv[2], int(sys.argv[3]))
else:
    dateimanager(sys.argv[2], int(sys.argv[3]))
